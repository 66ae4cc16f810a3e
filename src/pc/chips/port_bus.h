// The I/O port bus of the stand-in PC: byte reads and writes of port numbers, answered by the
// board that the machine's configuration puts on the bus.
//
//   OMBRAVEL_BOARD=absent (default)  nothing answers: every port reads FFh, writes vanish
//   OMBRAVEL_BOARD=sim:SIGNAL        the simulated interface board with timer and port 61h
//                                    (board_sim.h), fed by a signal source (signal/signals.h)
//   OMBRAVEL_BOARD=ports             the real ports 42h, 43h, 61h and 260h-263h of an x86 PC
//   OMBRAVEL_CLOCK=real (default) | fast   whether the simulation keeps pace with real time
//
// The programs reach the hardware only through PortIn and PortOut. Until PlugBoard (or a test's
// UsePortBus) the bus is the empty one.
//
// Typical use (the meter's start):
//   pc::StartMachine(pc::ProgramKind::Meter, pc::StartBoard);
//   ... pc::PortOut(0x263, 0x90); uint8_t b = pc::PortIn(0x261); ...
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pc {

// What a read gives where nothing drives the data lines.
inline constexpr uint8_t FloatingBusValue = 0xFF;

// Something that answers port accesses. Each access is one byte; a port that the device does
// not decode reads FloatingBusValue and ignores writes.
class PortBus {
 public:
  virtual ~PortBus() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
  // Takes back the accesses that PortIn and PortOut took inline for this bus (InlineStatusRead);
  // called before another bus answers.
  virtual void TakeBackInlineAccesses() {}
};

// The timer's status read, taken inline. The meter's capture polls the status of the 8254's
// counter 2 some hundred times for each level of OUT2: a read-back command (C8h) written to the
// timer's control port (43h) latches the status, and a read of the counter's port (42h) gives it
// back. While the status stays the same and nothing else is due, the bus in use may let PortOut
// and PortIn take these two accesses themselves, as the bus would: each moves the time on by one
// step, the command latches `status` unless a latched status waits to be read, and the read
// gives the latched status and empties the latch. The time and the latch are one word, so that
// each access changes one word: `steps` is twice the time plus 1 while a latched status (which
// is `status`) waits. The bus hands them over here (`owner`, `limit`) and takes them back at its
// next own access, whenever its state is looked at, and before another bus answers.
struct InlineStatusRead {
  static constexpr uint16_t CommandPort = 0x43;
  static constexpr uint8_t Command = 0xC8;
  static constexpr uint16_t StatusPort = 0x42;

  PortBus* owner = nullptr;  // the bus whose time and latch these are; nullptr: none
  uint64_t steps = 0;        // twice the owner's time (in access steps), plus 1 while latched
  uint64_t limit = 0;        // the accesses are taken inline while steps < limit (an even word)
  uint64_t from = 0;         // `steps` when the bus handed them over
  uint8_t status = 0;        // what the command latches
};

namespace detail {
// The bus that answers now: the one that a test or InstallBoard chose, else the empty bus;
// never null. Kept in one pointer read inline by PortIn and PortOut, since the meter's capture
// makes about a million accesses a pass.
extern PortBus* answering_bus;
extern InlineStatusRead inline_status_read;
}  // namespace detail

// One byte read from / written to `port` on the machine's bus.
inline uint8_t PortIn(uint16_t port) {
  InlineStatusRead& quick = detail::inline_status_read;
  const uint64_t steps = quick.steps;
  if (port == InlineStatusRead::StatusPort && (steps & 1) != 0 && steps < quick.limit) {
    quick.steps = steps + 1;  // a step on, the latch emptied
    return quick.status;
  }
  return detail::answering_bus->In(port);
}
inline void PortOut(uint16_t port, uint8_t value) {
  InlineStatusRead& quick = detail::inline_status_read;
  const uint64_t steps = quick.steps;
  if (port == InlineStatusRead::CommandPort && value == InlineStatusRead::Command &&
      steps < quick.limit) {
    quick.steps = (steps | 1) + 2;  // a step on, the status latched (or still latched)
    return;
  }
  detail::answering_bus->Out(port, value);
}

// The bus that answers now (the empty bus when none was put there).
inline PortBus* AnsweringBus() {
  return detail::answering_bus;
}

// Puts `bus` on the machine (nullptr: the empty bus again) and returns the bus that was there
// (nullptr for the empty one). The caller keeps `bus` alive while it is in use; tests give a
// fresh board or a fake of their own.
PortBus* UsePortBus(PortBus* bus);

// The empty bus: every port reads FFh.
std::unique_ptr<PortBus> MakeAbsentBoard();

// The real I/O ports 42h, 43h, 61h and 260h-263h, reached with ioperm. Other ports read FFh and
// ignore writes. Without the right to use the ports (not root, no CAP_SYS_RAWIO, not an x86
// machine) returns nullptr with `error` set to one line.
std::unique_ptr<PortBus> OpenPortsBoard(std::string& error);

// Puts `board` on the bus for the rest of the program (until the machine's reset).
void InstallBoard(std::unique_ptr<PortBus> board);

// The board that `board` names (absent or empty, ports, sim:SIGNAL; in the board library), the
// simulation keeping pace with real time when `real_clock`; a simulated signal that ends calls
// `on_signal_end`. A board that cannot be made (an unknown word, a SIGNAL that does not parse, a
// source that cannot be opened, ports that cannot be reached) is nullptr with `error` set to one
// line. The machine's start-up reads the settings (StartBoard in pc/machine/machine.h).
std::unique_ptr<PortBus> MakeBoard(std::string_view board, bool real_clock, void (*on_signal_end)(),
                                   std::string& error);

// The empty bus again, the configured board gone (the machine's reset).
void ResetPortBus();

}  // namespace pc
