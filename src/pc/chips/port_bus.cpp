// The machine's I/O bus: the board chosen by the configuration, or a test's bus, answers every
// port access of the programs.
#include "pc/chips/port_bus.h"

#include <string>

namespace pc {
namespace {

// What answers while no board is on the bus: nothing, as on the absent board.
class EmptyBus final : public PortBus {
 public:
  uint8_t In(uint16_t) override { return FloatingBusValue; }
  void Out(uint16_t, uint8_t) override {}
};

// Made before any code runs, so that an access at any time finds a bus.
constinit EmptyBus empty_bus;

struct Bus {
  std::unique_ptr<PortBus> configured;  // what InstallBoard put there; lives to the end
  PortBus* current = nullptr;           // nullptr: the empty bus
};

Bus& TheBus() {
  static Bus bus;
  return bus;
}

void Choose(const Bus& bus) {
  PortBus* const owner = detail::inline_status_read.owner;
  if (owner != nullptr) owner->TakeBackInlineAccesses();
  detail::answering_bus = bus.current != nullptr ? bus.current : &empty_bus;
}

}  // namespace

namespace detail {
constinit PortBus* answering_bus = &empty_bus;
constinit InlineStatusRead inline_status_read;
}  // namespace detail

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
