// The backend table that the machine searches by the OMBRAVEL_DISPLAY word.
#include <array>

#include "pc/backends/backend.h"

namespace pc {
namespace {

bool Always() {
  return true;
}

// analyzer: a window when a display is reachable (in the web page: the page), else headless;
// meter: the terminal when standard output is one, else lines.
#ifdef __EMSCRIPTEN__
constexpr size_t WebRows = 1;
#else
constexpr size_t WebRows = 0;
#endif
constexpr std::array<BackendEntry, 4 + WebRows> Table = {{
#ifdef __EMSCRIPTEN__
    {.name = "web",
     .for_analyzer = true,
     .for_meter = false,
     .analyzer_default = true,
     .meter_default = false,
     .available = WebAvailable,
     .open = OpenWebBackend},
#endif
    {.name = "window",
     .for_analyzer = true,
     .for_meter = true,
     .analyzer_default = true,
     .meter_default = false,
     .available = WindowAvailable,
     .open = OpenWindowBackend},
    {.name = "terminal",
     .for_analyzer = false,
     .for_meter = true,
     .analyzer_default = false,
     .meter_default = true,
     .available = TerminalAvailable,
     .open = OpenTerminalBackend},
    {.name = "lines",
     .for_analyzer = false,
     .for_meter = true,
     .analyzer_default = false,
     .meter_default = true,
     .available = Always,
     .open = OpenLinesBackend},
    {.name = "headless",
     .for_analyzer = true,
     .for_meter = true,
     .analyzer_default = true,
     .meter_default = false,
     .available = Always,
     .open = OpenHeadlessBackend},
}};

}  // namespace

std::span<const BackendEntry> BackendTable() {
  return Table;
}

}  // namespace pc
