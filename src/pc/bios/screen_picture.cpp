/*
 * Turns the current video state into one colour index per pixel, reading the mode afresh at each
 * call. Graphics modes merge the four planes' bits; text modes draw each cell's glyph from the
 * font. Both set the picture's size first, and pixels beyond width × height keep what an earlier,
 * larger picture left there.
 */
#include "pc/bios/screen_picture.h"

#include <cstddef>

#include "pc/bios/video_bios.h"
#include "pc/chips/vga.h"
#include "pc/fonts/font8x16.h"

namespace pc {

void RenderScreen(ScreenPicture& picture) {
  VideoBios& bios = TheVideoBios();
  if (!IsTextMode(bios.mode)) {
    const Vga& vga = TheVga();
    picture.width = ScreenWidth;
    picture.height = ScreenHeight;
    // Each byte of the four planes holds bit p of eight pixels' colours, bit 7 the leftmost: the
    // colours PixelAt reads, eight at a time.
    for (size_t at = 0; at < static_cast<size_t>(ScreenHeight * BytesPerPlaneRow); ++at) {
      const uint8_t p0 = vga.planes[0][at], p1 = vga.planes[1][at];
      const uint8_t p2 = vga.planes[2][at], p3 = vga.planes[3][at];
      uint8_t* pixels = picture.index.data() + at * 8;
      for (int i = 0; i < 8; ++i) {
        const int bit = 7 - i;
        // Plane p supplies bit p of the index: with bit 7 set in p0 and p2 only, the leftmost
        // pixel gets 1 + 4 = 5.
        pixels[i] = static_cast<uint8_t>(((p0 >> bit) & 1) | (((p1 >> bit) & 1) << 1) |
                                         (((p2 >> bit) & 1) << 2) | (((p3 >> bit) & 1) << 3));
      }
    }
    return;
  }
  picture.width = bios.columns * Font8x16Width;
  picture.height = TextRows * Font8x16Height;
  for (int row = 0; row < TextRows; ++row) {
    for (int column = 0; column < bios.columns; ++column) {
      const TextCell cell = TextAt(bios, row, column);
      const uint8_t foreground = cell.attribute & 0x0F;
      const uint8_t background = (cell.attribute >> 4) & 0x07;  // bit 7 blinks
      for (int dy = 0; dy < Font8x16Height; ++dy) {
        const uint8_t bits = Font8x16[cell.character][dy];
        for (int dx = 0; dx < Font8x16Width; ++dx) {
          // Rows are packed at the picture's current width: with 40 columns (320 pixels), the cell
          // at row 1, column 2 starts at 16 × 320 + 16 = 5136.
          const auto at = static_cast<size_t>((row * Font8x16Height + dy) * picture.width +
                                              column * Font8x16Width + dx);
          picture.index[at] = (bits & (0x80 >> dx)) ? foreground : background;
        }
      }
    }
  }
}

}  // namespace pc
