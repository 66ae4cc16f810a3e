// Settings and files that used to hold the programs forever or drown their one line: a FIFO
// where the host record should be (a sound file's FIFO is read as a stream: tests/host), a bad
// board setting on a terminal, a capture device that is not there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "analyzer/launch_token.h"
#include "fault_run.h"
#include "run.h"

namespace {

using fault::Folder;
using fault::Launch;
using fault::Outcome;

// A program that used to wait for a writer of the FIFO is killed after this long.
constexpr int HangDeadlineSeconds = 60;

// Whether `err` is one line that starts with `start` and holds `part`; with `first_only`, only
// the first line counts (the host follows a bad --source with its usage).
::testing::AssertionResult OneLine(const std::string& err, const std::string& start,
                                   const std::string& part, bool first_only = false) {
  if (!err.ends_with("\n") || (!first_only && std::count(err.begin(), err.end(), '\n') != 1)) {
    return ::testing::AssertionFailure() << "not one line: '" << err << "'";
  }
  const std::string line = err.substr(0, err.find('\n'));
  if (!line.starts_with(start) || line.find(part) == std::string::npos) {
    return ::testing::AssertionFailure()
           << "'" << err << "' does not start with '" << start << "' or lacks '" << part << "'";
  }
  return ::testing::AssertionSuccess();
}

TEST(SettingFaults, AFifoIsRefusedAtOnceAsNotARegularFile) {
  Folder folder;
  const std::string fifo = folder / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    const char* name;
    Launch launch;
    std::string start;
    bool first_only = false;
  };
  Launch analyzer;
  analyzer.program = testing_support::Program("analyzer");
  analyzer.args = {std::string(LaunchToken)};
  analyzer.env = {
      {"OMBRAVEL_DISPLAY", "headless"}, {"OMBRAVEL_HOST_BUFFER", fifo}, {"OMBRAVEL_KEYS", "2:Esc"}};
  const Case cases[] = {
      {"the analyzer's host record", analyzer, "OMBRAVEL_HOST_BUFFER: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch = c.launch;
    launch.deadline_s = HangDeadlineSeconds;
    const Outcome run = fault::Run(launch);
    EXPECT_FALSE(run.timed_out) << "it waited for the FIFO";
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(OneLine(run.err, c.start, "'" + fifo + "'", c.first_only));
    EXPECT_TRUE(OneLine(run.err, c.start, "not a regular file", c.first_only));
  }
}

TEST(SettingFaults, TheHostUnderAFileSizeLimitSaysWhy) {
  // The host record takes 1541 bytes, more than the limit allows.
  Launch host;
  host.program = testing_support::Program("ombravel");
  host.args = {"analyze", "--headless"};
  host.env = {{"OMBRAVEL_KEYS", "2:Esc"}};
  host.file_size_limit = 1024;
  const Outcome run = fault::Run(host);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_TRUE(OneLine(run.err, "ombravel: cannot write the host record ", ": File too large"));
}

TEST(SettingFaults, TheMeterOnATerminalLeavesItsComplaintInSight) {
  // Before anything is drawn: the complaint is the last thing that the terminal shows.
  struct Case {
    std::map<std::string, std::string> env;
    std::string line;
  };
  const Case cases[] = {
      {{{"OMBRAVEL_BOARD", "isa"}},
       "OMBRAVEL_BOARD: unknown board 'isa' (use sim:SIGNAL, absent or ports)"},
      {{{"OMBRAVEL_BOARD", "sim:sine:1000"}, {"OMBRAVEL_CLOCK", "slow"}},
       "OMBRAVEL_CLOCK: unknown clock 'slow' (use real or fast)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Launch launch;
    launch.program = testing_support::Program("freqmeter");
    launch.env = c.env;
    launch.out = fault::Output::Terminal;
    const Outcome run = fault::Run(launch);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, c.line + "\r\n") << "the terminal got more than the one line";
  }
}

TEST(SettingFaults, NoCaptureDeviceGivesOurLineAlone) {
  // ALSA without the card it is told to use, as on a machine without a sound card; it has much
  // to say about that on its own.
  const std::map<std::string, std::string> no_card = {{"SDL_AUDIODRIVER", "alsa"},
                                                      {"ALSA_CARD", "NoSuchCard"}};
  struct Case {
    const char* name;
    Launch launch;
    std::string start;
  };
  Launch meter;
  meter.program = testing_support::Program("freqmeter");
  meter.env = no_card;
  meter.env["OMBRAVEL_DISPLAY"] = "headless";
  meter.env["OMBRAVEL_BOARD"] = "sim:capture";
  Launch host;
  host.program = testing_support::Program("ombravel");
  host.args = {"analyze", "--headless", "--source", "capture"};
  host.env = no_card;
  const Case cases[] = {
      {"the meter's simulated board", meter, "OMBRAVEL_BOARD: sim: capture: "},
      {"ombravel analyze --source capture", host, "ombravel: --source: capture: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = fault::Run(c.launch);
    if (run.err.find("built without SDL2") != std::string::npos) {
      GTEST_SKIP() << "built without audio capture";
    }
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(OneLine(run.err, c.start, "audio input"));
  }
}

}  // namespace
