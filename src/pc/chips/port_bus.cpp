// The machine's I/O bus: the board chosen by the configuration, or a test's bus, answers every
// port access of the programs.
#include "pc/chips/port_bus.h"

#include <string>

#include "pc/chips/board_sim.h"
#include "pc/machine/machine.h"

namespace pc {
namespace {

struct Bus {
  std::unique_ptr<PortBus> empty = MakeAbsentBoard();
  std::unique_ptr<PortBus> configured;  // what StartBoard made; lives to the end
  PortBus* current = nullptr;           // nullptr: the empty bus
};

Bus& TheBus() {
  static Bus bus;
  return bus;
}

PortBus& Current() {
  Bus& bus = TheBus();
  return bus.current != nullptr ? *bus.current : *bus.empty;
}

constexpr std::string_view SimPrefix = "sim:";

}  // namespace

uint8_t PortIn(uint16_t port) {
  return Current().In(port);
}

void PortOut(uint16_t port, uint8_t value) {
  Current().Out(port, value);
}

PortBus* UsePortBus(PortBus* bus) {
  PortBus* before = TheBus().current;
  TheBus().current = bus;
  return before;
}

void StartBoard() {
  BoardClock clock = BoardClock::Real;
  const std::string clock_text = Setting("OMBRAVEL_CLOCK");
  if (clock_text == "fast") {
    clock = BoardClock::Fast;
  } else if (!clock_text.empty() && clock_text != "real") {
    ConfigurationError("OMBRAVEL_CLOCK", "unknown clock '" + clock_text + "' (use real or fast)");
  }

  const std::string board = Setting("OMBRAVEL_BOARD");
  std::string error;
  std::unique_ptr<PortBus> made;
  if (board.empty() || board == "absent") {
    made = MakeAbsentBoard();
  } else if (board == "ports") {
    made = OpenPortsBoard(error);
  } else if (board.compare(0, SimPrefix.size(), SimPrefix) == 0) {
    std::unique_ptr<SimulatedBoard> simulated =
        MakeSimulatedBoard(std::string_view(board).substr(SimPrefix.size()), clock, error);
    if (simulated) {
      simulated->OnSignalEnd(NoteSignalEnded);
    } else {
      error = "sim: " + error;
    }
    made = std::move(simulated);
  } else {
    error = "unknown board '" + board + "' (use sim:SIGNAL, absent or ports)";
  }
  if (!made) ConfigurationError("OMBRAVEL_BOARD", error);
  Bus& bus = TheBus();
  bus.configured = std::move(made);
  bus.current = bus.configured.get();
}

}  // namespace pc
