#include "pc/bios/video_bios.h"

#include "pc/chips/vga.h"
#include "pc/fonts/font8x16.h"

namespace pc {
namespace {

VideoBios the_bios;

int CellRowsOf(const VideoBios& bios) {
  return IsTextMode(bios.mode) ? TextRows : GraphicsTextRows;
}

void FillGraphicsCell(int row, int column, uint8_t colour) {
  Vga& vga = TheVga();
  for (int y = row * 16; y < row * 16 + 16; ++y) {
    for (int x = column * 8; x < column * 8 + 8; ++x) PutPixel(vga, x, y, colour);
  }
}

void CopyGraphicsCell(int from_row, int to_row, int column) {
  Vga& vga = TheVga();
  for (int dy = 0; dy < 16; ++dy) {
    for (int x = column * 8; x < column * 8 + 8; ++x) {
      PutPixel(vga, x, to_row * 16 + dy, PixelAt(vga, x, from_row * 16 + dy));
    }
  }
}

void DrawGlyph(int row, int column, uint8_t character, uint8_t attribute) {
  Vga& vga = TheVga();
  const uint8_t colour = attribute & 0x0F;
  const bool combine = (attribute & 0x80) != 0;
  for (int dy = 0; dy < 16; ++dy) {
    const uint8_t bits = Font8x16[character][dy];
    for (int dx = 0; dx < 8; ++dx) {
      const int x = column * 8 + dx;
      const int y = row * 16 + dy;
      const bool set = (bits & (0x80 >> dx)) != 0;
      if (combine) {
        if (set) PutPixel(vga, x, y, static_cast<uint8_t>(PixelAt(vga, x, y) ^ colour));
      } else {
        PutPixel(vga, x, y, set ? colour : 0);
      }
    }
  }
}

}  // namespace

VideoBios& TheVideoBios() {
  return the_bios;
}

bool IsTextMode(uint8_t mode) {
  return mode <= Mode80x25Colour || mode == Mode80x25Mono;
}

TextCell& TextAt(VideoBios& bios, int row, int column) {
  return bios.text[static_cast<std::size_t>(row * bios.columns + column)];
}

void BiosSetMode(uint8_t mode) {
  VideoBios& bios = the_bios;
  ++bios.service_calls;
  bios.mode = mode;
  bios.columns = (mode == Mode40x25Grey || mode == Mode40x25Colour) ? 40 : 80;
  bios.cursor_row = 0;
  bios.cursor_column = 0;
  bios.text.fill(TextCell{});
  ResetVga(TheVga());
}

uint8_t BiosGetMode() {
  ++the_bios.service_calls;
  return the_bios.mode;
}

void BiosSetCursor(uint8_t row, uint8_t column) {
  ++the_bios.service_calls;
  the_bios.cursor_row = row;
  the_bios.cursor_column = column;
}

void BiosScrollUp(uint8_t lines, uint8_t fill, uint8_t top, uint8_t left, uint8_t bottom,
                  uint8_t right) {
  VideoBios& bios = the_bios;
  ++bios.service_calls;
  const int last_row = CellRowsOf(bios) - 1;
  const int last_column = bios.columns - 1;
  const int b = bottom > last_row ? last_row : bottom;
  const int r = right > last_column ? last_column : right;
  if (top > b || left > r) return;
  const int height = b - top + 1;
  const int shift = (lines == 0 || lines > height) ? height : lines;
  const bool text = IsTextMode(bios.mode);
  for (int row = top; row <= b; ++row) {
    const int source = row + shift;
    for (int column = left; column <= r; ++column) {
      if (source <= b) {
        if (text) {
          TextAt(bios, row, column) = TextAt(bios, source, column);
        } else {
          CopyGraphicsCell(source, row, column);
        }
      } else if (text) {
        TextAt(bios, row, column) = TextCell{' ', fill};
      } else {
        FillGraphicsCell(row, column, fill & 0x0F);
      }
    }
  }
}

void BiosWriteCharAttr(uint8_t character, uint8_t attribute, uint16_t count) {
  VideoBios& bios = the_bios;
  ++bios.service_calls;
  int row = bios.cursor_row;
  int column = bios.cursor_column;
  const int rows = CellRowsOf(bios);
  // A cursor beyond the last column has no cell under it: nothing is drawn, in particular
  // nothing outside the text screen or video memory.
  if (column >= bios.columns) return;
  for (uint16_t n = 0; n < count && row < rows; ++n) {
    if (IsTextMode(bios.mode)) {
      TextAt(bios, row, column) = TextCell{character, attribute};
    } else {
      DrawGlyph(row, column, character, attribute);
    }
    if (++column >= bios.columns) {
      column = 0;
      ++row;
    }
  }
}

}  // namespace pc
