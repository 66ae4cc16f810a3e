// The headless backend: no window; the picture lives only in video memory, the retrace wait
// returns at once, and a wait for a key that no script can answer ends the program.
#include <cstdio>

#include "pc/backend.h"
#include "pc/machine.h"

namespace pc {
namespace {

void Nothing() {}
void NoPresent(bool) {}

void NoKeyLeft() {
  std::fprintf(stderr, "headless: waiting for a key, and no scripted key is left\n");
  ExitProgram(3);
}

constexpr Backend headless{"headless", true,    Nothing,   NoPresent,
                           Nothing,    Nothing, NoKeyLeft, Nothing};

}  // namespace

const Backend& HeadlessBackend() {
  return headless;
}

}  // namespace pc
