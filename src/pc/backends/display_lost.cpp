#include "pc/backends/display_lost.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {
namespace {

// Exit code 2: the display that the program was given cannot be used (any more).
constexpr int LostDisplayExitCode = 2;

// Xlib's types, as far as the handler needs them: the connection is only passed through.
struct XDisplay;
using IoErrorHandler = int (*)(XDisplay*);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);

// The X library calls this when the connection breaks, and ends the process itself if it
// returns. The connection is gone: nothing may talk to the server any more (not even SDL's
// clean-up), so the one line is written and the process ends at once.
int OnLostDisplay(XDisplay*) {
  std::fflush(stdout);
  const char* display = std::getenv("DISPLAY");
  char line[512];
  const int length =
      std::snprintf(line, sizeof line, "%s: the display was lost (the X server at %s went away)\n",
                    program_invocation_short_name, display != nullptr ? display : "DISPLAY");
  if (length > 0) {
    const size_t size = std::min(static_cast<size_t>(length), sizeof line - 1);
    ssize_t ignored = write(STDERR_FILENO, line, size);
    (void)ignored;
  }
  _exit(LostDisplayExitCode);
}

}  // namespace

void EndOnLostDisplay() {
  // SDL loads the X library at run time; the handler goes to the copy it loaded.
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  const auto set_handler = reinterpret_cast<SetIoErrorHandler>(dlsym(x11, "XSetIOErrorHandler"));
  if (set_handler != nullptr) set_handler(OnLostDisplay);
  dlclose(x11);
}

}  // namespace pc
