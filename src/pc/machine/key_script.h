// The key names of the key script and the key words they stand for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pc {

struct ScriptKey {
  uint16_t word = 0;
  bool ctrl_break = false;
};

// "p", "+", "Esc", "F11", "Shift+F11", "KP+", "Down", "Ctrl+Break", "0x8500", ...; nullopt for
// a name that does not exist.
std::optional<ScriptKey> KeyOfName(std::string_view name);

}  // namespace pc
