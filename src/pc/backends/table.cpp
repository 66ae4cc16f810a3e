// The backend table that the machine searches by the OMBRAVEL_DISPLAY word.
#include <array>

#include "pc/backends/backend.h"

namespace pc {
namespace {

bool Always() {
  return true;
}

// analyzer: a window when a display is reachable, else headless; meter: the terminal when
// standard output is one, else lines.
constexpr std::array<BackendEntry, 4> Table = {{
    {"window", true, true, true, false, WindowAvailable, OpenWindowBackend},
    {"terminal", false, true, false, true, TerminalAvailable, OpenTerminalBackend},
    {"lines", false, true, false, true, Always, OpenLinesBackend},
    {"headless", true, true, true, false, Always, OpenHeadlessBackend},
}};

}  // namespace

std::span<const BackendEntry> BackendTable() {
  return Table;
}

}  // namespace pc
