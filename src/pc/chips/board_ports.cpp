// The real I/O ports of an x86 PC for OMBRAVEL_BOARD=ports: the timer's counter 2 and control
// register, the system control port and the board's 8255, and nothing else.
#include <cerrno>
#include <cstring>

#include "pc/chips/port_bus.h"

#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<sys/io.h>)
#include <sys/io.h>
#define OMBRAVEL_HAVE_PORT_IO 1
#endif

namespace pc {
namespace {

// The port ranges that the meter uses: first port and number of ports.
struct PortRange {
  uint16_t first;
  uint16_t count;
};
constexpr PortRange UsedPorts[] = {
    {0x42, 2},   // timer counter 2 and the timer's control register
    {0x61, 1},   // system control port B
    {0x260, 4},  // the board's 8255
};

bool IsUsedPort(uint16_t port) {
  for (const PortRange& range : UsedPorts) {
    if (port >= range.first && port < range.first + range.count) return true;
  }
  return false;
}

#ifdef OMBRAVEL_HAVE_PORT_IO

class PortsBoard final : public PortBus {
 public:
  ~PortsBoard() override {
    for (const PortRange& range : UsedPorts) ioperm(range.first, range.count, 0);
  }
  // Only the ports granted by ioperm are touched: any other access would fault.
  uint8_t In(uint16_t port) override { return IsUsedPort(port) ? inb(port) : FloatingBusValue; }
  void Out(uint16_t port, uint8_t value) override {
    if (IsUsedPort(port)) outb(value, port);
  }
};

#endif

}  // namespace

std::unique_ptr<PortBus> OpenPortsBoard(std::string& error) {
#ifdef OMBRAVEL_HAVE_PORT_IO
  for (const PortRange& range : UsedPorts) {
    if (ioperm(range.first, range.count, 1) != 0) {
      const int code = errno;
      for (const PortRange& granted : UsedPorts) ioperm(granted.first, granted.count, 0);
      error = std::string("ports: no access to the I/O ports (ioperm: ") + std::strerror(code) +
              "); the real ports need root (CAP_SYS_RAWIO) on an x86 PC";
      return nullptr;
    }
  }
  return std::make_unique<PortsBoard>();
#else
  (void)IsUsedPort;
  error = "ports: this machine has no x86 I/O ports";
  return nullptr;
#endif
}

}  // namespace pc
