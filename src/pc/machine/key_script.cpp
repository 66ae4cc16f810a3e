/*
 * Turns the text of a key script into frame numbers and key words. The text is cut at blanks, each
 * item is split at its first colon, and the two halves go through the number check and the key
 * lookup. The first item that fails ends the parse with its message, so a caller gets the whole
 * script or none of it. The number check also serves settings outside the script.
 */
#include "pc/machine/key_script.h"

#include <charconv>

#include "pc/bios/keyboard.h"

namespace pc {

// Matching is exact and case-sensitive: "esc" is no key.
std::optional<ScriptKey> KeyOfName(std::string_view name) {
  struct Named {
    std::string_view name;
    uint16_t word;
  };
  static constexpr Named named[] = {
      {"Esc", KeyEsc},
      {"Enter", KeyEnter},
      {"Space", KeySpace},
      {"F1", FunctionKeyWord(1, false)},
      {"F2", FunctionKeyWord(2, false)},
      {"F3", FunctionKeyWord(3, false)},
      {"F4", FunctionKeyWord(4, false)},
      {"F5", FunctionKeyWord(5, false)},
      {"F6", FunctionKeyWord(6, false)},
      {"F7", FunctionKeyWord(7, false)},
      {"F8", FunctionKeyWord(8, false)},
      {"F9", FunctionKeyWord(9, false)},
      {"F10", FunctionKeyWord(10, false)},
      {"F11", KeyF11},
      {"F12", KeyF12},
      {"Shift+F11", KeyShiftF11},
      {"KP+", KeyPadPlus},
      {"KP-", KeyPadMinus},
      {"Up", KeyUp},
      {"Down", KeyDown},
      {"Left", KeyLeft},
      {"Right", KeyRight},
  };
  if (name == "Ctrl+Break") return ScriptKey{KeyCtrlBreak, true};
  for (const Named& n : named) {
    if (n.name == name) return ScriptKey{n.word, false};
  }
  // A blank is left out here; the key has its own name, "Space".
  if (name.size() == 1 && name[0] > ' ' && name[0] < 0x7F)
    return ScriptKey{KeyWordOfCharacter(name[0]), false};
  // Exactly four hex digits, so the value always fits 16 bits. from_chars takes no "0x" itself,
  // and the end check refuses a text such as "0x85G0".
  if (name.size() == 6 && (name.substr(0, 2) == "0x" || name.substr(0, 2) == "0X")) {
    uint16_t word = 0;
    auto [end, ec] = std::from_chars(name.data() + 2, name.data() + 6, word, 16);
    if (ec == std::errc() && end == name.data() + 6) return ScriptKey{word, false};
  }
  return std::nullopt;
}

// The items are views into `text`, which must outlive them.
std::vector<std::string_view> ScriptItems(std::string_view text) {
  std::vector<std::string_view> items;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(" \t\n", at);
    if (start == std::string_view::npos) break;
    const size_t end = text.find_first_of(" \t\n", start);
    items.push_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    at = end == std::string_view::npos ? text.size() : end;
  }
  return items;
}

// The digit test comes first because from_chars would accept a minus sign. 2147483648 passes it
// but overflows a 32-bit int, so the result is false and `value` stays unchanged.
bool ParseWholeNumber(std::string_view text, int& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// An empty or blank text gives an empty script, not an error.
std::optional<std::vector<KeyScriptItem>> ParseKeyScript(std::string_view text,
                                                         std::string& error) {
  std::vector<KeyScriptItem> script;
  for (std::string_view item : ScriptItems(text)) {
    // Only the first colon divides, so "5::" is the colon key at frame 5.
    const size_t colon = item.find(':');
    int frame = 0;
    if (colon != std::string_view::npos) {
      const std::string_view number = item.substr(0, colon);
      // A bad number becomes -1, to share the message for a missing colon.
      if (!ParseWholeNumber(number, frame)) frame = -1;
    }
    if (colon == std::string_view::npos || frame < 0) {
      error = "item '" + std::string(item) + "' is not N:KEY";
      return std::nullopt;
    }
    const std::string_view name = item.substr(colon + 1);
    std::optional<ScriptKey> key = KeyOfName(name);
    if (!key) {
      error = "unknown key '" + std::string(name) + "'";
      return std::nullopt;
    }
    script.push_back({frame, *key});
  }
  return script;
}

}  // namespace pc
