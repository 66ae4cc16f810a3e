// The simulated interface board: the 8255 at 260h-263h, counter 2 of the 8254 and port 61h,
// on a virtual clock that each port access moves on by one step.
#include "pc/chips/board_sim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "pc/machine/ticks.h"

namespace pc {
namespace {

using Access = Pit8254::Access;

// Pacing with the real clock: the board looks at the machine's clock only at the virtual
// time at which its lead could first reach PacingLeadNs (real time only shrinks the lead), so
// about once a batch. Within PacingStepNs of the full lead it sleeps until its virtual time is
// due. The samples never depend on the pacing: they follow the virtual clock alone.
constexpr int64_t PacingStepNs = 1000000;
constexpr int64_t NsPerSecond = 1000000000;

// Virtual time in nanoseconds for a number of timer input clocks, rounded down (exact, without
// overflow, for any time that a run reaches).
int64_t NsOfClocks(uint64_t clocks) {
  return static_cast<int64_t>(clocks / TimerInputClockHz) * NsPerSecond +
         static_cast<int64_t>(clocks % TimerInputClockHz * NsPerSecond / TimerInputClockHz);
}

// Timer input clocks in `ns` nanoseconds (at most a few seconds), rounded down.
uint64_t ClocksOfNs(int64_t ns) {
  return static_cast<uint64_t>(ns) * TimerInputClockHz / NsPerSecond;
}

constexpr uint32_t PeriodOf(uint16_t reload) {
  return reload == 0 ? 65536u : reload;
}

bool IsPeriodic(uint8_t mode) {
  return mode == 2 || mode == 3;
}

// Whether counter 2 is in a running period at `now`, and how far into it.
bool Running(const Pit8254::Counter& c, uint64_t now, uint32_t& phase) {
  if (!IsPeriodic(c.setup.mode) || !c.count.written || !c.gate || now < c.count.start_clock) {
    return false;
  }
  // Within 2^32 clocks of the start (an hour) a 32-bit division gives the same remainder.
  const uint64_t since = now - c.count.start_clock;
  const uint32_t period = PeriodOf(c.count.reload);
  phase = since <= UINT32_MAX ? static_cast<uint32_t>(since) % period
                              : static_cast<uint32_t>(since % period);
  return true;
}

// Whether counter 2 runs at an instant and its phase then: found once for everything that
// the chip reports about that instant (a read-back latches status and count together).
struct PhaseNow {
  bool running = false;
  uint32_t phase = 0;
};

PhaseNow PhaseAt(const Pit8254::Counter& c, uint64_t now) {
  PhaseNow p;
  p.running = Running(c, now, p.phase);
  return p;
}

bool OutputIn(const Pit8254::Counter& c, PhaseNow p) {
  if (!p.running) return c.setup.mode != 0;
  const uint32_t period = PeriodOf(c.count.reload);
  if (c.setup.mode == 3) return p.phase < (period + 1) / 2;
  return p.phase != period - 1;
}

bool OutputAt(const Pit8254::Counter& c, uint64_t now) {
  return OutputIn(c, PhaseAt(c, now));
}

// The count as the chip shows it: in mode 3 it falls by 2 per clock through each half period,
// in mode 2 by 1 per clock.
uint16_t CountIn(const Pit8254::Counter& c, PhaseNow p) {
  if (!p.running) return c.count.reload;
  const uint32_t period = PeriodOf(c.count.reload);
  if (c.setup.mode == 2) return static_cast<uint16_t>(period - p.phase);
  const uint32_t high = (period + 1) / 2;
  const uint32_t in_half = p.phase < high ? p.phase : p.phase - high;
  return static_cast<uint16_t>((period & ~1u) - 2 * in_half);
}

uint16_t CountAt(const Pit8254::Counter& c, uint64_t now) {
  return CountIn(c, PhaseAt(c, now));
}

uint8_t StatusIn(const Pit8254::Counter& c, PhaseNow p) {
  uint8_t status = static_cast<uint8_t>(
      static_cast<uint8_t>(c.setup.access) << Pit8254::AccessShift |
      c.setup.mode << Pit8254::ModeShift | (c.setup.bcd ? Pit8254::BcdFlag : 0));
  if (OutputIn(c, p)) status |= Pit8254::StatusOutput;
  if (!p.running) status |= Pit8254::StatusNullCount;
  return status;
}

void LatchCount(Pit8254::Counter& c, PhaseNow p) {
  if (c.latch.count_latched) return;  // a latched count that was not read stays
  c.latch.count_latched = true;
  c.latch.count = CountIn(c, p);
  c.latch.high_byte_next = false;
}

// The status found at `now` holds until the first clock after it at which OUT can change (the
// counter's setup, count, start and gate staying as they are).
uint64_t StatusChangeAfter(const Pit8254::Counter& c, PhaseNow p, uint64_t now) {
  if (!p.running) {
    // A count loaded with the gate on starts its first period at start_clock; otherwise the
    // counter stands still.
    if (IsPeriodic(c.setup.mode) && c.count.written && c.gate && now < c.count.start_clock) {
      return c.count.start_clock;
    }
    return UINT64_MAX;
  }
  const uint32_t period = PeriodOf(c.count.reload);
  uint32_t edge = period;  // the phase at which OUT changes next
  if (c.setup.mode == 3) {
    const uint32_t high = (period + 1) / 2;
    if (p.phase < high) edge = high;
  } else if (p.phase < period - 1) {
    edge = period - 1;
  }
  return now + (edge - p.phase);
}

// A control word that selects counter 2 (the read-back command is the board's ReadBack).
void WriteControl(Pit8254& pit, uint8_t value, uint64_t now) {
  Pit8254::Counter& c = pit.counter2;
  const auto select = static_cast<uint8_t>(value & Pit8254::SelectMask);
  if (select != Pit8254::SelectCounter2) return;
  const auto access = static_cast<Access>((value & Pit8254::AccessMask) >> Pit8254::AccessShift);
  if (access == Access::Latch) {
    LatchCount(c, PhaseAt(c, now));
    return;
  }
  auto mode = static_cast<uint8_t>((value & Pit8254::ModeMask) >> Pit8254::ModeShift);
  if (mode > 5) mode = static_cast<uint8_t>(mode - 4);  // 6 and 7 are 2 and 3
  c.setup = {access, mode, (value & Pit8254::BcdFlag) != 0};
  c.count.written = false;
  c.count.high_byte_next = false;
  c.latch = {};
  c.read_high_byte_next = false;
}

void LoadCount(Pit8254::Counter& c, uint16_t reload, uint64_t now) {
  c.count.reload = reload;
  c.count.written = true;
  c.count.start_clock = now + 1;
}

void WriteCount(Pit8254::Counter& c, uint8_t value, uint64_t now) {
  switch (c.setup.access) {
    case Access::LowByte:
      LoadCount(c, value, now);
      return;
    case Access::HighByte:
      LoadCount(c, static_cast<uint16_t>(value << 8), now);
      return;
    case Access::LowThenHigh:
      if (!c.count.high_byte_next) {
        c.count.low_byte = value;
        c.count.high_byte_next = true;
        return;
      }
      c.count.high_byte_next = false;
      LoadCount(c, static_cast<uint16_t>(value << 8 | c.count.low_byte), now);
      return;
    case Access::Latch:
      return;
  }
}

uint8_t ByteOf(uint16_t word, bool high) {
  return static_cast<uint8_t>(high ? word >> 8 : word & 0xFF);
}

// Reads one byte of a count in the counter's access mode; `high_next` follows LowThenHigh.
// Returns whether the count has been read completely.
bool ReadCountByte(Access access, uint16_t count, bool& high_next, uint8_t& out) {
  switch (access) {
    case Access::HighByte:
      out = ByteOf(count, true);
      return true;
    case Access::LowThenHigh:
      out = ByteOf(count, high_next);
      high_next = !high_next;
      return !high_next;
    case Access::LowByte:
    case Access::Latch:
      out = ByteOf(count, false);
      return true;
  }
  return true;
}

uint8_t ReadCounter(Pit8254::Counter& c, uint64_t now) {
  uint8_t out = 0;
  if (c.latch.status_latched) {
    c.latch.status_latched = false;
    return c.latch.status;
  }
  if (c.latch.count_latched) {
    if (ReadCountByte(c.setup.access, c.latch.count, c.latch.high_byte_next, out)) {
      c.latch.count_latched = false;
    }
    return out;
  }
  ReadCountByte(c.setup.access, CountAt(c, now), c.read_high_byte_next, out);
  return out;
}

uint8_t ReadPpi(const Ppi8255& ppi, uint16_t port, signals::SignalSource& source, double seconds) {
  switch (port) {
    case Ppi8255::PortA:
      return (ppi.control & Ppi8255::PortAInput) ? source.SampleAt(seconds) : ppi.latch.a;
    case Ppi8255::PortB:
      return (ppi.control & Ppi8255::PortBInput) ? FloatingBusValue : ppi.latch.b;
    case Ppi8255::PortC: {
      // Each half of port C gives its latch as an output and the undriven lines as an input.
      const uint8_t upper = (ppi.control & Ppi8255::PortCUpperInput) ? 0xF0 : (ppi.latch.c & 0xF0);
      const uint8_t lower = (ppi.control & Ppi8255::PortCLowerInput) ? 0x0F : (ppi.latch.c & 0x0F);
      return static_cast<uint8_t>(upper | lower);
    }
    default:
      return FloatingBusValue;  // the control register cannot be read
  }
}

void WritePpi(Ppi8255& ppi, uint16_t port, uint8_t value) {
  switch (port) {
    case Ppi8255::PortA:
      ppi.latch.a = value;
      return;
    case Ppi8255::PortB:
      ppi.latch.b = value;
      return;
    case Ppi8255::PortC:
      ppi.latch.c = value;
      return;
    case Ppi8255::ControlPort:
      if (value & Ppi8255::ModeWord) {
        ppi.control = value;
        ppi.latch = {};
      } else {
        const auto bit = static_cast<uint8_t>(1u << ((value & Ppi8255::BitSetResetBitMask) >> 1));
        ppi.latch.c = (value & Ppi8255::BitSetResetSet) ? static_cast<uint8_t>(ppi.latch.c | bit)
                                                        : static_cast<uint8_t>(ppi.latch.c & ~bit);
      }
      return;
    default:
      return;
  }
}

bool IsPpiPort(uint16_t port) {
  return port >= Ppi8255::PortA && port <= Ppi8255::ControlPort;
}

void KeepPace(SimulatedBoardState::Pacing& pacing, uint64_t clocks) {
  const int64_t now = MonotonicNs();
  const uint64_t batch = ClocksOfNs(PacingLeadNs);
  if (!pacing.anchored) {
    pacing.anchored = true;
    pacing.anchor_ns = now;
    pacing.anchor_clocks = clocks;
    pacing.next_check_clocks = clocks + batch;
    return;
  }
  const int64_t due = pacing.anchor_ns + NsOfClocks(clocks - pacing.anchor_clocks);
  const int64_t lead = due - now;
  if (lead > PacingLeadNs - PacingStepNs) {
    SleepUntilNs(due);
    pacing.next_check_clocks = clocks + batch;
  } else if (lead < -PacingMaxLagNs) {
    pacing.anchor_ns = now;
    pacing.anchor_clocks = clocks;
    pacing.next_check_clocks = clocks + batch;
  } else {
    pacing.next_check_clocks = clocks + ClocksOfNs(std::max(PacingStepNs, PacingLeadNs - lead));
  }
}

}  // namespace

SimulatedBoard::SimulatedBoard(std::unique_ptr<signals::SignalSource> source, BoardClock clock)
    : source_(std::move(source)) {
  state_.pacing.clock = clock;
  end_pending_ = source_->EndPending();
  TakeEnd();
}

// The source's end in timer input clocks, once it is known (a stream's when it comes).
void SimulatedBoard::TakeEnd() {
  const long double end_clocks = std::ceil(static_cast<long double>(source_->EndSeconds()) *
                                           static_cast<long double>(TimerInputClockHz));
  if (end_clocks < static_cast<long double>(UINT64_MAX))
    end_clock_ = static_cast<uint64_t>(end_clocks);
  FindNextEvent();
}

SimulatedBoard::~SimulatedBoard() {
  Settle();
}

void SimulatedBoard::OnSignalEnd(void (*on_end)()) {
  Settle();
  on_end_ = on_end;
  FindNextEvent();
}

bool SimulatedBoard::Output2() const {
  const SimulatedBoardState& now = state();
  return OutputAt(now.pit.counter2, now.time.clocks);
}

double SimulatedBoard::Seconds() const {
  return static_cast<double>(state().time.clocks) / TimerInputClockHz;
}

void SimulatedBoard::Settle() {
  InlineStatusRead& quick = detail::inline_status_read;
  if (quick.owner != this) return;
  Pit8254::Counter::Latch& latch = state_.pit.counter2.latch;
  state_.time.clocks = quick.steps >> 1;
  latch.status_latched = (quick.steps & 1) != 0;
  // Every inline access but the read of a status that waited at the hand-over latched it.
  if (quick.steps != quick.from) latch.status = quick.status;
  quick = {};
}

void SimulatedBoard::HandOver() {
  const Pit8254::Counter& c = state_.pit.counter2;
  const uint64_t now = state_.time.clocks;
  // The command latches the count too, unless a latched count waits (as in the capture, which
  // never reads it); the accesses stop before the next event.
  if (AnsweringBus() != this || !c.latch.count_latched || next_event_clock_ <= now + 1) return;
  const uint8_t status = Counter2Status();
  // A status latched before a change waits to be read here first.
  if (c.latch.status_latched && c.latch.status != status) return;
  // (Twice the time fits a word: a run reaches nowhere near 2^63 clocks, some 245,000 years.)
  const uint64_t until =
      std::min({status_span_.from + status_span_.length, next_event_clock_ - 1, UINT64_MAX / 2});
  if (until <= now) return;
  const uint64_t steps = 2 * now + (c.latch.status_latched ? 1 : 0);
  detail::inline_status_read = {this, steps, 2 * until, steps, status};
}

// What an access has to do beyond the chips: report the source's end, keep pace.
void SimulatedBoard::TakeEvents() {
  const uint64_t now = state_.time.clocks;
  if (now >= end_clock_ && on_end_ != nullptr) {
    void (*on_end)() = on_end_;
    on_end_ = nullptr;
    on_end();
  }
  SimulatedBoardState::Pacing& pacing = state_.pacing;
  if (pacing.clock == BoardClock::Real && (!pacing.anchored || now >= pacing.next_check_clocks)) {
    KeepPace(pacing, now);
  }
  FindNextEvent();
}

void SimulatedBoard::FindNextEvent() {
  uint64_t next = on_end_ != nullptr ? end_clock_ : UINT64_MAX;
  const SimulatedBoardState::Pacing& pacing = state_.pacing;
  if (pacing.clock == BoardClock::Real) {
    next = std::min(next, pacing.anchored ? pacing.next_check_clocks : 0);
  }
  next_event_clock_ = next;
}

uint8_t SimulatedBoard::Counter2Status() {
  const Pit8254::Counter& c = state_.pit.counter2;
  const uint64_t now = state_.time.clocks;
  StatusSpan& span = status_span_;
  if (now - span.from < span.length && c.count.start_clock == span.start_clock &&
      c.count.reload == span.reload && c.gate == span.gate && c.count.written == span.written &&
      c.setup == span.setup) {
    return span.status;
  }
  const PhaseNow p = PhaseAt(c, now);
  span.from = now;
  span.length = StatusChangeAfter(c, p, now) - now;
  span.start_clock = c.count.start_clock;
  span.setup = c.setup;
  span.reload = c.count.reload;
  span.written = c.count.written;
  span.gate = c.gate;
  span.status = StatusIn(c, p);
  return span.status;
}

void SimulatedBoard::ReadBack(uint8_t command) {
  Pit8254::Counter& c = state_.pit.counter2;
  if ((command & Pit8254::ReadBackCounter2) == 0) return;
  // A latched status or count that was not read yet stays.
  if ((command & Pit8254::ReadBackKeepStatus) == 0 && !c.latch.status_latched) {
    c.latch.status_latched = true;
    c.latch.status = Counter2Status();
  }
  if ((command & Pit8254::ReadBackKeepCount) == 0 && !c.latch.count_latched) {
    LatchCount(c, PhaseAt(c, state_.time.clocks));
  }
}

uint8_t SimulatedBoard::In(uint16_t port) {
  Settle();
  const uint64_t now = state_.time.clocks;
  uint8_t value = FloatingBusValue;
  if (port == Pit8254::Counter2Port) {
    value = ReadCounter(state_.pit.counter2, now);
  } else if (IsPpiPort(port)) {
    value = ReadPpi(state_.ppi, port, *source_, Seconds());
    if (end_pending_ && !source_->EndPending()) {
      end_pending_ = false;
      TakeEnd();
    }
  } else if (port == SystemControlPort::Port) {
    value = state_.system_control.bits;
    if (Counter2Status() & Pit8254::StatusOutput) value |= SystemControlPort::Timer2Output;
    if ((now / SystemControlPort::RefreshClocks) & 1) value |= SystemControlPort::RefreshToggle;
  }
  Advance();
  HandOver();
  return value;
}

void SimulatedBoard::Out(uint16_t port, uint8_t value) {
  Settle();
  const uint64_t now = state_.time.clocks;
  if (port == Pit8254::ControlPort) {
    if ((value & Pit8254::SelectMask) == Pit8254::SelectReadBack) {
      ReadBack(value);
    } else {
      WriteControl(state_.pit, value, now);
    }
  } else if (IsPpiPort(port)) {
    WritePpi(state_.ppi, port, value);
  } else if (port == Pit8254::Counter2Port) {
    WriteCount(state_.pit.counter2, value, now);
  } else if (port == SystemControlPort::Port) {
    Pit8254::Counter& counter = state_.pit.counter2;
    const bool gate = (value & SystemControlPort::Timer2Gate) != 0;
    if (gate && !counter.gate) counter.count.start_clock = now + 1;  // a rising gate restarts
    counter.gate = gate;
    state_.system_control.bits = static_cast<uint8_t>(value & SystemControlPort::WritableBits);
  }
  Advance();
  HandOver();
}

void SetSignalWaitCheck(bool (*check)()) {
  signals::SetStreamWaitCheck(check);
}

std::unique_ptr<SimulatedBoard> MakeSimulatedBoard(std::string_view signal, BoardClock clock,
                                                   std::string& error) {
  std::optional<signals::ParsedSignal> parsed = signals::ParseSignal(signal, error);
  if (!parsed) return nullptr;
  const std::string note = signals::AliasNote(*parsed, SourceSampleRateHz);
  if (!note.empty()) std::fprintf(stderr, "OMBRAVEL_BOARD: %s\n", note.c_str());
  std::unique_ptr<signals::SignalSource> source =
      signals::MakeSource(*parsed, SourceSampleRateHz, /*loop=*/false, error);
  if (!source) return nullptr;
  return std::make_unique<SimulatedBoard>(std::move(source), clock);
}

}  // namespace pc
