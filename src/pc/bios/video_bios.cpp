#include "pc/bios/video_bios.h"

#include "pc/chips/vga.h"
#include "pc/fonts/font8x16.h"

namespace pc {
namespace {

VideoBios the_bios;

int CellRowsOf(const VideoBios& bios) {
  return IsTextMode(bios.mode) ? TextRows : GraphicsTextRows;
}

constexpr int CellHeight = 16;

// A text cell of the graphics screen is 8 pixels wide at a multiple of 8: in every plane, one
// byte of each of its 16 pixel rows. This is that byte of plane p in the cell's row dy.
uint8_t& CellByte(Vga& vga, int p, int row, int column, int dy) {
  return vga.planes[static_cast<std::size_t>(p)]
                   [static_cast<std::size_t>((row * CellHeight + dy) * BytesPerPlaneRow + column)];
}

// The cell noted as written, once for all the bytes that its writer reaches.
void MarkCellWritten(Vga& vga, int row, int column) {
  MarkWritten(vga, row * CellHeight, row * CellHeight + CellHeight - 1, column, column);
}

bool HasPlane(uint8_t colour, int p) {
  return (colour & (1 << p)) != 0;
}

void FillGraphicsCell(int row, int column, uint8_t colour) {
  Vga& vga = TheVga();
  MarkCellWritten(vga, row, column);
  for (int p = 0; p < PlaneCount; ++p) {
    const uint8_t fill = HasPlane(colour, p) ? 0xFF : 0x00;
    uint8_t* byte = &CellByte(vga, p, row, column, 0);
#pragma GCC unroll 16
    for (int dy = 0; dy < CellHeight; ++dy) byte[dy * BytesPerPlaneRow] = fill;
  }
}

void CopyGraphicsCell(int from_row, int to_row, int column) {
  Vga& vga = TheVga();
  MarkCellWritten(vga, to_row, column);
  for (int p = 0; p < PlaneCount; ++p) {
    for (int dy = 0; dy < CellHeight; ++dy) {
      CellByte(vga, p, to_row, column, dy) = CellByte(vga, p, from_row, column, dy);
    }
  }
}

// The glyph's set pixels take the colour and its clear pixels colour 0; with attribute bit 7
// the set pixels' colours are XORed with the colour instead and the clear ones stay.
void DrawGlyph(int row, int column, uint8_t character, uint8_t attribute) {
  Vga& vga = TheVga();
  MarkCellWritten(vga, row, column);
  const uint8_t colour = attribute & 0x0F;
  const bool combine = (attribute & 0x80) != 0;
  const auto& glyph = Font8x16[character];
  // Each byte becomes (byte AND kept) XOR (the glyph's bits AND taken).
  const uint8_t kept = combine ? 0xFF : 0x00;
  for (int p = 0; p < PlaneCount; ++p) {
    const uint8_t taken = HasPlane(colour, p) ? 0xFF : 0x00;
    if (kept == 0xFF && taken == 0) continue;  // the plane stays as it is
    uint8_t* byte = &CellByte(vga, p, row, column, 0);
#pragma GCC unroll 16
    for (int dy = 0; dy < CellHeight; ++dy) {
      uint8_t& b = byte[dy * BytesPerPlaneRow];
      b = static_cast<uint8_t>((b & kept) ^ (glyph[static_cast<size_t>(dy)] & taken));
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
