// The frame rate's setting, OMBRAVEL_FRAME_HZ, read at the machine's start-up.
#include <gtest/gtest.h>

#include "run.h"

namespace {

using testing_support::Program;
using testing_support::RunProgram;

TEST(FrameHzSetting, AValueThatCannotBeUsedEndsTheProgramBeforeItDraws) {
  // Each value breaks the rule differently: no number, below 0, one above 1000, a fraction, and a
  // 6 followed by the letter O, which a parser stopping at the first non-digit would take as 6.
  for (const std::string value : {"abc", "-1", "1001", "60.5", "6O"}) {
    SCOPED_TRACE(value);
    const auto r = RunProgram(Program("analyzer"), {"DEMO"},
                              {{"OMBRAVEL_DISPLAY", "headless"}, {"OMBRAVEL_FRAME_HZ", value}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "OMBRAVEL_FRAME_HZ: '" + value +
                         "' is not a whole number from 0 to 1000 (0: no limit)\n");
    EXPECT_EQ(r.out, "");
  }
  // Both ends of the range are accepted; 0 lifts the limit.
  for (const std::string value : {"0", "1000"}) {
    SCOPED_TRACE(value);
    const auto r = RunProgram(Program("analyzer"), {"DEMO"},
                              {{"OMBRAVEL_DISPLAY", "headless"}, {"OMBRAVEL_FRAME_HZ", value}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

}  // namespace
