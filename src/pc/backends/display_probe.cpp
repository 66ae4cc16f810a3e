#include "pc/backends/display_probe.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pc {
namespace {

// An environment variable's value, or nullptr when it is unset or empty.
const char* Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// A path as a D-Bus address value: bytes outside [-0-9A-Za-z_/.] as %XX.
std::string AddressValue(const std::string& path) {
  std::string value;
  for (const char byte : path) {
    const auto c = static_cast<unsigned char>(byte);
    if (std::isalnum(c) || std::strchr("-_/.", byte) != nullptr) {
      value += byte;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      value += escaped;
    }
  }
  return value;
}

// SDL's video asks for the session bus when it starts (screensaver and input methods). With no
// bus named, libdbus would start one through dbus-launch, a daemon that outlives the program:
// the user's bus at its usual place is named instead when it is there, else none at all.
void NameSessionBus() {
  if (Set("DBUS_SESSION_BUS_ADDRESS") != nullptr) return;
  std::string address = "disabled:";
  if (const char* runtime = Set("XDG_RUNTIME_DIR")) {
    const std::string bus = std::string(runtime) + "/bus";
    struct stat info {};
    if (stat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
      address = "unix:path=" + AddressValue(bus);
    }
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

}  // namespace

bool DisplayReachable(std::string& why) {
  const char* x_display = Set("DISPLAY");
  const char* wayland_display = Set("WAYLAND_DISPLAY");
  if (x_display == nullptr && wayland_display == nullptr) {
    why = "no display is reachable (DISPLAY and WAYLAND_DISPLAY are unset)";
    return false;
  }
  // SIGINT and SIGTERM keep the meanings that the stand-in gives them; SDL must not turn them
  // into a request to quit.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The windows' class is the host's and the desktop entry's, "ombravel" (WM_CLASS on X, the
  // app id on Wayland), whatever the program file is called, so that a taskbar matches them.
  // SDL reads these when its video starts.
  setenv("SDL_VIDEO_X11_WMCLASS", "ombravel", 1);
  setenv("SDL_VIDEO_WAYLAND_WMCLASS", "ombravel", 1);
  SDL_SetHint(SDL_HINT_APP_NAME, "OMBRAVEL");
  // With only an X display named, only X is tried (a failed Wayland attempt prints noise).
  const bool x_only = wayland_display == nullptr && Set("SDL_VIDEODRIVER") == nullptr;
  if (x_only) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  NameSessionBus();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    why = x_only ? "no display is reachable (no X server answers at DISPLAY=" +
                       std::string(x_display) + ")"
                 : std::string("no display is reachable: ") + SDL_GetError();
    return false;
  }
  // Without a server SDL falls back to drivers that draw into memory: no one would see it.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 ||
      std::strcmp(driver, "dummy") == 0) {
    why = std::string("no display is reachable (SDL found only its '") +
          (driver != nullptr ? driver : "?") + "' video driver)";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  return true;
}

void StopDisplayProbe() {
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace pc
