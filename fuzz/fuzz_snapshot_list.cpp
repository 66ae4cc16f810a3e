// The snapshot list's parser on any text: every item it accepts has a frame of 1 or more (or
// the program's end) and a path that ends in .png or .txt; what it refuses gets one line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<pc::SnapshotItem> items;
  std::string error;
  if (!pc::ParseSnapshotList(text, items, error)) {
    // One line, unless the text itself brought a line end into the quote.
    if (error.empty() ||
        (error.find('\n') != std::string::npos && text.find('\n') == std::string::npos)) {
      std::abort();
    }
    return 0;
  }
  for (const pc::SnapshotItem& item : items) {
    if (item.frame < 1 && item.frame != pc::ExitFrame) std::abort();
    if (!item.path.ends_with(".png") && !item.path.ends_with(".txt")) std::abort();
  }
  return 0;
}
