// Standard output that cannot take what the programs write, as `ombravel --help >/dev/full` or
// `freqmeter >&-`: one stderr line saying so and exit code 2, as with every tool, not a
// silent success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_run.h"
#include "run.h"

namespace {

using fault::Launch;
using fault::Outcome;
using fault::Output;

TEST(OutputFaults, WhatCannotBeWrittenIsAnError) {
  struct Program {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  // Each writes to standard output: the usage, the refusal without the launch token, the
  // missing-board line.
  const Program programs[] = {
      {"ombravel", {"--help"}, {}},
      {"analyzer", {}, {{"OMBRAVEL_DISPLAY", "headless"}}},
      {"freqmeter", {}, {{"OMBRAVEL_DISPLAY", "headless"}}},
  };
  struct Stream {
    Output out;
    const char* reason;
  };
  const Stream streams[] = {{Output::DevFull, "No space left on device"},
                            {Output::Closed, "Bad file descriptor"}};
  for (const Program& p : programs) {
    for (const Stream& s : streams) {
      SCOPED_TRACE(std::string(p.name) + " to " + s.reason);
      Launch launch;
      launch.program = testing_support::Program(p.name);
      launch.args = p.args;
      launch.env = p.env;
      launch.out = s.out;
      const Outcome run = fault::Run(launch);
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.err,
                std::string(p.name) + ": cannot write to standard output: " + s.reason + "\n");
    }
    // The same with somewhere to write to is no error.
    Launch launch;
    launch.program = testing_support::Program(p.name);
    launch.args = p.args;
    launch.env = p.env;
    const Outcome run = fault::Run(launch);
    EXPECT_EQ(run.exit_code, 0) << p.name;
    EXPECT_EQ(run.err, "") << p.name;
    EXPECT_NE(run.out, "") << p.name;
  }
}

TEST(OutputFaults, AClosedStandardOutputTakesNoFileWithIt) {
  // With standard output closed, the first file that a program opens would get its slot; the
  // host's record must not receive the analyzer's text, nor a snapshot the meter's.
  fault::Folder folder;
  const std::string shot = folder / "screen.txt";
  Launch meter;
  meter.program = testing_support::Program("freqmeter");
  meter.env = {{"OMBRAVEL_DISPLAY", "headless"}, {"OMBRAVEL_SNAPSHOT", "exit:" + shot}};
  meter.out = Output::Closed;
  const Outcome run = fault::Run(meter);
  EXPECT_EQ(run.exit_code, 2);
  const std::vector<unsigned char> text = testing_support::ReadFile(shot);
  const std::string screen(text.begin(), text.end());
  // One line of the text screen, and 24 blank ones.
  EXPECT_EQ(fault::Lines(screen).size(), 25u) << screen;
  EXPECT_TRUE(screen.starts_with("The special interface for OMBRAVEL is not detected")) << screen;
}

}  // namespace
