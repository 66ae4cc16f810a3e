// The empty bus of OMBRAVEL_BOARD=absent: no card answers, so every read sees the data lines
// pulled high (FFh) and every write goes nowhere.
#include "pc/chips/port_bus.h"

namespace pc {
namespace {

class AbsentBoard final : public PortBus {
 public:
  uint8_t In(uint16_t) override { return FloatingBusValue; }
  void Out(uint16_t, uint8_t) override {}
};

}  // namespace

std::unique_ptr<PortBus> MakeAbsentBoard() {
  return std::make_unique<AbsentBoard>();
}

}  // namespace pc
