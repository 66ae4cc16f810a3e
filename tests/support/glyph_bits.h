// Whether pixel (dx, dy) of a character cell is lit in the 8 × 16 font: row dy of the glyph,
// bit 7 being its leftmost pixel. The tests build the cells they expect from it.
#pragma once

#include <cstdint>

#include "pc/fonts/font8x16.h"

namespace testing_support {

inline bool GlyphBit(uint8_t character, int dx, int dy) {
  return (pc::Font8x16[character][dy] & (0x80 >> dx)) != 0;
}

}  // namespace testing_support
