// Snapshots (OMBRAVEL_SNAPSHOT) that cannot be written whole: the program ends with exit code
// 2 and one stderr line naming the file and the reason, leaves no partial file, and a file
// that was there before keeps what it held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/launch_token.h"
#include "fault_run.h"
#include "run.h"

namespace {

using fault::Folder;
using fault::Launch;
using fault::Outcome;
using Bytes = std::vector<unsigned char>;

std::string WriteFailed(const std::string& path, const std::string& reason) {
  return "OMBRAVEL_SNAPSHOT: cannot write " + path + ": " + reason + "\n";
}

// The analyzer's graphics screen as a PNG at frame 3, or the meter's text screen as text when
// it ends (the board absent: its one line, then the end).
Launch Snapshotting(const std::string& program, const std::string& record,
                    const std::string& path) {
  Launch launch;
  if (program == "analyzer") {
    launch = fault::Analyzer(testing_support::Program("analyzer"), "/nonexistent", record, "5:Esc");
    launch.env["OMBRAVEL_SNAPSHOT"] = "3:" + path;
  } else {
    launch.program = testing_support::Program("freqmeter");
    launch.env = {{"OMBRAVEL_DISPLAY", "headless"}, {"OMBRAVEL_SNAPSHOT", "exit:" + path}};
  }
  return launch;
}

struct Case {
  const char* program;
  const char* name;  // of the snapshot
};
const Case cases[] = {
    {"analyzer", "frame.png"}, {"freqmeter", "screen.txt"}, {"freqmeter", "screen.png"}};

TEST(SnapshotFaults, ASnapshotOverTheFileSizeLimitLeavesTheOldFile) {
  Folder data;
  const std::string record = fault::WriteHostRecord(data / "host.rec");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.name);
    Folder folder;
    const std::string path = folder / c.name;
    const Bytes before = {'o', 'l', 'd'};
    testing_support::WriteFile(path, before);
    Launch launch = Snapshotting(c.program, record, path);
    // Every snapshot here takes more than 512 bytes.
    launch.file_size_limit = 512;
    const Outcome run = fault::Run(launch);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, WriteFailed(path, "File too large"));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{c.name});
    EXPECT_EQ(testing_support::ReadFile(path), before);
  }
}

TEST(SnapshotFaults, ASnapshotOnAFullDiskLeavesNothing) {
  Folder data;
  const std::string record = fault::WriteHostRecord(data / "host.rec");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.name);
    // No room at all.
    fault::SmallDisk disk(0);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    const std::string path = disk / c.name;
    const Outcome run = fault::Run(Snapshotting(c.program, record, path));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, WriteFailed(path, "No space left on device"));
    EXPECT_EQ(disk.Names(), std::vector<std::string>{});
  }
}

TEST(SnapshotFaults, TheSameSnapshotsWithRoomAreWritten) {
  Folder data;
  const std::string record = fault::WriteHostRecord(data / "host.rec");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.name);
    Folder folder;
    const std::string path = folder / c.name;
    testing_support::WriteFile(path, {'o', 'l', 'd'});
    const Outcome run = fault::Run(Snapshotting(c.program, record, path));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(folder.Names(), std::vector<std::string>{c.name});
    EXPECT_GT(testing_support::ReadFile(path).size(), 512u);
  }
}

}  // namespace
