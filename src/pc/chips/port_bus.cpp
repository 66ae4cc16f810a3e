// The machine's I/O bus: the board chosen by the configuration, or a test's bus, answers every
// port access of the programs.
#include "pc/chips/port_bus.h"

#include <string>

namespace pc {
namespace {

struct Bus {
  std::unique_ptr<PortBus> empty = MakeAbsentBoard();
  std::unique_ptr<PortBus> configured;  // what InstallBoard put there; lives to the end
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

void ResetPortBus() {
  Bus& bus = TheBus();
  bus.current = nullptr;
  bus.configured.reset();
}

void InstallBoard(std::unique_ptr<PortBus> board) {
  Bus& bus = TheBus();
  bus.configured = std::move(board);
  bus.current = bus.configured.get();
}

}  // namespace pc
