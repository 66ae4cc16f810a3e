// The text-cell writer: upper-casing, the cells that WriteTextAt leaves on the graphics screen
// and in a text mode, its BIOS calls, its 16-bit row and column advance, and the mode routines.
#include "textcell/textcell.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "display/graph.h"
#include "glyph_bits.h"
#include "pc/bios/video_bios.h"
#include "pc/chips/vga.h"
#include "pc/machine/machine.h"
#include "screen_pixels.h"

namespace {

using pc::TheVga;
using pc::TheVideoBios;
using testing_support::GlyphBit;
using testing_support::PixelIn;

constexpr int CellWidth = 8;
constexpr int CellHeight = 16;

void FreshTextScreen() {
  pc::ResetMachine();
  SetVideoMode(pc::Mode80x25Colour);
}

// The graphics screen as the analyzer enters it, then painted in colours that change with x
// and y, so that any pixel the writer leaves alone keeps a colour no cell is drawn in.
void FreshGraphicsScreen() {
  pc::ResetMachine();
  TheGraph() = GraphState{};
  InitGraph(VgaDriver, VgaHiMode, "");
  for (int y = 0; y < pc::ScreenHeight; ++y) {
    for (int x = 0; x < pc::ScreenWidth; ++x) {
      pc::PutPixel(TheVga(), x, y, static_cast<uint8_t>((x / 5 + y / 3) % 16));
    }
  }
}

std::vector<uint8_t> Pixels() {
  return testing_support::ScreenPixels();
}

// What cell (column, row) shows with `character` in `text` on `background`: the 8 × 16 font's
// glyph pixels in the text colour, every other pixel of the cell in the background colour.
void DrawExpectedCell(std::vector<uint8_t>& pixels, int column, int row, uint8_t character,
                      uint8_t background, uint8_t text) {
  for (int dy = 0; dy < CellHeight; ++dy) {
    for (int dx = 0; dx < CellWidth; ++dx) {
      const bool set = GlyphBit(character, dx, dy);
      PixelIn(pixels, column * CellWidth + dx, row * CellHeight + dy) = set ? text : background;
    }
  }
}

void ExpectSameScreen(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
  for (int y = 0; y < pc::ScreenHeight; ++y) {
    for (int x = 0; x < pc::ScreenWidth; ++x) {
      const size_t at = static_cast<size_t>(y * pc::ScreenWidth + x);
      ASSERT_EQ(actual[at], expected[at]) << "pixel " << x << "," << y;
    }
  }
}

bool SameCell(const pc::TextCell& a, const pc::TextCell& b) {
  return a.character == b.character && a.attribute == b.attribute;
}

void ExpectSameText(const std::array<pc::TextCell, pc::TextRows * pc::MaxTextColumns>& expected) {
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(SameCell(TheVideoBios().text[i], expected[i]))
        << "cell row " << i / 80 << " column " << i % 80 << ": got "
        << int{TheVideoBios().text[i].character} << "/" << int{TheVideoBios().text[i].attribute};
  }
}

// Every text cell holds its own character and attribute.
void FillTextScreen() {
  for (int row = 0; row < pc::TextRows; ++row) {
    for (int column = 0; column < 80; ++column) {
      pc::TextAt(TheVideoBios(), row, column) = {static_cast<uint8_t>('a' + (row + column) % 26),
                                                 static_cast<uint8_t>(row * 9 + column)};
    }
  }
}

TEST(UpcaseString, LowersOnlyTheLettersAToZ) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"Demo", "DEMO"},
      {"demo1", "DEMO1"},
      {"", ""},
      {"\x60\x7B", "\x60\x7B"},          // the neighbours of a and z
      {"\x82\x84\xA4", "\x82\x84\xA4"},  // e acute, a diaeresis, n tilde of code page 437
      {"azAZ09 @[", "AZAZ09 @["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string s = c.text;
    UpcaseString(s);
    EXPECT_EQ(s, c.expected);
  }
}

TEST(UpcaseString, EveryByteValue) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  UpcaseString(all);
  ASSERT_EQ(all.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    const int expected = (b >= 0x61 && b <= 0x7A) ? b - 0x20 : b;
    EXPECT_EQ(static_cast<uint8_t>(all[static_cast<size_t>(b)]), expected) << b;
  }
}

struct GraphicsCase {
  const char* name;
  uint16_t colour;
  uint8_t column, row;
  std::string text;
  uint8_t background, foreground;
};

// On the graphics screen each cell of the text becomes the glyph in the low byte's colour on
// the high byte's colour, whatever was there before, and nothing outside the cells changes.
TEST(WriteTextAtGraphics, CellsTakeTheColoursOfTheColourWord) {
  const GraphicsCase cases[] = {
      {"labels: 0 on 11", 0x8B00, 32, 18, "PEEK =      Hz  ", 11, 0},
      {"notice: 15 on 13 although A AND 0Fh is 2", 0x8D0F, 10, 9, "\xBA Dieses \xBA", 13, 15},
      {"notice corner and rule", 0x8D0F, 12, 8, "\xC9\xCD\xCD\xBB", 13, 15},
      {"bit 7 in the low byte", 0x0A8F, 0, 29, "Ag|", 10, 15},
      {"last cell of the screen", 0x8B00, 79, 29, "W", 11, 0},
  };
  for (const GraphicsCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshGraphicsScreen();
    std::vector<uint8_t> expected = Pixels();
    for (size_t i = 0; i < c.text.size(); ++i) {
      DrawExpectedCell(expected, c.column + static_cast<int>(i), c.row,
                       static_cast<uint8_t>(c.text[i]), c.background, c.foreground);
    }
    const int calls = TheVideoBios().service_calls;

    WriteTextAt(c.column, c.row, c.colour, c.text);

    ExpectSameScreen(Pixels(), expected);
    EXPECT_EQ(TheVideoBios().service_calls, calls + 3 * static_cast<int>(c.text.size()));
    EXPECT_EQ(TheVideoBios().cursor_row, c.row);
    EXPECT_EQ(TheVideoBios().cursor_column, c.column + static_cast<int>(c.text.size()) - 1);
  }
}

// The blanks of the peak readout's frame paint one unbroken strip of the background colour.
TEST(WriteTextAtGraphics, BlanksPaintAContinuousBackgroundStrip) {
  FreshGraphicsScreen();
  WriteTextAt(32, 18, 0x8B00, "PEEK =      Hz  ");
  // "PEEK =" is columns 32-37, the six blanks 38-43, "Hz" 44-45 and two blanks 46-47.
  for (const auto& [first, last] : {std::pair{38, 43}, std::pair{46, 47}}) {
    for (int y = 18 * CellHeight; y < 19 * CellHeight; ++y) {
      for (int x = first * CellWidth; x < (last + 1) * CellWidth; ++x) {
        ASSERT_EQ(pc::PixelAt(TheVga(), x, y), 11) << x << "," << y;
      }
    }
  }
}

TEST(WriteTextAtText, StoresTheCharacterAndLXorH) {
  struct Case {
    const char* name;
    uint16_t colour;
    uint8_t attribute;
  };
  const Case cases[] = {
      {"frequency readout: H = 0 gives L", 0x0030, 0x30},
      {"both bytes", 0x1E47, 0x59},
      {"notice colour word", 0x8D0F, 0x82},
  };
  constexpr uint8_t Column = 32, Row = 10;
  const std::string text = " 2775 Herz ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshTextScreen();
    FillTextScreen();
    auto expected = TheVideoBios().text;
    for (size_t i = 0; i < text.size(); ++i) {
      expected[Row * 80 + Column + i] = {static_cast<uint8_t>(text[i]), c.attribute};
    }
    const int calls = TheVideoBios().service_calls;

    WriteTextAt(Column, Row, c.colour, text);

    ExpectSameText(expected);
    EXPECT_EQ(TheVideoBios().service_calls, calls + 3 * static_cast<int>(text.size()));
    EXPECT_EQ(TheVideoBios().cursor_row, Row);
    EXPECT_EQ(TheVideoBios().cursor_column, Column + static_cast<int>(text.size()) - 1);
  }
}

TEST(WriteTextAt, EmptyTextCallsNoServiceAndLeavesTheCursor) {
  for (const bool graphics : {false, true}) {
    SCOPED_TRACE(graphics ? "graphics" : "text");
    if (graphics) {
      FreshGraphicsScreen();
    } else {
      FreshTextScreen();
      FillTextScreen();
    }
    pc::BiosSetCursor(4, 17);
    const pc::VideoBios before = TheVideoBios();
    const std::vector<uint8_t> pixels = Pixels();

    WriteTextAt(60, 20, 0x8D0F, "");

    EXPECT_EQ(TheVideoBios().service_calls, before.service_calls);
    EXPECT_EQ(TheVideoBios().cursor_row, 4);
    EXPECT_EQ(TheVideoBios().cursor_column, 17);
    ExpectSameText(before.text);
    ExpectSameScreen(Pixels(), pixels);
  }
}

// Row and column advance as one 16-bit value: a text that runs past column 255 goes on at
// column 0 of the next row. The cells of columns 80-255 do not exist; the BIOS draws nothing
// there, and nothing beyond the screen's cells is touched.
TEST(WriteTextAt, RunningPastColumn255GoesOnInTheNextRow) {
  const std::string text = "ABCDEFGHIJ";  // A-F at columns 250-255, G-J at 0-3 of the next row
  struct Case {
    const char* name;
    bool graphics;
    uint8_t row;
    bool next_row_exists;
  };
  const Case cases[] = {
      {"text mode", false, 3, true},
      {"text mode, last row", false, 24, false},
      {"graphics", true, 5, true},
      {"graphics, last row", true, 29, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.graphics) {
      FreshGraphicsScreen();
    } else {
      FreshTextScreen();
      FillTextScreen();
    }
    auto expected_text = TheVideoBios().text;
    std::vector<uint8_t> expected_pixels = Pixels();
    if (c.next_row_exists) {
      for (int i = 6; i < 10; ++i) {
        const auto character = static_cast<uint8_t>(text[static_cast<size_t>(i)]);
        if (c.graphics) {
          DrawExpectedCell(expected_pixels, i - 6, c.row + 1, character, 11, 0);
        } else {
          expected_text[static_cast<size_t>((c.row + 1) * 80 + i - 6)] = {character, 0x8B};
        }
      }
    }

    WriteTextAt(250, c.row, 0x8B00, text);

    ExpectSameText(expected_text);
    ExpectSameScreen(Pixels(), expected_pixels);
    EXPECT_EQ(TheVideoBios().cursor_row, c.row + 1);
    EXPECT_EQ(TheVideoBios().cursor_column, 3);
  }
}

TEST(VideoModeRoutines, SetVideoModeThenGetVideoModeGivesItBack) {
  for (const uint8_t mode :
       {pc::ModeVga640x480, pc::Mode80x25Mono, pc::Mode40x25Colour, pc::Mode80x25Colour}) {
    SCOPED_TRACE(int{mode});
    FreshTextScreen();
    FillTextScreen();
    const int calls = TheVideoBios().service_calls;
    SetVideoMode(mode);
    EXPECT_EQ(GetVideoMode(), mode);
    EXPECT_EQ(TheVideoBios().service_calls, calls + 2);
    // The mode set clears the screen.
    if (pc::IsTextMode(mode)) {
      EXPECT_TRUE(SameCell(pc::TextAt(TheVideoBios(), 0, 0), {' ', pc::DefaultTextAttribute}));
    }
  }
}

}  // namespace
