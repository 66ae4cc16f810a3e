// The frame beat on a clock that the test controls: no real time passes, so that a busy machine
// cannot change what these tests see. A frame's work moves the clock on by its length; a wait
// moves it to the deadline it asked for, and the test keeps every deadline.
#include "pc/machine/ticks.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <vector>

#include "pc/backends/backend.h"
#include "pc/machine/machine.h"

namespace {

constexpr int64_t Second = 1000000000;
constexpr int64_t Ms = 1000000;

struct FakeTime {
  int64_t now = 0;
  std::vector<int64_t> deadlines;  // every sleep asked for, in order
  bool slept_into_the_past = false;
};
FakeTime fake;

int64_t FakeNow() {
  return fake.now;
}

void FakeSleepUntil(int64_t deadline) {
  if (deadline <= fake.now) fake.slept_into_the_past = true;
  fake.deadlines.push_back(deadline);
  fake.now = std::max(fake.now, deadline);
}

void Reset(int64_t now) {
  fake = FakeTime{};
  fake.now = now;
}

constexpr pc::Clock fake_clock{FakeNow, FakeSleepUntil};

class OnAFakeClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // Far from 0, so that an offset lost or counted twice shows.
    Reset(123456789012345);
    pc::UseClock(&fake_clock);
  }
  void TearDown() override { pc::UseClock(nullptr); }
};

// start + k / hz seconds, rounded down to the nanosecond, computed without the beat's own code.
int64_t Tick(int64_t start, int hz, int64_t k) {
  // Whole seconds and the rest apart, so that no product overflows 64 bits (no 128-bit
  // integers on 32-bit machines).
  return start + k / hz * Second + k % hz * Second / hz;
}

TEST_F(OnAFakeClock, DeadlinesAreExactTicksFromTheFirstWait) {
  for (const int hz : {60, 30, 100, 7, 1000}) {
    SCOPED_TRACE(std::to_string(hz) + " Hz");
    Reset(987654321);
    const int64_t start = fake.now;
    pc::Ticks beat{hz, -1};
    pc::WaitForNextTick(beat);
    EXPECT_TRUE(fake.deadlines.empty()) << "the first wait starts the beat and returns at once";
    EXPECT_EQ(beat.start_ns, start);
    // Ten seconds of frames whose work takes a tenth of a tick, or 1 ns.
    const int64_t work = std::max<int64_t>(1, Second / hz / 10);
    for (int frame = 0; frame < 10 * hz; ++frame) {
      fake.now += work;
      pc::WaitForNextTick(beat);
    }
    ASSERT_EQ(fake.deadlines.size(), static_cast<size_t>(10 * hz));
    for (size_t k = 1; k <= fake.deadlines.size(); ++k) {
      ASSERT_EQ(fake.deadlines[k - 1], Tick(start, hz, static_cast<int64_t>(k))) << "tick " << k;
    }
    // No drift: the beat's ten seconds are ten seconds to the nanosecond.
    EXPECT_EQ(fake.deadlines.back() - start, 10 * Second);
    EXPECT_FALSE(fake.slept_into_the_past);
  }
}

// A frame that overran its tick waits for the first tick after its end: the ticks it missed are
// skipped, not made up for with a burst of frames.
TEST_F(OnAFakeClock, ALateFrameSkipsToTheNextTick) {
  struct Case {
    const char* name;
    int64_t work;   // the late frame's length
    int64_t woken;  // the tick that its wait ends at
  };
  const Case cases[] = {
      {"a little over one tick", 17 * Ms, 2},
      {"one and a half ticks", 25 * Ms, 2},
      {"exactly three ticks", 50 * Ms, 4},  // ends on tick 3: the next one is 4
      {"a second and a bit", Second + Ms, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(5 * Second);
    const int64_t start = fake.now;
    pc::Ticks beat{60, -1};
    pc::WaitForNextTick(beat);
    fake.now += c.work;
    pc::WaitForNextTick(beat);
    // Then three short frames: one tick each, on from where the late frame woke.
    for (int i = 0; i < 3; ++i) {
      fake.now += Ms;
      pc::WaitForNextTick(beat);
    }
    const std::vector<int64_t> expected{Tick(start, 60, c.woken), Tick(start, 60, c.woken + 1),
                                        Tick(start, 60, c.woken + 2), Tick(start, 60, c.woken + 3)};
    EXPECT_EQ(fake.deadlines, expected);
  }
}

TEST_F(OnAFakeClock, NoBeatNeverSleeps) {
  pc::Ticks beat{0, -1};
  for (int i = 0; i < 100; ++i) {
    fake.now += Ms;
    pc::WaitForNextTick(beat);
  }
  EXPECT_TRUE(fake.deadlines.empty());
}

// The tick numbers hold on either side of every tick, also after a century at 1000 Hz (where
// k × 1e9 no longer fits 64 bits).
TEST(Ticks, TickAtIsTheLastTickAtOrBeforeNow) {
  for (const int hz : {60, 1000, 7}) {
    for (const int64_t k : {int64_t{1}, int64_t{59}, int64_t{60}, int64_t{12345678},
                            int64_t{100} * 365 * 24 * 3600 * hz}) {
      SCOPED_TRACE(std::to_string(hz) + " Hz, tick " + std::to_string(k));
      const pc::Ticks beat{hz, 42};
      const int64_t at = Tick(42, hz, k);
      EXPECT_EQ(pc::TickTime(beat, k), at);
      EXPECT_EQ(pc::TickAt(beat, at), k);
      EXPECT_EQ(pc::TickAt(beat, at - 1), k - 1);
      EXPECT_EQ(pc::TickAt(beat, Tick(42, hz, k + 1) - 1), k);
    }
  }
  EXPECT_EQ(pc::TickAt(pc::Ticks{60, -1}, 1000), 0) << "no beat before the first wait";
  EXPECT_EQ(pc::TickAt(pc::Ticks{60, 500}, 400), 0) << "nor before its start";
}

// The headless analyzer's frames have no retrace to pace them: OMBRAVEL_FRAME_HZ alone bounds
// them, on the ticks of its beat; 0 or unset, they run as fast as they can.
TEST_F(OnAFakeClock, FrameHzBoundsUnpacedFrames) {
  struct Case {
    const char* value;  // nullptr: unset
    int hz;             // 0: no wait
  };
  const Case cases[] = {{"100", 100}, {"60", 60}, {"1", 1}, {"0", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    setenv("OMBRAVEL_DISPLAY", "headless", 1);
    if (c.value == nullptr) {
      unsetenv("OMBRAVEL_FRAME_HZ");
    } else {
      setenv("OMBRAVEL_FRAME_HZ", c.value, 1);
    }
    unsetenv("OMBRAVEL_KEYS");
    unsetenv("OMBRAVEL_SNAPSHOT");
    unsetenv("OMBRAVEL_SCALE");
    Reset(77 * Second);
    const int64_t start = fake.now;
    pc::StartMachine(pc::ProgramKind::Analyzer);
    for (int frame = 0; frame < 250; ++frame) {
      fake.now += 2 * Ms;
      pc::EndOfFrame();
    }
    EXPECT_EQ(pc::FrameNumber(), 250);
    if (c.hz == 0) {
      EXPECT_TRUE(fake.deadlines.empty());
      continue;
    }
    // The first frame's end starts the beat; each later one waits for its own tick (at 100 Hz
    // and 60 Hz the 2 ms of work fit a tick; at 1 Hz too).
    ASSERT_EQ(fake.deadlines.size(), 249u);
    const int64_t beat_start = start + 2 * Ms;
    for (size_t k = 1; k <= fake.deadlines.size(); ++k) {
      ASSERT_EQ(fake.deadlines[k - 1], Tick(beat_start, c.hz, static_cast<int64_t>(k)))
          << "frame " << k + 1;
    }
  }
  unsetenv("OMBRAVEL_DISPLAY");
  unsetenv("OMBRAVEL_FRAME_HZ");
}

}  // namespace
