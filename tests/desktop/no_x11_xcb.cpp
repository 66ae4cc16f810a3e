// A stand-in for libX11-xcb.so.1 that lacks its one function, XGetXCBConnection, for a window
// whose fills must go through the X library. Loaded, it says so: it adds a line to the file that
// NO_X11_XCB_MARK names.
#include <cstdio>
#include <cstdlib>

namespace {

[[gnu::constructor]] void NoteLoaded() {
  const char* path = std::getenv("NO_X11_XCB_MARK");
  if (path == nullptr) return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fputs("loaded\n", file);
    std::fclose(file);
  }
}

}  // namespace
