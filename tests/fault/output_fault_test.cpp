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

}  // namespace
