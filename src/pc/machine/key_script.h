// The key names of the key script and the key words they stand for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct ScriptKey {
  uint16_t word = 0;
  bool ctrl_break = false;
};

// "p", "+", "Esc", "F11", "Shift+F11", "KP+", "Down", "Ctrl+Break", "0x8500", ...; nullopt for
// a name that does not exist.
std::optional<ScriptKey> KeyOfName(std::string_view name);

// One item of a key script: KEY goes into the keyboard buffer at the end of frame `frame`.
struct KeyScriptItem {
  int frame = 0;
  ScriptKey key;
};

// The items of a script text, separated by blanks (spaces, tabs, line ends).
std::vector<std::string_view> ScriptItems(std::string_view text);

// A whole number of the settings (a frame, a rate, a scale): digits only, no sign or blanks, as
// the host's numbers are written; false for any other text or one beyond an int.
bool ParseWholeNumber(std::string_view text, int& value);

// Parses a key script "N:KEY N:KEY ..." (N >= 0) into its items, in order. nullopt with `error`
// set to one line ("item 'x' is not N:KEY", "unknown key 'y'") when an item cannot be used.
std::optional<std::vector<KeyScriptItem>> ParseKeyScript(std::string_view text, std::string& error);

}  // namespace pc
