// Whether a display server answers, found without SDL: a connection to its socket.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/backends/display_probe.h"

namespace pc {
namespace {

// How long a display elsewhere may take to accept the connection.
constexpr int RemoteConnectMs = 3000;

// An unset variable and an empty one both come back as an empty string, so callers test only
// empty().
std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Connects `fd` to `address`, waiting at most RemoteConnectMs; closes `fd`.
bool ConnectAndClose(int fd, const sockaddr* address, socklen_t length) {
  // A socket() call that failed arrives here as -1 and counts as no answer, so callers pass its
  // result on unchecked.
  if (fd < 0) return false;
  bool connected = connect(fd, address, length) == 0;
  // The callers' sockets are non-blocking, so a connection that takes time reports EINPROGRESS
  // instead of holding the program.
  if (!connected && errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // The socket also becomes ready when the attempt fails, so SO_ERROR has to tell a connection
    // from a refusal; a timeout makes poll return 0 and counts as no answer.
    connected = poll(&waiting, 1, RemoteConnectMs) == 1 &&
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  close(fd);
  return connected;
}

// A local socket at `path`; `abstract` names Linux's abstract socket of that name instead.
bool LocalSocketAnswers(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a zero byte, which the zeroed structure already holds; the name
  // is copied in after it.
  const size_t offset = abstract ? 1 : 0;
  if (path.empty() || path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // An abstract name is delimited by this length alone, so it must not count a terminator, while a
  // file path counts its own. On Linux, "/tmp/.X11-unix/X0" (17 characters) gives 2 + 1 + 17 = 20
  // as an abstract name and 2 + 17 + 1 = 20 as a file.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                             path.size() + (abstract ? 0 : 1));
  return ConnectAndClose(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0),
                         reinterpret_cast<const sockaddr*>(&address), length);
}

bool TcpAnswers(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool answered = false;
  // The addresses are tried in turn until one accepts, and the wait of RemoteConnectMs applies to
  // each of them separately.
  for (const addrinfo* a = found; a != nullptr && !answered; a = a->ai_next) {
    answered = ConnectAndClose(
        socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol),
        a->ai_addr, a->ai_addrlen);
  }
  freeaddrinfo(found);
  return answered;
}

// DISPLAY is [protocol/][host]:number[.screen]; a host that is a path names the socket itself.
bool XServerAnswers(const std::string& display) {
  // The last colon is the separator, so a host that itself contains colons stays whole.
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = display.substr(0, colon);
  const std::string rest = display.substr(colon + 1);
  // Without a screen part this is npos, and the substr below then takes all of the rest.
  // "localhost:10.0" gives the number "10" and so port 6010.
  const size_t digits = rest.find_first_not_of("0123456789");
  const std::string number = rest.substr(0, digits);
  // Five digits at most keep the atoi below within the range of int.
  if (number.empty() || number.size() > 5) return false;
  // The whole of DISPLAY is the socket's path here, the colon and number included.
  if (!host.empty() && host.front() == '/') return LocalSocketAnswers(display, false);
  const size_t slash = host.find('/');
  std::string protocol;
  if (slash != std::string::npos) {
    protocol = host.substr(0, slash);
    host = host.substr(slash + 1);
  }
  if (host.empty() || host == "unix" || protocol == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + number;
    // The server may listen on either kind of socket, so one that accepts is enough.
    return LocalSocketAnswers(path, true) || LocalSocketAnswers(path, false);
  }
  return TcpAnswers(host, 6000 + std::atoi(number.c_str()));
}

bool WaylandAnswers(const std::string& name) {
  // An absolute name is used as it stands; any other is looked up in XDG_RUNTIME_DIR and gets no
  // answer when that is unset.
  if (!name.empty() && name.front() == '/') return LocalSocketAnswers(name, false);
  const std::string runtime = Setting("XDG_RUNTIME_DIR");
  return !runtime.empty() && LocalSocketAnswers(runtime + "/" + name, false);
}

// Whether SDL_VIDEODRIVER (a driver, or a list of them) names only SDL's drivers that draw into
// memory; `first` is set to the first one named.
bool OnlyMemoryDrivers(const std::string& drivers, std::string& first) {
  size_t at = 0;
  bool only = true;
  // With <= an empty entry after a trailing comma is still looked at: "dummy," yields "dummy" and
  // "", and the empty one makes the answer false. After the last entry, at is size + 1 and the
  // loop ends.
  while (at <= drivers.size()) {
    const size_t comma = std::min(drivers.find(',', at), drivers.size());
    const std::string driver = drivers.substr(at, comma - at);
    if (first.empty()) first = driver;
    if (driver != "offscreen" && driver != "dummy") only = false;
    at = comma + 1;
  }
  return only;
}

}  // namespace

bool DisplayServerAnswers(std::string& why) {
  const std::string x_display = Setting("DISPLAY");
  const std::string wayland_display = Setting("WAYLAND_DISPLAY");
  if (x_display.empty() && wayland_display.empty()) {
    why = "no display is reachable (DISPLAY and WAYLAND_DISPLAY are unset)";
    return false;
  }
  const std::string drivers = Setting("SDL_VIDEODRIVER");
  if (!drivers.empty()) {
    std::string first;
    if (OnlyMemoryDrivers(drivers, first)) {
      why = "no display is reachable (SDL found only its '" + first + "' video driver)";
      return false;
    }
    // A list without x11 or wayland is accepted with no connection tried; one such as "dummy,x11"
    // goes on to the sockets below.
    if (drivers.find("x11") == std::string::npos && drivers.find("wayland") == std::string::npos)
      return true;
  }
  if (!wayland_display.empty() && WaylandAnswers(wayland_display)) return true;
  if (!x_display.empty() && XServerAnswers(x_display)) return true;
  // The message names only the variables that are set, as only those were tried.
  if (wayland_display.empty()) {
    why = "no display is reachable (no X server answers at DISPLAY=" + x_display + ")";
  } else if (x_display.empty()) {
    why = "no display is reachable (no Wayland compositor answers at WAYLAND_DISPLAY=" +
          wayland_display + ")";
  } else {
    why = "no display is reachable (no Wayland compositor answers at WAYLAND_DISPLAY=" +
          wayland_display + ", no X server at DISPLAY=" + x_display + ")";
  }
  return false;
}

}  // namespace pc
