// The real I/O ports of an x86 PC for OMBRAVEL_BOARD=ports: the timer's counter 2 and control
// register, the system control port and the board's 8255, and nothing else.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

#ifdef OMBRAVEL_HAVE_PORT_IO
// Why the ports cannot be had, and what would help: the right is missing (root gives it,
// unless the process runs without CAP_SYS_RAWIO, as in most containers), or the kernel gives
// no program the ports at all.
std::string PortsRefusal(int code) {
  const std::string why = std::string("(ioperm: ") + std::strerror(code) + ")";
  if (code == EPERM && geteuid() != 0) {
    return "ports: the real I/O ports need root " + why +
           "; run as root, or measure a signal on the simulated board (--source)";
  }
  if (code == EPERM) {
    return "ports: this process may not reach the I/O ports although it runs as root " + why +
           "; it lacks CAP_SYS_RAWIO (a container?)";
  }
  if (code == ENOSYS) {
    return "ports: this kernel gives no program the I/O ports " + why +
           "; measure a signal on the simulated board (--source) instead";
  }
  return "ports: no access to the I/O ports " + why;
}
#endif

}  // namespace

std::unique_ptr<PortBus> OpenPortsBoard(std::string& error) {
#ifdef OMBRAVEL_HAVE_PORT_IO
  for (const PortRange& range : UsedPorts) {
    if (ioperm(range.first, range.count, 1) != 0) {
      const int code = errno;
      for (const PortRange& granted : UsedPorts) ioperm(granted.first, granted.count, 0);
      error = PortsRefusal(code);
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
