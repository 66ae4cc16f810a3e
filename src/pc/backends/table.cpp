// The backend table that the machine searches by the OMBRAVEL_DISPLAY word.
#include <array>

#include "pc/backends/backend.h"

namespace pc {
namespace {

bool Always() {
  return true;
}

// analyzer: a window when a display is reachable, else headless; meter: the terminal when
// standard output is one, else headless.
constexpr std::array<BackendEntry, 3> Table = {{
    {"window", true, true, true, false, WindowAvailable, OpenWindowBackend},
    {"terminal", false, true, false, true, TerminalAvailable, OpenTerminalBackend},
    {"headless", true, true, true, true, Always, OpenHeadlessBackend},
}};

}  // namespace

std::span<const BackendEntry> BackendTable() {
  return Table;
}

}  // namespace pc
