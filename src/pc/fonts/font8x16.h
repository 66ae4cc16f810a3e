// The 8 × 16 font of the stand-in PC's video BIOS: the glyphs that code page 437 shows for
// each character code, as the BIOS draws them into the text cells of the graphics screen
// and as a text-mode snapshot paints them.
//
// Font8x16[code][row] is row 0 (top) to 15 (bottom) of the glyph of character `code`; bit 7
// is the leftmost of the cell's eight pixels. Every glyph lies inside its cell and leaves no
// pixel to a neighbour, except where a line is meant to run on: the box-drawing characters
// B3h-DAh reach the cell's edges on the sides where they join, so that boxes close without
// gaps. 00h, 20h and FFh are blank; DBh is the full block.
//
// The table is generated from Terminus Font by tools/fonts/make_cp437_font.py (SIL Open Font
// License 1.1, see FONTS-LICENSES.md beside this file).
#pragma once
#include <cstdint>

namespace pc {

// Width and height in pixels of one glyph, the same as one text cell on the 640 × 480 screen.
inline constexpr int Font8x16Width = 8;
inline constexpr int Font8x16Height = 16;

extern const uint8_t Font8x16[256][Font8x16Height];

}  // namespace pc
