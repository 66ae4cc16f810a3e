#include "pc/backends/display_lost.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/runtime/raise_default.h"

namespace pc {
namespace {

// Exit code 2: the display that the program was given cannot be used (any more).
constexpr int LostDisplayExitCode = 2;

// Xlib's types, as far as the handler needs them: the connection is only passed through.
struct XDisplay;
using IoErrorHandler = int (*)(XDisplay*);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);

// The line, made while the program can still call anything: the handlers below only write it.
char lost_line[512];
size_t lost_length = 0;

void MakeLostLine() {
  if (lost_length != 0) return;
  const char* display = std::getenv("DISPLAY");
  const int length = std::snprintf(
      lost_line, sizeof lost_line, "%s: the display was lost (the X server at %s went away)\n",
      program_invocation_short_name, display != nullptr ? display : "DISPLAY");
  if (length > 0) lost_length = std::min(static_cast<size_t>(length), sizeof lost_line - 1);
}

// The connection is gone: nothing may talk to the server any more (not even SDL's clean-up),
// so the one line is written and the process ends at once.
[[noreturn]] void EndLost() {
  ssize_t ignored = write(STDERR_FILENO, lost_line, lost_length);
  (void)ignored;
  _exit(LostDisplayExitCode);
}

// The X library calls this when the connection breaks, and ends the process itself if it
// returns.
int OnLostDisplay(XDisplay*) {
  std::fflush(stdout);
  EndLost();
}

// The socket of the display's connection that the SIGPIPE handler looks at.
volatile sig_atomic_t watched_socket = -1;

// A broken pipe is the display's when its socket has been hung up by the other end; any other
// ends the program as SIGPIPE's default action does.
void OnBrokenPipe(int) {
  const int socket = watched_socket;
  if (socket >= 0) {
    pollfd connection{.fd = socket, .events = 0, .revents = 0};
    if (poll(&connection, 1, 0) == 1 && (connection.revents & (POLLHUP | POLLERR)) != 0) {
      EndLost();
    }
  }
  RaiseWithDefaultAction(SIGPIPE);
}

}  // namespace

void EndOnLostDisplay() {
  MakeLostLine();
  // SDL loads the X library at run time; the handler goes to the copy it loaded.
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  const auto set_handler = reinterpret_cast<SetIoErrorHandler>(dlsym(x11, "XSetIOErrorHandler"));
  if (set_handler != nullptr) set_handler(OnLostDisplay);
  dlclose(x11);
}

void EndOnBrokenPipeOf(int socket) {
  MakeLostLine();
  struct sigaction now {};
  if (sigaction(SIGPIPE, nullptr, &now) != 0) return;
  if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) return;
  watched_socket = socket;
  struct sigaction watch {};
  watch.sa_handler = OnBrokenPipe;
  sigemptyset(&watch.sa_mask);
  sigaction(SIGPIPE, &watch, nullptr);
}

void EndOnBrokenDisplayPipe(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  using ConnectionNumber = int (*)(Display*);
  const auto connection_number =
      reinterpret_cast<ConnectionNumber>(dlsym(x11, "XConnectionNumber"));
  if (connection_number != nullptr) EndOnBrokenPipeOf(connection_number(info.info.x11.display));
  dlclose(x11);
}

}  // namespace pc
