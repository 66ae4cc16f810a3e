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

// The bus that answers now: the one a test or InstallBoard chose, else the empty one. Kept in
// one pointer, since the meter's capture makes about a million accesses a pass.
PortBus* answering = nullptr;

PortBus& Current() {
  if (answering == nullptr) answering = TheBus().empty.get();
  return *answering;
}

void Choose(Bus& bus) {
  answering = bus.current != nullptr ? bus.current : bus.empty.get();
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
  Choose(TheBus());
  return before;
}

void ResetPortBus() {
  Bus& bus = TheBus();
  bus.current = nullptr;
  bus.configured.reset();
  Choose(bus);
}

void InstallBoard(std::unique_ptr<PortBus> board) {
  Bus& bus = TheBus();
  bus.configured = std::move(board);
  bus.current = bus.configured.get();
  Choose(bus);
}

}  // namespace pc
