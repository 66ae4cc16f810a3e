// The stand-in video BIOS: set and get mode, the cursor, the scroll of a window and the
// character write, in the text modes and on the 640 × 480 16-colour screen (mode 12h).
#include "pc/bios/video_bios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "glyph_bits.h"
#include "pc/chips/vga.h"
#include "pc/machine/machine.h"
#include "screen_pixels.h"

namespace {

using pc::TheVga;
using pc::TheVideoBios;
using testing_support::GlyphBit;

// A character cell in pixels. The 640 × 480 screen holds 80 columns and 30 rows of them, so x / 8
// and y / 16 give the cell of a pixel.
constexpr int CellWidth = 8;
constexpr int CellHeight = 16;

// A fresh adapter and BIOS in `mode`, as after a power-on and a mode set.
void FreshMachine(uint8_t mode) {
  pc::ResetMachine();
  pc::BiosSetMode(mode);
}

// One colour index per pixel, row after row: pixel (x, y) is at y * ScreenWidth + x, which the
// tests below rely on.
std::vector<uint8_t> Pixels() {
  return testing_support::ScreenPixels();
}

// Paints every pixel in a colour that changes with x and y, so that a cell cannot be mistaken
// for one that was left alone.
void PaintBusyScreen() {
  for (int y = 0; y < pc::ScreenHeight; ++y) {
    for (int x = 0; x < pc::ScreenWidth; ++x) {
      pc::PutPixel(TheVga(), x, y, static_cast<uint8_t>((x / 3 + y) % 16));
    }
  }
}

// Gives every text cell its own character and attribute.
void FillTextScreen() {
  // The width comes from the BIOS state, so a text mode has to be set before this is called.
  pc::VideoBios& bios = TheVideoBios();
  for (int row = 0; row < pc::TextRows; ++row) {
    for (int column = 0; column < bios.columns; ++column) {
      // The attribute tells the rows apart, and the columns within ten; columns ten or more apart
      // in a row differ in the letter. The largest attribute, at row 24, column 79, is 249 and
      // still fits a byte. Letters stay within A to Z, so a blank or 0xB2 written later cannot
      // pass for an old cell.
      pc::TextAt(bios, row, column) = {static_cast<uint8_t>('A' + (row * 7 + column) % 26),
                                       static_cast<uint8_t>(row * 10 + column % 10)};
    }
  }
}

bool SameCell(const pc::TextCell& a, const pc::TextCell& b) {
  return a.character == b.character && a.attribute == b.attribute;
}

TEST(VideoBiosMode, SetModeClearsTheScreenAndGetModeReportsIt) {
  struct Case {
    uint8_t mode;
    int columns;  // 0: the graphics screen
  };
  // Zero columns marks the graphics mode, and also serves as the expected answer of IsTextMode.
  const Case cases[] = {{pc::Mode40x25Grey, 40}, {pc::Mode40x25Colour, 40},
                        {pc::Mode80x25Grey, 80}, {pc::Mode80x25Colour, 80},
                        {pc::Mode80x25Mono, 80}, {pc::ModeVga640x480, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FreshMachine(pc::Mode80x25Colour);
    // Text, pixels and cursor are all disturbed first, so that the blanks and zeros found
    // afterwards must come from the mode set under test.
    FillTextScreen();
    PaintBusyScreen();
    pc::BiosSetCursor(7, 9);

    pc::BiosSetMode(c.mode);

    EXPECT_EQ(pc::BiosGetMode(), c.mode);
    EXPECT_EQ(TheVideoBios().cursor_row, 0);
    EXPECT_EQ(TheVideoBios().cursor_column, 0);
    EXPECT_EQ(pc::IsTextMode(c.mode), c.columns != 0);
    if (c.columns != 0) {
      EXPECT_EQ(TheVideoBios().columns, c.columns);
      for (int row = 0; row < pc::TextRows; ++row) {
        for (int column = 0; column < c.columns; ++column) {
          const pc::TextCell cell = pc::TextAt(TheVideoBios(), row, column);
          ASSERT_TRUE(SameCell(cell, {' ', pc::DefaultTextAttribute})) << row << "," << column;
        }
      }
    } else {
      EXPECT_EQ(Pixels(), std::vector<uint8_t>(pc::ScreenWidth * pc::ScreenHeight, 0));
    }
  }
}

TEST(VideoBiosCursor, SetCursorMovesOnlyTheCursor) {
  FreshMachine(pc::Mode80x25Colour);
  FillTextScreen();
  const auto before = TheVideoBios().text;
  // The last cell of the 80 × 25 screen, the furthest valid position.
  pc::BiosSetCursor(24, 79);
  EXPECT_EQ(TheVideoBios().cursor_row, 24);
  EXPECT_EQ(TheVideoBios().cursor_column, 79);
  for (size_t i = 0; i < before.size(); ++i)
    ASSERT_TRUE(SameCell(TheVideoBios().text[i], before[i]));
}

TEST(VideoBiosScroll, TextWindowMovesUpAndTakesBlanksInTheFill) {
  struct Case {
    const char* name;
    uint8_t lines, top, left, bottom, right;
  };
  // All four edges belong to the window: the first case covers rows 2 to 6, of which 2 to 4 take
  // the old rows 4 to 6, and 5 and 6 become blank.
  const Case cases[] = {
      {"two lines of a five-row window", 2, 2, 5, 6, 9},
      {"one cell, one line", 1, 18, 66, 18, 66},
      {"0 lines clears the window", 0, 3, 0, 5, 79},
      {"more lines than rows clears the window", 9, 10, 10, 12, 12},
      {"a window beyond the screen is cut at its edges", 1, 20, 70, 200, 200},
      {"the whole screen", 1, 0, 0, 24, 79},
  };
  constexpr uint8_t Fill = 0x1E;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine(pc::Mode80x25Colour);
    FillTextScreen();
    const auto before = TheVideoBios().text;
    // The test cuts the window itself to work out what to expect; the BIOS call below still gets
    // the uncut edges. With top 20 and bottom 200 the window is rows 20 to 24, five high.
    const int bottom = std::min<int>(c.bottom, pc::TextRows - 1);
    const int right = std::min<int>(c.right, 79);
    const int height = bottom - c.top + 1;
    // Both ways of clearing become a shift by the full height. For 9 lines on rows 10 to 12 the
    // shift is 3, and no row plus 3 is still within the window, so every cell in it turns blank.
    const int shift = (c.lines == 0 || c.lines > height) ? height : c.lines;

    pc::BiosScrollUp(c.lines, Fill, c.top, c.left, c.bottom, c.right);

    for (int row = 0; row < pc::TextRows; ++row) {
      for (int column = 0; column < 80; ++column) {
        const bool inside = row >= c.top && row <= bottom && column >= c.left && column <= right;
        pc::TextCell expected = before[static_cast<size_t>(row * 80 + column)];
        if (inside) {
          // Reads from the copy made before the scroll, so the order in which the BIOS moves its
          // rows has no bearing on the expected cell.
          expected = row + shift <= bottom
                         ? before[static_cast<size_t>((row + shift) * 80 + column)]
                         : pc::TextCell{' ', Fill};
        }
        ASSERT_TRUE(SameCell(pc::TextAt(TheVideoBios(), row, column), expected))
            << row << "," << column;
      }
    }
  }
}

TEST(VideoBiosScroll, GraphicsCellsMoveUpAndTheNewLineTakesTheFillColour) {
  // A window of rows 4-6 in columns 10-11, scrolled by one: rows 5 and 6 move up a cell (16
  // pixel rows), row 6 becomes colour fill AND 0Fh; the rest of the screen stays.
  FreshMachine(pc::ModeVga640x480);
  PaintBusyScreen();
  const std::vector<uint8_t> before = Pixels();
  // The arguments are lines, fill, top, left, bottom, right, with the edges included: pixels 80 to
  // 95 across and 64 to 111 down. The fill 0x8B keeps only its low four bits, colour 11; its bit 7
  // does not ask for an exclusive or here.
  pc::BiosScrollUp(1, 0x8B, 4, 10, 6, 11);
  const std::vector<uint8_t> after = Pixels();
  for (int y = 0; y < pc::ScreenHeight; ++y) {
    for (int x = 0; x < pc::ScreenWidth; ++x) {
      const int row = y / CellHeight, column = x / CellWidth;
      const bool inside = row >= 4 && row <= 6 && column >= 10 && column <= 11;
      uint8_t expected = before[static_cast<size_t>(y * pc::ScreenWidth + x)];
      if (inside) {
        expected =
            row < 6 ? before[static_cast<size_t>((y + CellHeight) * pc::ScreenWidth + x)] : 11;
      }
      ASSERT_EQ(after[static_cast<size_t>(y * pc::ScreenWidth + x)], expected) << x << "," << y;
    }
  }
}

TEST(VideoBiosWrite, GraphicsGlyphReplacesOrCombinesByExclusiveOr) {
  struct Case {
    const char* name;
    uint8_t attribute;
  };
  // Without bit 7 the cell becomes the glyph in the colour on colour 0; with it the glyph's
  // pixels are combined with the colour by exclusive or and the others stay.
  const Case cases[] = {
      {"replace", 0x03}, {"exclusive or", 0x83}, {"exclusive or, colour 15", 0x8F}};
  constexpr int Row = 12, Column = 40;
  constexpr uint8_t Character = 'g';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine(pc::ModeVga640x480);
    PaintBusyScreen();
    const std::vector<uint8_t> before = Pixels();
    pc::BiosSetCursor(Row, Column);
    pc::BiosWriteCharAttr(Character, c.attribute, 1);
    // The character write leaves the cursor where it was; moving on is up to the caller.
    EXPECT_EQ(TheVideoBios().cursor_row, Row);
    EXPECT_EQ(TheVideoBios().cursor_column, Column);
    const std::vector<uint8_t> after = Pixels();
    const bool combine = (c.attribute & 0x80) != 0;
    // Bit 7 picks the way of drawing and the low four bits the colour: 0x83 combines with colour
    // 3, so a pixel of colour 5 under the glyph becomes 5 ^ 3 = 6.
    const auto colour = static_cast<uint8_t>(c.attribute & 0x0F);
    for (int y = 0; y < pc::ScreenHeight; ++y) {
      for (int x = 0; x < pc::ScreenWidth; ++x) {
        const size_t at = static_cast<size_t>(y * pc::ScreenWidth + x);
        uint8_t expected = before[at];
        // Only the cell at pixels 320 to 327 across and 192 to 207 down may change; every other
        // pixel is held to its old colour.
        if (y / CellHeight == Row && x / CellWidth == Column) {
          const bool set = GlyphBit(Character, x % CellWidth, y % CellHeight);
          if (combine) {
            expected = set ? static_cast<uint8_t>(before[at] ^ colour) : before[at];
          } else {
            expected = set ? colour : 0;
          }
        }
        ASSERT_EQ(after[at], expected) << x << "," << y;
      }
    }
  }
}

TEST(VideoBiosWrite, TextCountRunsOnIntoTheNextRowAndStopsAtTheScreenEnd) {
  struct Case {
    const char* name;
    uint8_t row, column;
    uint16_t count;
    std::vector<std::pair<int, int>> written;  // (row, column) in order
  };
  // A count runs through the cells in reading order: four from (3, 78) fill cells 318 to 321, and
  // 320 is (4, 0). Five from (24, 78) find only two cells left; the other three are dropped, and
  // the screen does not scroll.
  const Case cases[] = {
      {"one cell", 5, 10, 1, {{5, 10}}},
      {"across the row end", 3, 78, 4, {{3, 78}, {3, 79}, {4, 0}, {4, 1}}},
      {"past the last cell", 24, 78, 5, {{24, 78}, {24, 79}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine(pc::Mode80x25Colour);
    FillTextScreen();
    auto expected = TheVideoBios().text;
    for (const auto& [row, column] : c.written) {
      expected[static_cast<size_t>(row * 80 + column)] = {0xB2, 0x4E};
    }
    pc::BiosSetCursor(c.row, c.column);
    pc::BiosWriteCharAttr(0xB2, 0x4E, c.count);
    EXPECT_EQ(TheVideoBios().cursor_row, c.row);
    EXPECT_EQ(TheVideoBios().cursor_column, c.column);
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(SameCell(TheVideoBios().text[i], expected[i])) << i;
    }
  }
}

// A cursor outside the screen's cells (the BIOS keeps whatever position it is given) makes the
// character write draw nothing: no cell and no pixel anywhere changes.
TEST(VideoBiosWrite, CursorOutsideTheScreenWritesNothing) {
  struct Case {
    const char* name;
    uint8_t mode, row, column;
    uint16_t count;
  };
  // Some of these positions would still land inside the text if row * 80 + column were used
  // unchecked: row 10, column 80 is cell 880, the start of row 11. The column therefore has to be
  // checked by itself, not just the resulting cell number.
  const Case cases[] = {
      {"text, column 200", pc::Mode80x25Colour, 3, 200, 1},
      {"text, column 80, count 3", pc::Mode80x25Colour, 10, 80, 3},
      {"text, last row, column 255", pc::Mode80x25Colour, 24, 255, 2},
      {"text, row 25", pc::Mode80x25Colour, 25, 0, 1},
      {"40 columns, column 40", pc::Mode40x25Colour, 24, 40, 1},
      {"graphics, column 250", pc::ModeVga640x480, 3, 250, 1},
      {"graphics, last row, column 255", pc::ModeVga640x480, 29, 255, 4},
      {"graphics, row 30", pc::ModeVga640x480, 30, 0, 1},
      {"graphics, row 255", pc::ModeVga640x480, 255, 255, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine(c.mode);
    if (pc::IsTextMode(c.mode)) {
      FillTextScreen();
    } else {
      PaintBusyScreen();
    }
    const pc::VideoBios before = TheVideoBios();
    const std::vector<uint8_t> pixels_before = Pixels();
    pc::BiosSetCursor(c.row, c.column);
    // On the graphics screen 0x8F combines with colour 15, which changes any pixel it touches, so
    // a stray glyph cannot go unseen.
    pc::BiosWriteCharAttr('X', 0x8F, c.count);
    // The cursor call and the write count as one each, even though the write draws nothing.
    EXPECT_EQ(TheVideoBios().service_calls, before.service_calls + 2);
    EXPECT_EQ(TheVideoBios().mode, c.mode);
    for (size_t i = 0; i < before.text.size(); ++i) {
      ASSERT_TRUE(SameCell(TheVideoBios().text[i], before.text[i])) << i;
    }
    // Compared in the text modes too, where a write must not reach the pixels either.
    EXPECT_EQ(Pixels(), pixels_before);
  }
}

TEST(VideoBiosCalls, EveryServiceCountsOneCall) {
  FreshMachine(pc::Mode80x25Colour);
  // Read after FreshMachine, whose own mode set is a counted service.
  const int start = TheVideoBios().service_calls;
  pc::BiosSetCursor(1, 1);
  pc::BiosScrollUp(1, 0x07, 1, 1, 1, 1);
  // Three characters, but one call: the count follows the services asked for, not the cells
  // written.
  pc::BiosWriteCharAttr('a', 0x07, 3);
  (void)pc::BiosGetMode();
  pc::BiosSetMode(pc::Mode80x25Colour);
  EXPECT_EQ(TheVideoBios().service_calls, start + 5);
}

}  // namespace
