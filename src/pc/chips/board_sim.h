// The simulated interface board of OMBRAVEL_BOARD=sim:SIGNAL, with the parts of the PC that the
// meter's sampling uses:
//
//   260h-263h  an 8255 PPI: port A input gives the signal's sample at the instant of the read,
//              output ports give back their latches, the control register takes mode words
//              and port C bit set/reset words
//   42h, 43h   counter 2 of an 8254 timer, clocked at 1,193,182 Hz, with the read-back command
//   61h        the system control port: bit 0 gates counter 2, bits 0-3 read back as written,
//              bit 4 flips with the memory refresh, bit 5 shows OUT2
//   elsewhere  FFh, writes ignored
//
// Time is virtual and counted in timer input clocks: every port access takes PortAccessClocks,
// and nothing else moves the clock, so the same accesses give the same samples in every run.
// With BoardClock::Real the board also keeps virtual time from running ahead of real time, so a
// pass of the meter lasts about as long as on the PC: it runs a batch of up to PacingLeadNs of
// virtual time ahead, then sleeps on the machine's clock (pc/machine/ticks.h) until its virtual
// time is due, one wake-up a batch; BoardClock::Fast never waits.
//
// Typical use (a test):
//   std::string error;
//   auto board = pc::MakeSimulatedBoard("sine:1000", pc::BoardClock::Fast, error);
//   pc::UsePortBus(board.get());
//   ... board->state().ppi.latch.b ...
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pc/chips/port_bus.h"
#include "signal/signals.h"

namespace pc {

// The timer's input clock in hertz.
inline constexpr uint32_t TimerInputClockHz = 1193182;
// Virtual time that one port access takes, in timer input clocks (about 0.84 µs, an ISA bus
// cycle of the PC AT).
inline constexpr uint64_t PortAccessClocks = 1;
// The rate at which the meter reads port A (counter 2 at divisor 215, about 5549.68 Hz). The
// signal source is made for this rate: it sets the resampling of file and capture sources and
// the sample steps of noise.
inline constexpr double SourceSampleRateHz = TimerInputClockHz / 215.0;

enum class BoardClock { Real, Fast };

// The real-clock pacing: how far virtual time may run ahead of real time before the board
// sleeps until it is due. A batch is one wake-up of the process (some 20 to 60 µs of CPU on a
// virtual machine), so it is long; it stays well inside the capture source's reserve of input
// (100 ms), so that a live signal is read after it came in. A lag of more than PacingMaxLagNs
// (the program was stopped or starved) is forgotten, so that the board does not race afterwards.
inline constexpr int64_t PacingLeadNs = 50000000;
inline constexpr int64_t PacingMaxLagNs = 100000000;

// The board's 8255 programmable peripheral interface.
struct Ppi8255 {
  static constexpr uint16_t PortA = 0x260;
  static constexpr uint16_t PortB = 0x261;
  static constexpr uint16_t PortC = 0x262;
  static constexpr uint16_t ControlPort = 0x263;

  // Control word: bit 7 set is a mode word, clear a bit set/reset word for port C.
  static constexpr uint8_t ModeWord = 0x80;
  static constexpr uint8_t PortAInput = 0x10;          // mode word: port A is an input
  static constexpr uint8_t PortCUpperInput = 0x08;     // mode word: port C bits 4-7 are inputs
  static constexpr uint8_t PortBInput = 0x02;          // mode word: port B is an input
  static constexpr uint8_t PortCLowerInput = 0x01;     // mode word: port C bits 0-3 are inputs
  static constexpr uint8_t BitSetResetBitMask = 0x0E;  // bit set/reset: which bit, times 2
  static constexpr uint8_t BitSetResetSet = 0x01;      // bit set/reset: 1 sets, 0 clears
  // The control register after a reset: mode 0, every port an input.
  static constexpr uint8_t ResetControl = 0x9B;

  uint8_t control = ResetControl;  // the last mode word
  struct Latches {
    uint8_t a = 0;  // output latches; a mode word clears all three
    uint8_t b = 0;
    uint8_t c = 0;
  } latch;
};

// Counter 2 of the 8254 programmable interval timer (the other two counters are not wired to
// anything that the stand-in uses).
struct Pit8254 {
  static constexpr uint16_t Counter2Port = 0x42;
  static constexpr uint16_t ControlPort = 0x43;

  // Control word: bits 7-6 select the counter (11: read-back command), bits 5-4 the access
  // (00: counter latch command), bits 3-1 the mode, bit 0 BCD counting.
  static constexpr uint8_t SelectMask = 0xC0;
  static constexpr uint8_t SelectCounter2 = 0x80;
  static constexpr uint8_t SelectReadBack = 0xC0;
  static constexpr uint8_t AccessMask = 0x30;
  static constexpr int AccessShift = 4;
  static constexpr uint8_t ModeMask = 0x0E;
  static constexpr int ModeShift = 1;
  static constexpr uint8_t BcdFlag = 0x01;
  // Read-back command: bits 5 and 4 are active low (0 latches the count / the status), bits 3-1
  // select counters 2, 1 and 0.
  static constexpr uint8_t ReadBackKeepCount = 0x20;
  static constexpr uint8_t ReadBackKeepStatus = 0x10;
  static constexpr uint8_t ReadBackCounter2 = 0x08;
  // Status byte: bit 7 the level of OUT, bit 6 a count written but not yet loaded, bits 5-0 as
  // in the control word.
  static constexpr uint8_t StatusOutput = 0x80;
  static constexpr uint8_t StatusNullCount = 0x40;
  static constexpr uint8_t StatusSetupMask = 0x3F;

  enum class Access : uint8_t { Latch = 0, LowByte = 1, HighByte = 2, LowThenHigh = 3 };

  // Counter 2 is modelled in modes 2 (rate generator) and 3 (square wave): OUT is high until a
  // count is loaded with the gate on; then each period of N clocks (N the count, 0 standing for
  // 65536) starts at `start_clock + k N`. In mode 3 OUT is high for the first (N + 1) / 2 clocks
  // of a period and low for the rest (N = 215: 108 high, 107 low); in mode 2 it is low for the
  // last clock of each. The gate off stops the counting and holds OUT high; the gate on again,
  // or a new count, restarts the period at the next clock. In the other modes OUT keeps its
  // level after the control word (low in mode 0, high otherwise) and the count stands still.
  struct Counter {
    struct Setup {
      Access access = Access::LowThenHigh;
      uint8_t mode = 3;
      bool bcd = false;
      bool operator==(const Setup&) const = default;
    } setup;
    struct Count {
      uint16_t reload = 0;          // the count register; 0 stands for 65536
      uint8_t low_byte = 0;         // the low byte of a count whose high byte is awaited
      bool high_byte_next = false;  // LowThenHigh: the next write is the high byte
      bool written = false;         // a count has been written since the control word
      uint64_t start_clock = 0;     // the clock at which the running period began
    } count;
    struct Latch {
      bool status_latched = false;  // a latched status is read first, then a latched count
      uint8_t status = 0;
      bool count_latched = false;
      uint16_t count = 0;
      bool high_byte_next = false;
    } latch;
    bool read_high_byte_next = false;  // LowThenHigh reads of the live count
    bool gate = false;                 // port 61h bit 0
  } counter2;
};

// Port 61h of the PC AT, system control port B.
struct SystemControlPort {
  static constexpr uint16_t Port = 0x61;
  static constexpr uint8_t Timer2Gate = 0x01;       // counter 2 counts while set
  static constexpr uint8_t SpeakerData = 0x02;      // the speaker follows OUT2 while set
  static constexpr uint8_t ParityCheckOff = 0x04;   // RAM parity errors are not reported
  static constexpr uint8_t ChannelCheckOff = 0x08;  // I/O channel errors are not reported
  static constexpr uint8_t WritableBits = 0x0F;
  static constexpr uint8_t RefreshToggle = 0x10;  // read only: flips at every memory refresh
  static constexpr uint8_t Timer2Output = 0x20;   // read only: the level of OUT2
  // A memory refresh every 18 timer input clocks (about 15.1 µs, counter 1 as the BIOS sets it).
  static constexpr uint64_t RefreshClocks = 18;

  uint8_t bits = 0;  // bits 0-3 as last written
};

struct SimulatedBoardState {
  Ppi8255 ppi;
  Pit8254 pit;
  SystemControlPort system_control;
  struct Time {
    uint64_t clocks = 0;  // virtual time in timer input clocks; the next access happens now
  } time;
  struct Pacing {
    BoardClock clock = BoardClock::Real;
    bool anchored = false;  // the first access sets the anchor
    int64_t anchor_ns = 0;  // the machine's clock (MonotonicNs) at anchor_clocks
    uint64_t anchor_clocks = 0;
    uint64_t next_check_clocks = 0;  // when the board looks at the real time again
  } pacing;
};

class SimulatedBoard final : public PortBus {
 public:
  // `source` gives the level at port A; it must not be null.
  SimulatedBoard(std::unique_ptr<signals::SignalSource> source, BoardClock clock);
  ~SimulatedBoard() override;
  SimulatedBoard(const SimulatedBoard&) = delete;
  SimulatedBoard& operator=(const SimulatedBoard&) = delete;

  // Each access happens at the current virtual time and then advances it by PortAccessClocks.
  // While the board answers on the machine's bus, PortIn and PortOut take most of the status
  // reads of counter 2 inline (InlineStatusRead in port_bus.h), with the same effect.
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  void TakeBackInlineAccesses() override { Settle(); }

  // The chips, the time and the pacing, to look at or to set between accesses; a change made
  // through the reference that a call returns takes effect at the next access.
  SimulatedBoardState& state() {
    Settle();
    next_event_clock_ = 0;  // what is set here is looked at by the next access
    return state_;
  }
  const SimulatedBoardState& state() const {
    // Only where the current time and latch are kept changes, not what they are.
    const_cast<SimulatedBoard*>(this)->Settle();
    return state_;
  }
  // The level of OUT2 at the current virtual time.
  bool Output2() const;
  // The current virtual time in seconds.
  double Seconds() const;
  // `on_end` is called once, at the first access at or after the moment at which the source ends
  // (a sound file played once, SignalSource::EndSeconds; a stream's end once a read of port A
  // has found it); never for a source that does not end.
  void OnSignalEnd(void (*on_end)());

 private:
  // The status of counter 2 as found at one instant, and the first clock at which it can change
  // while the counter's setup, count, start and gate stay as they were then: the capture latches
  // it some hundred times a level, and finds it here without a division.
  struct StatusSpan {
    uint64_t from = 0;    // the status holds for the clocks from `from` on,
    uint64_t length = 0;  // this many of them
    uint64_t start_clock = 0;
    Pit8254::Counter::Setup setup;
    uint16_t reload = 0;
    bool written = false;
    bool gate = false;
    uint8_t status = 0;
  };

  void Advance() {
    state_.time.clocks += PortAccessClocks;
    if (state_.time.clocks >= next_event_clock_) TakeEvents();
  }
  // Takes back the time and the status latch from the inline status read, if they are there.
  void Settle();
  // Hands them over when the board answers on the bus and the next status reads change nothing
  // but the time and the latch.
  void HandOver();
  void TakeEvents();
  void FindNextEvent();
  // The status byte of counter 2 at the current virtual time, as a read-back latches it.
  uint8_t Counter2Status();
  void ReadBack(uint8_t command);
  void TakeEnd();
  std::unique_ptr<signals::SignalSource> source_;
  bool end_pending_ = false;  // the source is a stream whose end has not come yet
  SimulatedBoardState state_;
  uint64_t end_clock_ = UINT64_MAX;  // the source's end in timer input clocks
  void (*on_end_)() = nullptr;
  // The first clock at which an access has more to do than the chips' work: the source's end
  // to report, or the real time to look at. 0: at the next access.
  uint64_t next_event_clock_ = 0;
  StatusSpan status_span_;
};

// The check that ends a wait of the board's signal for a stream's data (SetStreamWaitCheck of
// the signal library): the program acts on what ended it (a Ctrl-Break).
void SetSignalWaitCheck(bool (*check)());

// The board for a SIGNAL text (what follows "sim:"); nullptr with `error` set to one line when
// the text does not parse or the source cannot be opened.
std::unique_ptr<SimulatedBoard> MakeSimulatedBoard(std::string_view signal, BoardClock clock,
                                                   std::string& error);

}  // namespace pc
