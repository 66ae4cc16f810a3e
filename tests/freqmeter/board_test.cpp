// The board detection and the paced capture on fake buses, on the empty bus and on the
// simulated board, and the simulated board's chips themselves.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "digest.h"
#include "freqmeter/interface_board.h"
#include "meter_test_util.h"

namespace {

using meter_test::BusInUse;
using meter_test::Counter2;
using meter_test::CountingSource;
using meter_test::FakeBus;
using meter_test::FastBoard;
using meter_test::In;
using meter_test::Out;
using meter_test::PortA;
using meter_test::PortAccess;
using meter_test::PortB;
using meter_test::PortC;
using meter_test::PpiControl;
using meter_test::RecordingBus;
using meter_test::SystemControl;
using meter_test::TimerControl;

// Counter 2 at divisor 215 in mode 3: OUT2 high for 108 clocks, then low for 107.
constexpr uint64_t Period = 215;
constexpr uint64_t HighClocks = 108;

// ---- Detection ----

struct DetectionCase {
  const char* name;
  // What port B gives back: given the last value written to it.
  uint8_t (*port_b)(uint8_t last_written);
  bool present;
  std::vector<PortAccess> expected;
};

TEST(BoardDetection, PortWritesInEveryOutcome) {
  const DetectionCase cases[] = {
      {"nothing answers: FFh passes, FCh fails",
       [](uint8_t) -> uint8_t { return 0xFF; },
       false,
       {Out(PpiControl, 0x90), Out(PortB, 0xFF), In(PortB, 0xFF), Out(PortB, 0xFC), In(PortB, 0xFF),
        Out(PortC, 0x55)}},
      {"port B does not give back FFh: no FCh is written",
       [](uint8_t) -> uint8_t { return 0x00; },
       false,
       {Out(PpiControl, 0x90), Out(PortB, 0xFF), In(PortB, 0x00), Out(PortC, 0x55)}},
      {"port B gives back its latch: the board answers",
       [](uint8_t last) { return last; },
       true,
       {Out(PpiControl, 0x90), Out(PortB, 0xFF), In(PortB, 0xFF), Out(PortB, 0xFC), In(PortB, 0xFC),
        Out(PortC, 0x55)}},
      {"port B with one line stuck high: FCh reads FDh",
       [](uint8_t last) { return static_cast<uint8_t>(last | 0x01); },
       false,
       {Out(PpiControl, 0x90), Out(PortB, 0xFF), In(PortB, 0xFF), Out(PortB, 0xFC), In(PortB, 0xFD),
        Out(PortC, 0x55)}},
  };
  for (const DetectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBus bus;
    uint8_t last_b = 0;
    bus.wrote = [&](uint16_t port, uint8_t value) {
      if (port == PortB) last_b = value;
    };
    bus.read = [&](uint16_t port) {
      return port == PortB ? c.port_b(last_b) : pc::FloatingBusValue;
    };
    BusInUse in_use(&bus);
    InterfaceBoard board;
    EXPECT_EQ(DetectBoard(board), c.present);
    EXPECT_EQ(board.TimerDivisor, 215);
    EXPECT_EQ(bus.log, c.expected);
  }
}

TEST(BoardDetection, OnTheMachinesBuses) {
  {
    SCOPED_TRACE("the empty bus, before any board is put on the machine");
    BusInUse in_use(nullptr);
    InterfaceBoard board;
    EXPECT_FALSE(DetectBoard(board));
    EXPECT_EQ(board.TimerDivisor, 215);
  }
  {
    SCOPED_TRACE("OMBRAVEL_BOARD=absent");
    std::unique_ptr<pc::PortBus> absent = pc::MakeAbsentBoard();
    BusInUse in_use(absent.get());
    InterfaceBoard board;
    EXPECT_FALSE(DetectBoard(board));
    EXPECT_EQ(board.TimerDivisor, 215);
  }
  {
    SCOPED_TRACE("the simulated board");
    auto sim = FastBoard("sine:1000");
    BusInUse in_use(sim.get());
    InterfaceBoard board;
    EXPECT_TRUE(DetectBoard(board));
    EXPECT_EQ(board.TimerDivisor, 215);
    EXPECT_EQ(sim->state().ppi.control, 0x90);
    EXPECT_EQ(sim->state().ppi.latch.b, 0xFC);  // port B keeps the last value written
    EXPECT_EQ(sim->state().ppi.latch.c, 0x55);
  }
}

// ---- The simulated chips ----

TEST(SimulatedBoard, PpiPortsAndUndecodedPorts) {
  auto sim = FastBoard("const:77");
  // After a reset every 8255 port is an input: port A gives the signal, B and C float.
  EXPECT_EQ(sim->In(PortA), 77);
  EXPECT_EQ(sim->In(PortB), 0xFF);
  EXPECT_EQ(sim->In(PortC), 0xFF);
  sim->Out(PpiControl, 0x90);  // port A input, B and C outputs
  sim->Out(PortB, 0x5A);
  sim->Out(PortC, 0x0F);
  EXPECT_EQ(sim->In(PortB), 0x5A);
  EXPECT_EQ(sim->In(PortC), 0x0F);
  EXPECT_EQ(sim->In(PortA), 77);
  sim->Out(PpiControl, 0x0F);  // bit set/reset: set port C bit 7
  sim->Out(PpiControl, 0x00);  // bit set/reset: clear port C bit 0
  EXPECT_EQ(sim->In(PortC), 0x8E);
  sim->Out(PpiControl, 0x92);  // a mode word clears the latches; port B now an input
  EXPECT_EQ(sim->In(PortB), 0xFF);
  EXPECT_EQ(sim->In(PortC), 0x00);
  for (uint16_t port : std::vector<uint16_t>{0x040, 0x041, 0x060, 0x062, 0x25F, 0x264, 0x3F8}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(sim->In(port), 0xFF);
  }
  EXPECT_EQ(sim->In(PpiControl), 0xFF);  // the 8255's control register cannot be read
}

// OUT2 as the rules give it: high until the period starts at `start`, then 108 high, 107 low.
bool RuleOut2(uint64_t clock, uint64_t start) {
  return clock < start || (clock - start) % Period < HighClocks;
}

TEST(SimulatedBoard, Counter2SquareWaveAt215) {
  auto sim = FastBoard("silence");
  sim->Out(TimerControl, 0xB6);
  sim->Out(Counter2, 215);
  sim->Out(Counter2, 0);
  const uint64_t gate_clock = sim->state().time.clocks;
  sim->Out(SystemControl, 0x01);
  const uint64_t start = gate_clock + 1;  // the rising gate starts the period at the next clock

  // Port 61h bit 5 shows OUT2: one read per clock over ten periods.
  std::vector<bool> levels;
  std::vector<uint64_t> clocks;
  for (int i = 0; i < static_cast<int>(10 * Period); ++i) {
    clocks.push_back(sim->state().time.clocks);
    levels.push_back((sim->In(SystemControl) & 0x20) != 0);
  }
  for (size_t i = 0; i < levels.size(); ++i) {
    ASSERT_EQ(levels[i], RuleOut2(clocks[i], start)) << "clock " << clocks[i] - start;
  }
  // The run lengths in whole periods: 108 high, 107 low.
  std::vector<int> runs;
  for (size_t i = 1, run = 1; i < levels.size(); ++i, ++run) {
    if (levels[i] != levels[i - 1]) {
      runs.push_back(static_cast<int>(run));
      run = 0;
    }
  }
  ASSERT_GE(runs.size(), 10u);
  for (size_t i = 1; i + 1 < runs.size(); ++i) {
    EXPECT_EQ(runs[i], (levels[0] == (i % 2 == 0)) ? 108 : 107) << "run " << i;
  }

  // The read-back command C8h latches the status: bit 7 OUT2, bit 6 clear (the count is
  // loaded), bits 5-0 as programmed (36h: low then high byte, mode 3, binary). The latched count
  // is never read, so each later C8h latches a fresh status.
  for (int i = 0; i < static_cast<int>(2 * Period); ++i) {
    sim->Out(TimerControl, 0xC8);
    const uint64_t clock = sim->state().time.clocks;
    const uint8_t status = sim->In(Counter2);
    ASSERT_EQ(status & 0x3F, 0x36);
    ASSERT_EQ(status & 0x40, 0);
    ASSERT_EQ((status & 0x80) != 0, RuleOut2(clock - 1, start)) << "clock " << clock - start;
  }
}

TEST(SimulatedBoard, GateOffHoldsOut2High) {
  auto sim = FastBoard("silence");
  sim->Out(TimerControl, 0xB6);
  sim->Out(Counter2, 215);
  sim->Out(Counter2, 0);
  for (int i = 0; i < static_cast<int>(2 * Period); ++i) {
    sim->Out(TimerControl, 0xC8);
    const uint8_t status = sim->In(Counter2);
    ASSERT_NE(status & 0x80, 0);
    ASSERT_NE(status & 0x40, 0);  // written, but not counting
  }
}

// ---- The capture ----

struct CaptureRun {
  std::unique_ptr<pc::SimulatedBoard> sim;
  std::vector<double> instants;
  std::unique_ptr<RecordingBus> bus;
  InterfaceBoard board;
  size_t detection_accesses = 0;
};

// Detection and one capture on a simulated board whose port A counts its reads.
std::unique_ptr<CaptureRun> CaptureOnCountingBoard(uint8_t port_61_bits) {
  auto run = std::make_unique<CaptureRun>();
  run->sim = std::make_unique<pc::SimulatedBoard>(std::make_unique<CountingSource>(run->instants),
                                                  pc::BoardClock::Fast);
  run->sim->state().system_control.bits = port_61_bits;
  run->sim->state().pit.counter2.gate = (port_61_bits & 0x01) != 0;
  run->bus = std::make_unique<RecordingBus>(*run->sim);
  BusInUse in_use(run->bus.get());
  EXPECT_TRUE(DetectBoard(run->board));
  run->detection_accesses = run->bus->log.size();
  EXPECT_TRUE(CaptureSamples(run->board, run->board.TimerDivisor));
  return run;
}

TEST(Capture, ProgramsTheTimerAndKeepsTheOtherBitsOfPort61) {
  for (uint8_t bits : std::vector<uint8_t>{0x00, 0x02, 0x0C, 0x0E, 0x03}) {
    SCOPED_TRACE(static_cast<int>(bits));
    auto run = CaptureOnCountingBoard(bits);
    const std::vector<PortAccess>& log = run->bus->log;
    ASSERT_GE(log.size(), run->detection_accesses + 5);
    const std::vector<PortAccess> start(
        log.begin() + static_cast<long>(run->detection_accesses),
        log.begin() + static_cast<long>(run->detection_accesses) + 5);
    const uint8_t read_61 = start[3].value;
    EXPECT_EQ(read_61 & 0x0F, bits);  // the bits as they were; bit 5 is OUT2, bit 4 the refresh
    EXPECT_EQ(start,
              (std::vector<PortAccess>{Out(TimerControl, 0xB6), Out(Counter2, 0xD7),
                                       Out(Counter2, 0x00), In(SystemControl, read_61),
                                       Out(SystemControl, static_cast<uint8_t>(read_61 | 1))}));
    // The gate stays on, the speaker bit and the check bits as they were.
    EXPECT_EQ(run->sim->In(SystemControl) & 0x0F, bits | 0x01);
    EXPECT_TRUE(run->sim->state().pit.counter2.gate);
  }
}

TEST(Capture, OneSampleJustAfterEachFallingEdge) {
  auto run = CaptureOnCountingBoard(0x00);
  const std::vector<PortAccess>& log = run->bus->log;

  // The source numbers its reads: exactly 4096 reads of port A, stored in order, index 0 first.
  ASSERT_EQ(run->instants.size(), 4096u);
  for (int i = 0; i < 4096; ++i)
    ASSERT_EQ(run->board.MeterSamples[static_cast<size_t>(i)], i & 0xFF);

  // The period starts at the clock after the write that turned the gate on (the count was
  // written before it, with the gate still off).
  uint64_t start = 0;
  size_t at = run->detection_accesses;
  for (; at < log.size(); ++at) {
    if (log[at].write && log[at].port == SystemControl) {
      start = log[at].clock + 1;
      break;
    }
  }
  ASSERT_GT(start, 0u);
  ++at;

  // Each sample: F8h, status reads (C8h, read 42h) giving 0...0 1...1 0, then port A at once.
  uint64_t first_period = 0;
  for (int i = 0; i < 4096; ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    ASSERT_EQ(log[at++], Out(TimerControl, 0xF8));
    std::vector<bool> levels;
    while (log[at].write && log[at].port == TimerControl) {
      ASSERT_EQ(log[at].value, 0xC8);
      ASSERT_FALSE(log[at + 1].write);
      ASSERT_EQ(log[at + 1].port, Counter2);
      levels.push_back((log[at + 1].value & 0x80) != 0);
      at += 2;
    }
    ASSERT_GE(levels.size(), 2u);
    const auto first_high = std::find(levels.begin(), levels.end(), true);
    ASSERT_NE(first_high, levels.end());
    EXPECT_TRUE(std::all_of(levels.begin(), first_high, [](bool l) { return !l; }));
    EXPECT_TRUE(std::all_of(first_high, levels.end() - 1, [](bool l) { return l; }));
    EXPECT_FALSE(levels.back());
    const PortAccess& sample = log[at++];
    ASSERT_FALSE(sample.write);
    ASSERT_EQ(sample.port, PortA);

    // In time: within two status reads (4 clocks) after OUT2 fell, one period after the last.
    const uint64_t since_start = sample.clock - start;
    EXPECT_GE(since_start % Period, HighClocks);
    EXPECT_LT(since_start % Period, HighClocks + 4);
    if (i == 0) first_period = since_start / Period;
    EXPECT_EQ(since_start / Period, first_period + static_cast<uint64_t>(i));
    ASSERT_DOUBLE_EQ(run->instants[static_cast<size_t>(i)],
                     static_cast<double>(sample.clock) / pc::TimerInputClockHz);
  }
  EXPECT_EQ(at, log.size());
}

TEST(Capture, SameSamplesInEveryRun) {
  for (const char* signal : {"noise", "sine:1234.5:90", "demo", "sweep:100:2000:0.5"}) {
    SCOPED_TRACE(signal);
    std::vector<std::array<uint8_t, MeterSampleCount>> runs[2];
    for (auto& passes : runs) {
      auto sim = FastBoard(signal);
      BusInUse in_use(sim.get());
      InterfaceBoard board;
      ASSERT_TRUE(DetectBoard(board));
      for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(CaptureSamples(board, board.TimerDivisor));
        passes.push_back(board.MeterSamples);
      }
    }
    EXPECT_EQ(runs[0], runs[1]);
    // A changing signal gives a changing capture: the samples are really taken.
    EXPECT_NE(runs[0][0], runs[0][1]);
  }
}

// The samples that the meter captures on the simulated board, bit for bit, on every machine and
// however the board finds them: three passes of each signal, and the board's time after them
// (every access one step). Remake the digests only when the board's timing or the signals'
// formulas change on purpose: the failure message shows the new values.
TEST(Capture, PinnedSamplesOnTheSimulatedBoard) {
  const struct {
    const char* signal;
    uint64_t digest;
    uint64_t clocks;
  } cases[] = {
      {"sine:1000", 0xE88126B55BC1BD04ULL, 2641625},
      {"sine:440.5:127", 0x7D4C62D3D34462DBULL, 2641625},
      {"square:1387.5", 0xB51CCA5EEC096325ULL, 2641625},
      {"sweep:100:2000:0.5", 0x56BE96F02AE84BBFULL, 2641625},
      {"sweep:100:2000:3", 0x7A0AC442A005A38FULL, 2641625},
      {"demo", 0x7EB0765A6D5EA588ULL, 2641625},
      {"noise", 0x684C1B21F2B17D47ULL, 2641625},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    auto sim = FastBoard(c.signal);
    BusInUse in_use(sim.get());
    InterfaceBoard board;
    ASSERT_TRUE(DetectBoard(board));
    uint64_t digest = testing_support::DigestStart;
    for (int pass = 0; pass < 3; ++pass) {
      ASSERT_TRUE(CaptureSamples(board, board.TimerDivisor));
      digest =
          testing_support::Digest(board.MeterSamples.data(), board.MeterSamples.size(), digest);
    }
    const uint64_t clocks = sim->state().time.clocks;
    char got[64];
    std::snprintf(got, sizeof got, "{0x%016llXULL, %llu}", static_cast<unsigned long long>(digest),
                  static_cast<unsigned long long>(clocks));
    EXPECT_EQ(digest, c.digest) << got;
    EXPECT_EQ(clocks, c.clocks) << got;
  }
}

// A timer whose OUT2 follows the status reads: it changes level every `reads_per_level` status
// reads until `edges` falling edges have passed, then holds `stuck_high`.
struct StoppingTimer {
  int reads_per_level = 50;
  int edges = 0;
  bool stuck_high = true;
  int status_reads = 0;
  int status_reads_since_sample = 0;
  int samples = 0;

  bool Level() const {
    const int level_index = status_reads / reads_per_level;  // even: high, odd: low
    if (level_index >= 2 * edges) return stuck_high;
    return level_index % 2 == 0;
  }
};

struct StallCase {
  const char* name;
  StoppingTimer timer;
  int16_t stalled_sample;
  bool awaited_level;
  int status_reads_in_the_last_wait;
};

TEST(Capture, GivesUpWhenOut2StopsChanging) {
  const StallCase cases[] = {
      {"OUT2 always high", {50, 0, true}, 0, false, MaxStatusReadsPerLevel},
      {"OUT2 always low", {50, 0, false}, 0, true, MaxStatusReadsPerLevel},
      {"OUT2 stops high after 10 periods", {50, 10, true}, 10, false, MaxStatusReadsPerLevel},
      {"OUT2 stops low after 3 periods", {50, 3, false}, 3, true, MaxStatusReadsPerLevel},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    StoppingTimer timer = c.timer;
    FakeBus bus;
    int reads_since_port_a = 0;
    bus.read = [&](uint16_t port) -> uint8_t {
      if (port == Counter2) {
        const bool level = timer.Level();
        ++timer.status_reads;
        ++reads_since_port_a;
        return level ? 0x80 : 0x00;
      }
      if (port == PortA) {
        reads_since_port_a = 0;
        return static_cast<uint8_t>(100 + timer.samples++);
      }
      return 0xFF;
    };
    bus.log.reserve(1 << 20);
    BusInUse in_use(&bus);
    InterfaceBoard board;
    board.MeterSamples.fill(7);
    board.TimerDivisor = 215;
    EXPECT_FALSE(CaptureSamples(board, board.TimerDivisor));
    EXPECT_TRUE(board.Stall.Stalled);
    EXPECT_EQ(board.Stall.Sample, c.stalled_sample);
    EXPECT_EQ(board.Stall.AwaitedLevel, c.awaited_level);
    // The wait that gave up made exactly the bounded number of status reads (plus, when it
    // waited for the fall, the read that saw OUT2 high).
    const int expected_reads = c.status_reads_in_the_last_wait + (c.awaited_level ? 0 : 1);
    if (c.timer.edges == 0) {
      EXPECT_EQ(reads_since_port_a, expected_reads);
    }
    // The samples taken before the stall are kept; the rest are left as they were.
    for (int i = 0; i < MeterSampleCount; ++i) {
      const int expected = i < c.stalled_sample ? 100 + i : 7;
      ASSERT_EQ(board.MeterSamples[static_cast<size_t>(i)], expected) << "sample " << i;
    }
  }
}

}  // namespace
