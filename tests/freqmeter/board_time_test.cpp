// The simulated board's time: the status reads of counter 2 that PortIn and PortOut take inline
// while the board answers on the bus, against the same accesses made on the board itself; and
// the pacing on the real clock, on a clock that the test controls (no real time passes, so a
// busy machine cannot change what these tests see).
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "freqmeter/interface_board.h"
#include "meter_test_util.h"
#include "pc/machine/ticks.h"

namespace {

using meter_test::BusInUse;
using meter_test::Counter2;
using meter_test::FastBoard;
using meter_test::PortA;
using meter_test::SystemControl;
using meter_test::TimerControl;

// ---- The inline status reads ----

// One access of a script: a write (`write`) or a read of `port`.
struct Step {
  bool write;
  uint16_t port;
  uint8_t value;
};

Step W(uint16_t port, uint8_t value) {
  return {true, port, value};
}
Step R(uint16_t port) {
  return {false, port, 0};
}

// `count` status polls as the capture makes them: C8h to 43h, then a read of 42h.
void AddPolls(std::vector<Step>& script, int count) {
  for (int i = 0; i < count; ++i) {
    script.push_back(W(TimerControl, 0xC8));
    script.push_back(R(Counter2));
  }
}

// OUT2 by the rules, from the counter's state: high until the period starts, then in mode 3
// high for the first (N + 1) / 2 clocks of each period of N, in mode 2 low for its last clock.
bool RuleOut2(const pc::Pit8254::Counter& c, uint64_t clock) {
  const uint8_t mode = c.setup.mode;
  if (mode != 2 && mode != 3) return mode != 0;
  if (!c.count.written || !c.gate || clock < c.count.start_clock) return true;
  const uint64_t period = c.count.reload == 0 ? 65536 : c.count.reload;
  const uint64_t phase = (clock - c.count.start_clock) % period;
  return mode == 3 ? phase < (period + 1) / 2 : phase != period - 1;
}

struct Answer {
  uint8_t value;  // what a read gave (0 for a write)
  bool operator==(const Answer&) const = default;
};

struct ScriptRun {
  std::vector<Answer> answers;
  uint64_t clocks = 0;          // the board's time after the script
  bool status_latched = false;  // and its latch
  uint8_t status = 0;
  int inline_accesses = 0;  // accesses after which the bus held the board's time
};

// Runs `script` on a board that answers on the machine's bus, through PortIn and PortOut; the
// board is not looked at until the end (a look takes its time back from the bus).
ScriptRun OnTheBus(const std::vector<Step>& script) {
  auto sim = FastBoard("sine:700");
  BusInUse in_use(sim.get());
  ScriptRun run;
  for (const Step& step : script) {
    uint8_t value = 0;
    if (step.write) {
      pc::PortOut(step.port, step.value);
    } else {
      value = pc::PortIn(step.port);
    }
    run.answers.push_back({value});
    if (pc::detail::inline_status_read.owner == sim.get()) ++run.inline_accesses;
  }
  run.clocks = sim->state().time.clocks;
  run.status_latched = sim->state().pit.counter2.latch.status_latched;
  run.status = sim->state().pit.counter2.latch.status;
  return run;
}

// The same script on a board that is not on the bus: each access is the board's own. Every
// status read is checked against the rules at the instant of its read-back command.
ScriptRun OnTheBoardItself(const std::vector<Step>& script) {
  auto sim = FastBoard("sine:700");
  ScriptRun run;
  uint64_t command_clock = 0;
  bool rule_out2 = false;
  for (const Step& step : script) {
    uint8_t value = 0;
    const pc::SimulatedBoardState& state = sim->state();
    if (step.write) {
      if (step.port == TimerControl && step.value == 0xC8 &&
          !state.pit.counter2.latch.status_latched) {
        command_clock = state.time.clocks;
        rule_out2 = RuleOut2(state.pit.counter2, command_clock);
      }
      sim->Out(step.port, step.value);
    } else {
      const bool status_waits = state.pit.counter2.latch.status_latched;
      value = sim->In(step.port);
      if (step.port == Counter2 && status_waits) {
        EXPECT_EQ((value & 0x80) != 0, rule_out2) << "status latched at clock " << command_clock;
      }
    }
    run.answers.push_back({value});
  }
  run.clocks = sim->state().time.clocks;
  run.status_latched = sim->state().pit.counter2.latch.status_latched;
  run.status = sim->state().pit.counter2.latch.status;
  return run;
}

struct ScriptCase {
  const char* name;
  std::vector<Step> script;
};

std::vector<Step> Concat(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<Step> Polls(int count) {
  std::vector<Step> script;
  AddPolls(script, count);
  return script;
}

// `count` writes of `value` to `port`.
std::vector<Step> Fill(uint16_t port, uint8_t value, int count) {
  return std::vector<Step>(static_cast<size_t>(count), W(port, value));
}

TEST(InlineStatusReads, GiveWhatTheBoardGives) {
  // Mode 3 at 215 (the capture's), the gate on: the counter starts.
  const std::vector<Step> square_215 = {W(TimerControl, 0xB6), W(Counter2, 215), W(Counter2, 0),
                                        R(SystemControl), W(SystemControl, 0x01)};
  const ScriptCase cases[] = {
      {"the capture's polls over several periods, with F8h and port A between",
       Concat({square_215, Polls(300), {W(TimerControl, 0xF8), R(PortA)}, Polls(300)})},
      {"a status latched and not read while OUT2 changes: the first stays",
       Concat({square_215,
               Polls(100),
               {W(TimerControl, 0xC8)},
               Fill(TimerControl, 0xF8, 150),
               {W(TimerControl, 0xC8), W(TimerControl, 0xC8), R(Counter2), R(Counter2)},
               Polls(60),
               {W(TimerControl, 0xC8)},
               Fill(TimerControl, 0xF8, 110),
               Polls(50)})},
      {"the gate off and on in the middle of a level: OUT2 high, then a new period",
       Concat({square_215,
               Polls(30),
               {W(SystemControl, 0x00)},
               Polls(40),
               {W(SystemControl, 0x01)},
               Polls(200)})},
      {"a new count in the middle of a period, then mode 2 at 5 and mode 3 at 1, 2 and 3",
       Concat({square_215,
               Polls(70),
               {W(Counter2, 9), W(Counter2, 0)},
               Polls(40),
               {W(TimerControl, 0xB4), W(Counter2, 5), W(Counter2, 0)},
               Polls(40),
               {W(TimerControl, 0xB6), W(Counter2, 1), W(Counter2, 0)},
               Polls(20),
               {W(TimerControl, 0xB6), W(Counter2, 2), W(Counter2, 0)},
               Polls(20),
               {W(TimerControl, 0xB6), W(Counter2, 3), W(Counter2, 0)},
               Polls(20)})},
      {"the count read live and latched between polls, and a count of 0 (65536)",
       Concat({square_215,
               Polls(10),
               {R(Counter2), R(Counter2)},
               Polls(10),
               {W(TimerControl, 0x80), R(Counter2), R(Counter2)},  // the counter latch command
               {W(TimerControl, 0xD8), R(Counter2), R(Counter2)},  // read-back of the count only
               Polls(10),
               {W(TimerControl, 0xB6), W(Counter2, 0), W(Counter2, 0)},
               Polls(200)})},
      {"polls before any count (mode 3 after the control word) and with the gate off",
       Concat({{W(TimerControl, 0xB6)},
               Polls(20),
               {W(Counter2, 215), W(Counter2, 0)},
               Polls(20),
               {W(SystemControl, 0x01)},
               Polls(150)})},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptRun on_the_bus = OnTheBus(c.script);
    const ScriptRun itself = OnTheBoardItself(c.script);
    EXPECT_EQ(on_the_bus.answers, itself.answers);
    EXPECT_EQ(on_the_bus.clocks, itself.clocks);
    EXPECT_EQ(on_the_bus.clocks, c.script.size());
    EXPECT_EQ(on_the_bus.status_latched, itself.status_latched);
    EXPECT_EQ(on_the_bus.status, itself.status);
    // Most polls were taken inline (the rest at the changes of level and of the setup).
    EXPECT_GT(on_the_bus.inline_accesses, static_cast<int>(c.script.size()) / 2);
  }
}

TEST(InlineStatusReads, TheBoardTakesItsTimeAndLatchBack) {
  const std::vector<Step> start = {W(TimerControl, 0xB6), W(Counter2, 215), W(Counter2, 0),
                                   W(SystemControl, 0x01)};
  auto sim = FastBoard("silence");
  auto twin = FastBoard("silence");
  {
    BusInUse in_use(sim.get());
    for (const Step& s : start) pc::PortOut(s.port, s.value);
    for (int i = 0; i < 20; ++i) {
      pc::PortOut(TimerControl, 0xC8);
      pc::PortIn(Counter2);
    }
    pc::PortOut(TimerControl, 0xC8);  // latched, not read, when the bus changes hands
  }
  for (const Step& s : start) twin->Out(s.port, s.value);
  for (int i = 0; i < 20; ++i) {
    twin->Out(TimerControl, 0xC8);
    twin->In(Counter2);
  }
  twin->Out(TimerControl, 0xC8);
  // The empty bus answers now: 42h reads FFh, however the board left its latch.
  EXPECT_EQ(pc::PortIn(Counter2), pc::FloatingBusValue);
  // Off the bus, the board has its time and its latched status.
  EXPECT_EQ(sim->state().time.clocks, twin->state().time.clocks);
  EXPECT_TRUE(sim->state().pit.counter2.latch.status_latched);
  EXPECT_EQ(sim->In(Counter2), twin->In(Counter2));
  EXPECT_EQ(sim->state().time.clocks, twin->state().time.clocks);

  // A board that goes away while it answers leaves nothing answering inline.
  {
    auto brief = FastBoard("silence");
    pc::PortBus* before = pc::UsePortBus(brief.get());
    for (const Step& s : start) pc::PortOut(s.port, s.value);
    pc::PortOut(TimerControl, 0xC8);
    pc::PortIn(Counter2);
    pc::PortOut(TimerControl, 0xC8);
    brief.reset();
    pc::UsePortBus(before);
  }
  EXPECT_EQ(pc::PortIn(Counter2), pc::FloatingBusValue);
}

// ---- The pacing on the real clock ----

constexpr int64_t Ms = 1000000;

struct FakeTime {
  int64_t now = 0;
  int reads = 0;
  // The board's work takes real time: 1 / speed of the virtual time it runs (0: none). The
  // clock moves on by it when it is read.
  const pc::SimulatedBoard* board = nullptr;
  int speed = 0;
  uint64_t clocks_seen = 0;
  struct Sleep {
    int64_t at;
    int64_t deadline;
  };
  std::vector<Sleep> sleeps;
  // Once, at this sleep: the process is stopped for `stop_ns` after it (a starved machine).
  size_t stop_after_sleep = SIZE_MAX;
  int64_t stop_ns = 0;
};
FakeTime fake;

int64_t NsOf(uint64_t clocks) {
  return static_cast<int64_t>(static_cast<double>(clocks) * 1e9 / pc::TimerInputClockHz);
}

int64_t FakeNow() {
  ++fake.reads;
  if (fake.board != nullptr && fake.speed > 0) {
    const uint64_t clocks = fake.board->state().time.clocks;
    fake.now += NsOf(clocks - fake.clocks_seen) / fake.speed;
    fake.clocks_seen = clocks;
  }
  return fake.now;
}

void FakeSleepUntil(int64_t deadline) {
  fake.sleeps.push_back({fake.now, deadline});
  fake.now = std::max(fake.now, deadline);
  if (fake.sleeps.size() == fake.stop_after_sleep) fake.now += fake.stop_ns;
}

constexpr pc::Clock fake_clock{FakeNow, FakeSleepUntil};

class PacingOnAFakeClock : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeTime{};
    fake.now = 987654321012345;  // far from 0, so that a lost offset shows
    pc::UseClock(&fake_clock);
  }
  void TearDown() override { pc::UseClock(nullptr); }
};

// Detection and `passes` captures on a real-clock board; the samples of each pass.
std::vector<std::array<uint8_t, MeterSampleCount>> Passes(pc::BoardClock clock, int passes,
                                                          uint64_t* virtual_clocks = nullptr) {
  std::string error;
  auto sim = pc::MakeSimulatedBoard("sweep:100:2000:0.5", clock, error);
  EXPECT_NE(sim, nullptr) << error;
  BusInUse in_use(sim.get());
  fake.board = sim.get();
  fake.clocks_seen = 0;
  InterfaceBoard board;
  EXPECT_TRUE(DetectBoard(board));
  std::vector<std::array<uint8_t, MeterSampleCount>> samples;
  for (int pass = 0; pass < passes; ++pass) {
    EXPECT_TRUE(CaptureSamples(board, board.TimerDivisor));
    samples.push_back(board.MeterSamples);
  }
  if (virtual_clocks != nullptr) *virtual_clocks = sim->state().time.clocks;
  fake.board = nullptr;
  return samples;
}

TEST_F(PacingOnAFakeClock, SleepsOnceABatchUntilItsTimeIsDue) {
  const std::vector<std::array<uint8_t, MeterSampleCount>> fast = Passes(pc::BoardClock::Fast, 3);
  struct SpeedCase {
    const char* name;
    int speed;
  };
  const SpeedCase cases[] = {{"the board's work takes no time", 0},
                             {"the board runs four times as fast as real time", 4}};
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fake.speed = c.speed;
    const int64_t start = fake.now;
    uint64_t clocks = 0;
    const auto paced = Passes(pc::BoardClock::Real, 3, &clocks);
    const int64_t virtual_ns = NsOf(clocks);
    // Three passes of about 0.738 s: the clock has come as far as the virtual time, less at
    // most one batch run ahead.
    EXPECT_GT(virtual_ns, 3 * 730 * Ms);
    EXPECT_LE(fake.now - start, virtual_ns);
    EXPECT_GE(fake.now - start, virtual_ns - pc::PacingLeadNs);
    // Every sleep is for a time still to come, and starts near the full lead: one wake-up for
    // each batch, none for less.
    ASSERT_FALSE(fake.sleeps.empty());
    for (const FakeTime::Sleep& s : fake.sleeps) {
      EXPECT_GT(s.deadline - s.at, pc::PacingLeadNs - 2 * Ms);
      EXPECT_LE(s.deadline - s.at, pc::PacingLeadNs);
    }
    EXPECT_LE(static_cast<int64_t>(fake.sleeps.size()), virtual_ns / (pc::PacingLeadNs - 2 * Ms));
    // The clock is read a few times a batch, not at every access.
    EXPECT_LE(fake.reads, 10 * static_cast<int>(fake.sleeps.size()) + 2);
    // The pacing changes no sample.
    EXPECT_EQ(paced, fast);
  }
}

TEST_F(PacingOnAFakeClock, ALongStopIsForgottenAndThePaceGoesOn) {
  fake.stop_after_sleep = 3;
  fake.stop_ns = 1000 * Ms;  // stopped for a second after the third wake-up
  const int64_t start = fake.now;
  uint64_t clocks = 0;
  Passes(pc::BoardClock::Real, 3, &clocks);
  const int64_t virtual_ns = NsOf(clocks);
  // The board does not race through the second it lost: it keeps sleeping a batch at a time
  // and ends a second later than the virtual time, within a batch.
  EXPECT_GE(fake.now - start, virtual_ns + 1000 * Ms - pc::PacingLeadNs - pc::PacingMaxLagNs);
  EXPECT_LE(fake.now - start, virtual_ns + 1000 * Ms);
  for (size_t i = 3; i < fake.sleeps.size(); ++i) {
    EXPECT_GT(fake.sleeps[i].deadline - fake.sleeps[i].at, pc::PacingLeadNs - 2 * Ms)
        << "sleep " << i;
  }
  EXPECT_GE(static_cast<int64_t>(fake.sleeps.size()), virtual_ns / pc::PacingLeadNs - 2);
}

}  // namespace
