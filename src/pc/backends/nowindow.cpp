// Built without the window backend: no window can be opened.
#include "pc/backends/backend.h"

namespace pc {

bool WindowAvailable() {
  return false;
}

const Backend* OpenWindowBackend(const BackendOptions&, std::string& error) {
  error = "this build has no window backend";
  return nullptr;
}

}  // namespace pc
