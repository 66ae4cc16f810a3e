// The key script's parser on any text. A text that parses is written back with every key as
// its raw key word (Ctrl+Break by name) and must parse to the same items; a text that does not
// parse gets one line that says why.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<std::vector<pc::KeyScriptItem>> parsed = pc::ParseKeyScript(text, error);
  if (!parsed) {
    // One line, unless the text itself brought a line end into the quote.
    if (error.empty() ||
        (error.find('\n') != std::string::npos && text.find('\n') == std::string::npos)) {
      std::abort();
    }
    return 0;
  }
  const std::vector<pc::KeyScriptItem>& items = *parsed;
  std::string again;
  for (const pc::KeyScriptItem& item : items) {
    if (item.frame < 0) std::abort();
    char word[16];
    std::snprintf(word, sizeof word, "0x%04X", item.key.word);
    again += std::to_string(item.frame) + ":" + (item.key.ctrl_break ? "Ctrl+Break" : word) + " ";
  }
  const std::optional<std::vector<pc::KeyScriptItem>> again_parsed =
      pc::ParseKeyScript(again, error);
  if (!again_parsed || again_parsed->size() != items.size()) std::abort();
  const std::vector<pc::KeyScriptItem>& reparsed = *again_parsed;
  for (size_t i = 0; i < items.size(); ++i) {
    if (reparsed[i].frame != items[i].frame || reparsed[i].key.word != items[i].key.word ||
        reparsed[i].key.ctrl_break != items[i].key.ctrl_break) {
      std::abort();
    }
  }
  return 0;
}
