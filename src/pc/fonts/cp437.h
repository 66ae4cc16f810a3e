// Code page 437, the character set of the text screen, as Unicode text.
#pragma once
#include <cstdint>

namespace pc {
// The UTF-8 form of one character of code page 437 (0 and FFh show as blanks).
const char* Cp437ToUtf8(uint8_t code);
}  // namespace pc
