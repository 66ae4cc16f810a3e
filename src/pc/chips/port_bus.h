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
};

// One byte read from / written to `port` on the machine's bus.
uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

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
