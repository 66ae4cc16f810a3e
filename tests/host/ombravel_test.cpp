// The stand-in host as a user runs it: `ombravel analyze` starts the analyzer with the launch
// token (and a language code, or DEMO), feeds it a signal and hands back its exit code; what it
// does not understand is a usage error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "png_read.h"
#include "run.h"

namespace {

using testing_support::Program;
using testing_support::ReadPalettePng;
using testing_support::RunProgram;
using testing_support::TempDir;

TEST(OmbravelAnalyze, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"analyse"},
      {"analyze", "--frobnicate"},
      {"analyze", "--lang", "eng"},
      {"analyze", "--lang"},
      {"analyze", "--source", "sine"},
      {"analyze", "--source", "bogus:1"},
      {"analyze", "--board", "ports"},
      {"meter", "--demo"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? std::string("(no arguments)") : args.back());
    const auto r = RunProgram(Program("ombravel"), args, {{"OMBRAVEL_DISPLAY", "headless"}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("ombravel: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
  }
}

TEST(OmbravelAnalyze, HelpIsNoError) {
  const auto r = RunProgram(Program("ombravel"), {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("ombravel analyze"), std::string::npos);
}

// The analyzer that the host starts is in the interactive mode (the token is right), reads the
// fed signal (the scope is no flat line), and its exit code comes back.
TEST(OmbravelAnalyze, StartsTheAnalyzerWithTheTokenAndFeedsIt) {
  TempDir dir;
  const std::string picture = dir / "frame3.png";
  const auto r = RunProgram(Program("ombravel"), {"analyze", "--headless", "--source", "sine:700"},
                            {{"OMBRAVEL_KEYS", "3:Esc"}, {"OMBRAVEL_SNAPSHOT", "3:" + picture}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("only be invoked"), std::string::npos) << r.out;
  const auto image = ReadPalettePng(picture);
  int lowest = 0, highest = 479;
  for (int y = 328; y <= 456; ++y) {
    for (int x = 64; x <= 256; ++x) {
      if (image.at(x, y) != 14) continue;
      lowest = std::max(lowest, y);
      highest = std::min(highest, y);
    }
  }
  EXPECT_GT(lowest - highest, 60) << "the scope trace should swing with the 700 Hz tone";
}

TEST(OmbravelAnalyze, PassesTheLanguageCodeAndTheExitCode) {
  const auto notice = RunProgram(Program("ombravel"), {"analyze", "--headless", "--lang", "DEU"},
                                 {{"OMBRAVEL_KEYS", "0:a"}});
  EXPECT_EQ(notice.exit_code, 0) << notice.err;
  // Without a key the headless notice waits in vain: the analyzer's exit code 3 comes back.
  const auto waiting =
      RunProgram(Program("ombravel"), {"analyze", "--headless", "--lang", "NED"}, {});
  EXPECT_EQ(waiting.exit_code, 3);
  EXPECT_NE(waiting.err.find("no scripted key is left"), std::string::npos) << waiting.err;
  const auto broken = RunProgram(Program("ombravel"), {"analyze", "--headless"},
                                 {{"OMBRAVEL_KEYS", "2:Ctrl+Break"}});
  EXPECT_EQ(broken.exit_code, 255);
}

}  // namespace
