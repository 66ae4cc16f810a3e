// The headless backend: no window; the picture lives only in video memory, the retrace wait
// returns at once, and a wait for a key that no script can answer ends the program.
#include <cstdio>

#include "pc/backends/backend.h"
#include "pc/machine/machine.h"

namespace pc {
namespace {

void Nothing() {}

void NoKeyLeft() {
  std::fprintf(stderr, "headless: waiting for a key, and no scripted key is left\n");
  ExitProgram(3);
}

constexpr Backend headless{.console_to_stdout = true,
                           .graphics_entered = Nothing,
                           .present = Nothing,
                           .poll_keys = Nothing,
                           .wait_retrace = Nothing,
                           .wait_key = NoKeyLeft,
                           .close = Nothing};

}  // namespace

const Backend* OpenHeadlessBackend(const BackendOptions&, std::string&) {
  return &headless;
}

}  // namespace pc
