// F11 in the real analyzer where the screenshot cannot be written whole, or where its name is
// already taken: no file is cut, none is written over, each failed save says in one stderr
// line which file and why, and the analyzer goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fault_run.h"
#include "run.h"

namespace {

using fault::Folder;
using fault::Launch;
using fault::Outcome;
using Bytes = std::vector<unsigned char>;

std::string SaveFailed(const std::string& path, const std::string& reason) {
  return "analyzer: cannot save a screenshot as " + path + ": " + reason + "\n";
}

// The note of a screenshot that was saved.
std::string Saved(const std::string& path) {
  return "analyzer: saved " + path + "\n";
}

std::string Name(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "OMBRA%03d.PCX", number);
  return name;
}

// The analyzer and its host record, in a folder that every user may read.
class ScreenshotFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    analyzer_ = fault::CopyProgram("analyzer", programs_);
    record_ = fault::WriteHostRecord(programs_ / "host.rec");
  }

  // The analyzer with its screenshots going to `shots`; as root, as the unprivileged user
  // when `unprivileged` (root writes where others may not).
  Launch Analyzer(const std::string& shots, const std::string& keys, bool unprivileged = false) {
    Launch launch = fault::Analyzer(analyzer_, shots, record_, keys);
    launch.unprivileged = unprivileged && fault::RunsAsRoot();
    return launch;
  }

  Folder programs_;
  std::string analyzer_;
  std::string record_;
};

// Two saves that both fail, then Esc: the analyzer goes on after each.
constexpr const char* TwoSavesThenEsc = "2:F11 3:F11 4:Esc";

TEST_F(ScreenshotFaults, ASaveThatDoesNotFitLeavesNoFile) {
  struct Case {
    const char* name;
    long long file_size_limit;
    const char* reason;
  };
  const Case cases[] = {
      // A screenshot of this screen takes about 29 KB.
      {"a file-size limit of 8 KB", 8192, "File too large"},
      {"a file-size limit of 0", 0, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder shots;
    Launch launch = Analyzer(shots.path(), TwoSavesThenEsc);
    launch.file_size_limit = c.file_size_limit;
    const Outcome run = fault::Run(launch);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string line = SaveFailed(shots / Name(1), c.reason);
    EXPECT_EQ(run.err, line + line);
    EXPECT_EQ(shots.Names(), std::vector<std::string>{});
  }
}

TEST_F(ScreenshotFaults, AFullDiskLeavesNoFile) {
  fault::SmallDisk disk(16 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const Outcome run = fault::Run(Analyzer(disk.path(), TwoSavesThenEsc));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string line = SaveFailed(disk / Name(1), "No space left on device");
  EXPECT_EQ(run.err, line + line);
  EXPECT_EQ(disk.Names(), std::vector<std::string>{});

  // Room again, and the next save is whole.
  unlink((disk / "filler").c_str());
  const Outcome again = fault::Run(Analyzer(disk.path(), "2:F11 2:Esc"));
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.err, Saved(disk / Name(1)));
  EXPECT_TRUE(fault::IsWholeScreenshot(testing_support::ReadFile(disk / Name(1))));
}

TEST_F(ScreenshotFaults, ANameThatCannotBeCreatedIsReported) {
  Folder unwritable(0555);
  Folder full_series;
  for (int n = 1; n <= 999; ++n) testing_support::WriteFile(full_series / Name(n), {'k'});
  if (!fault::RunsAsRoot() && access(unwritable.path().c_str(), W_OK) == 0) {
    GTEST_SKIP() << "this user may write into a folder of mode 0555";
  }
  struct Case {
    const char* name;
    std::string shots;
    std::string line;
  };
  const Case cases[] = {
      {"a folder that may not be written", unwritable.path(),
       SaveFailed(unwritable / Name(1), "Permission denied")},
      {"a folder that does not exist", programs_ / "gone",
       SaveFailed(programs_ / ("gone/" + Name(1)), "No such file or directory")},
      {"OMBRA001.PCX to OMBRA999.PCX all there", full_series.path(),
       "analyzer: cannot save a screenshot: OMBRA001.PCX to OMBRA999.PCX are all taken in " +
           full_series.path() + "/\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = fault::Run(Analyzer(c.shots, TwoSavesThenEsc, true));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, c.line + c.line);
  }
  EXPECT_EQ(unwritable.Names(), std::vector<std::string>{});
  EXPECT_EQ(full_series.Names().size(), 999u);
}

TEST_F(ScreenshotFaults, ATakenNameIsNeverWrittenOver) {
  // A file that may be written but not read: the name is taken all the same.
  Folder shots;
  shots.GiveToUnprivileged();
  const std::string taken = shots / Name(1);
  const std::string kept(40000, '#');  // longer than a screenshot, so a write over it shows
  testing_support::WriteFile(taken, Bytes(kept.begin(), kept.end()));
  chmod(taken.c_str(), 0200);
  shots.GiveToUnprivileged(Name(1));
  if (!fault::RunsAsRoot() && access(taken.c_str(), R_OK) == 0) {
    GTEST_SKIP() << "this user may read a file of mode 0200";
  }
  const Outcome run = fault::Run(Analyzer(shots.path(), "2:F11 2:Esc", true));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, Saved(shots / Name(2)));
  chmod(taken.c_str(), 0600);
  EXPECT_EQ(testing_support::ReadFile(taken), Bytes(kept.begin(), kept.end()));
  EXPECT_EQ(shots.Names(), (std::vector<std::string>{Name(1), Name(2)}));
  EXPECT_TRUE(fault::IsWholeScreenshot(testing_support::ReadFile(shots / Name(2))));
}

TEST_F(ScreenshotFaults, ANameThatAppearsBeforeTheCreateIsLeftAlone) {
  // Another program creates OMBRA001.PCX just before the analyzer creates it.
  Folder shots;
  Launch launch = Analyzer(shots.path(), "2:F11 2:Esc");
  launch.env["LD_PRELOAD"] = FAULT_RACE_LIBRARY;
  launch.env["RACE_CREATES"] = shots / Name(1);
  // The sanitizers' run time wants to come first; the stand-in for the other program is
  // preloaded before it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  launch.env["ASAN_OPTIONS"] =
      std::string(asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
  const Outcome run = fault::Run(launch);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, Saved(shots / Name(2)));
  const std::string competitor = "competitor";
  EXPECT_EQ(testing_support::ReadFile(shots / Name(1)),
            Bytes(competitor.begin(), competitor.end()));
  EXPECT_EQ(shots.Names(), (std::vector<std::string>{Name(1), Name(2)}));
  EXPECT_TRUE(fault::IsWholeScreenshot(testing_support::ReadFile(shots / Name(2))));
}

}  // namespace
