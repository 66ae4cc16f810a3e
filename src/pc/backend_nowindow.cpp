// Built without the window backend: no window can be opened.
#include "pc/backend.h"

namespace pc {
const Backend* OpenWindowBackend(int, bool) {
  return nullptr;
}
}  // namespace pc
