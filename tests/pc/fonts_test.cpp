// The stand-in PC's fonts: the 8 × 16 code-page-437 table of the video BIOS and the stroked
// title font with its renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/fonts/font8x16.h"
#include "pc/fonts/stroked_font.h"

namespace {

using pc::Font8x16;

// --- the 8 × 16 font ---------------------------------------------------------------------

bool IsBlankCode(int code) {
  return code == 0x00 || code == 0x20 || code == 0xFF;
}

bool GlyphHasPixels(int code) {
  return std::any_of(std::begin(Font8x16[code]), std::end(Font8x16[code]),
                     [](uint8_t row) { return row != 0; });
}

TEST(Font8x16Test, NulSpaceAndFfAreBlank) {
  for (const int code : {0x00, 0x20, 0xFF}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(GlyphHasPixels(code));
  }
}

TEST(Font8x16Test, EveryOtherCodeHasAGlyph) {
  for (int code = 0; code < 256; ++code) {
    if (IsBlankCode(code)) continue;
    SCOPED_TRACE(code);
    EXPECT_TRUE(GlyphHasPixels(code));
  }
}

TEST(Font8x16Test, NoTwoCodesShareAGlyph) {
  std::set<std::vector<uint8_t>> seen;
  for (int code = 0; code < 256; ++code) {
    if (IsBlankCode(code)) continue;
    SCOPED_TRACE(code);
    EXPECT_TRUE(seen.emplace(std::begin(Font8x16[code]), std::end(Font8x16[code])).second);
  }
}

// The block characters fill exactly the part of the cell that their names give.
TEST(Font8x16Test, BlocksFillTheirPartOfTheCell) {
  struct Block {
    int code;
    int first_row, last_row;  // rows filled
    uint8_t columns;          // pixels filled in those rows
  };
  const Block blocks[] = {
      {0xDB, 0, 15, 0xFF},  // full block
      {0xDC, 8, 15, 0xFF},  // lower half
      {0xDD, 0, 15, 0xF0},  // left half
      {0xDE, 0, 15, 0x0F},  // right half
      {0xDF, 0, 7, 0xFF},   // upper half
  };
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.code);
    for (int row = 0; row < pc::Font8x16Height; ++row) {
      SCOPED_TRACE(row);
      const bool filled = row >= b.first_row && row <= b.last_row;
      EXPECT_EQ(Font8x16[b.code][row], filled ? b.columns : 0);
    }
  }
}

// Letters in neighbouring cells must not run together: the rightmost pixel column of every
// printable ASCII glyph stays clear.
TEST(Font8x16Test, PrintableAsciiLeavesTheRightmostColumnClear) {
  for (int code = 0x21; code <= 0x7E; ++code) {
    SCOPED_TRACE(code);
    for (int row = 0; row < pc::Font8x16Height; ++row) EXPECT_EQ(Font8x16[code][row] & 0x01, 0);
  }
}

// What lies on each edge of a cell: the top and bottom rows as bytes, the left and right
// pixel columns as 16-bit masks (bit r for row r).
uint8_t TopEdge(int code) {
  return Font8x16[code][0];
}
uint8_t BottomEdge(int code) {
  return Font8x16[code][pc::Font8x16Height - 1];
}
uint16_t ColumnEdge(int code, uint8_t pixel) {
  uint16_t mask = 0;
  for (int row = 0; row < pc::Font8x16Height; ++row)
    if (Font8x16[code][row] & pixel) mask = static_cast<uint16_t>(mask | (1u << row));
  return mask;
}
uint16_t LeftEdge(int code) {
  return ColumnEdge(code, 0x80);
}
uint16_t RightEdge(int code) {
  return ColumnEdge(code, 0x01);
}

// Number of separate runs of set bits: one for a single line, two for a double line.
int RunCount(uint32_t bits) {
  return std::popcount(bits & ~(bits << 1));
}

constexpr int SingleVertical = 0xB3, DoubleVertical = 0xBA;
constexpr int SingleHorizontal = 0xC4, DoubleHorizontal = 0xCD;

TEST(Font8x16Test, StraightBoxLinesRunThroughTheWholeCell) {
  for (const int code : {SingleVertical, DoubleVertical}) {
    SCOPED_TRACE(code);
    ASSERT_NE(TopEdge(code), 0);
    for (int row = 0; row < pc::Font8x16Height; ++row)
      EXPECT_EQ(Font8x16[code][row], TopEdge(code));
  }
  for (const int code : {SingleHorizontal, DoubleHorizontal}) {
    SCOPED_TRACE(code);
    ASSERT_NE(LeftEdge(code), 0);
    for (int row = 0; row < pc::Font8x16Height; ++row) {
      const bool on_line = (LeftEdge(code) >> row) & 1;
      EXPECT_EQ(Font8x16[code][row], on_line ? 0xFF : 0x00);
    }
  }
  EXPECT_EQ(RunCount(TopEdge(SingleVertical)), 1);
  EXPECT_EQ(RunCount(TopEdge(DoubleVertical)), 2);
  EXPECT_EQ(RunCount(LeftEdge(SingleHorizontal)), 1);
  EXPECT_EQ(RunCount(LeftEdge(DoubleHorizontal)), 2);
}

// Every box-drawing character B3h-DAh meets its neighbours exactly where the straight lines
// cross the cell edges, and leaves the edges without an arm clear: boxes close without gaps
// or stray pixels.
TEST(Font8x16Test, BoxDrawingCharactersJoinAtTheCellEdges) {
  enum Arm { None, Single, Double };
  struct Box {
    int code;
    Arm up, down, left, right;
  };
  const Box boxes[] = {
      {0xB3, Single, Single, None, None},     {0xB4, Single, Single, Single, None},
      {0xB5, Single, Single, Double, None},   {0xB6, Double, Double, Single, None},
      {0xB7, None, Double, Single, None},     {0xB8, None, Single, Double, None},
      {0xB9, Double, Double, Double, None},   {0xBA, Double, Double, None, None},
      {0xBB, None, Double, Double, None},     {0xBC, Double, None, Double, None},
      {0xBD, Double, None, Single, None},     {0xBE, Single, None, Double, None},
      {0xBF, None, Single, Single, None},     {0xC0, Single, None, None, Single},
      {0xC1, Single, None, Single, Single},   {0xC2, None, Single, Single, Single},
      {0xC3, Single, Single, None, Single},   {0xC4, None, None, Single, Single},
      {0xC5, Single, Single, Single, Single}, {0xC6, Single, Single, None, Double},
      {0xC7, Double, Double, None, Single},   {0xC8, Double, None, None, Double},
      {0xC9, None, Double, None, Double},     {0xCA, Double, None, Double, Double},
      {0xCB, None, Double, Double, Double},   {0xCC, Double, Double, None, Double},
      {0xCD, None, None, Double, Double},     {0xCE, Double, Double, Double, Double},
      {0xCF, Single, None, Double, Double},   {0xD0, Double, None, Single, Single},
      {0xD1, None, Single, Double, Double},   {0xD2, None, Double, Single, Single},
      {0xD3, Double, None, None, Single},     {0xD4, Single, None, None, Double},
      {0xD5, None, Single, None, Double},     {0xD6, None, Double, None, Single},
      {0xD7, Double, Double, Single, Single}, {0xD8, Single, Single, Double, Double},
      {0xD9, Single, None, Single, None},     {0xDA, None, Single, None, Single},
  };
  const auto vertical = [](Arm arm) -> uint8_t {
    return arm == None ? 0 : TopEdge(arm == Single ? SingleVertical : DoubleVertical);
  };
  const auto horizontal = [](Arm arm) -> uint16_t {
    return arm == None ? 0 : LeftEdge(arm == Single ? SingleHorizontal : DoubleHorizontal);
  };
  for (const Box& box : boxes) {
    SCOPED_TRACE(box.code);
    EXPECT_EQ(TopEdge(box.code), vertical(box.up));
    EXPECT_EQ(BottomEdge(box.code), vertical(box.down));
    EXPECT_EQ(LeftEdge(box.code), horizontal(box.left));
    EXPECT_EQ(RightEdge(box.code), horizontal(box.right));
  }
}

// --- the stroked font: its tables ------------------------------------------------------

TEST(StrokedFontTest, GlyphTablesAreWellFormed) {
  int next_point = 0;
  for (int i = 0; i < pc::StrokedGlyphCount; ++i) {
    const pc::StrokedGlyph& glyph = pc::StrokedGlyphs[i];
    SCOPED_TRACE(pc::StrokedFirstChar + i);
    EXPECT_GT(glyph.right, glyph.left);
    EXPECT_EQ(glyph.first_point, next_point);
    next_point = glyph.first_point + glyph.point_count;
    ASSERT_LE(next_point, pc::StrokedPointCount);
    if (pc::StrokedFirstChar + i == ' ') {
      EXPECT_EQ(glyph.point_count, 0);
      continue;
    }
    ASSERT_GT(glyph.point_count, 0);
    bool last_was_pen_up = true;  // a glyph may not begin with a pen-up
    for (int p = glyph.first_point; p < next_point; ++p) {
      const pc::StrokedPoint& point = pc::StrokedPoints[p];
      SCOPED_TRACE(p);
      if (point.x == pc::StrokedPenUp) {
        EXPECT_FALSE(last_was_pen_up);
        last_was_pen_up = true;
        continue;
      }
      last_was_pen_up = false;
      EXPECT_GE(point.x, glyph.left);
      EXPECT_LE(point.x, glyph.right);
      EXPECT_GE(point.y, pc::StrokedCellTop);
      EXPECT_LE(point.y, pc::StrokedCellBottom);
    }
    EXPECT_FALSE(last_was_pen_up);
  }
  EXPECT_EQ(next_point, pc::StrokedPointCount);
}

// --- the stroked font: drawing ---------------------------------------------------------

struct Ink {
  std::set<std::pair<int, int>> pixels;
  int min_x = INT_MAX, max_x = INT_MIN, min_y = INT_MAX, max_y = INT_MIN;
};

void Collect(int x, int y, void* context) {
  Ink& ink = *static_cast<Ink*>(context);
  ink.pixels.emplace(x, y);
  ink.min_x = std::min(ink.min_x, x);
  ink.max_x = std::max(ink.max_x, x);
  ink.min_y = std::min(ink.min_y, y);
  ink.max_y = std::max(ink.max_y, y);
}

Ink Draw(int x, int y, int size, std::string_view text, int* advance = nullptr) {
  Ink ink;
  const int a = pc::DrawStrokedText(x, y, size, text, Collect, &ink);
  if (advance != nullptr) *advance = a;
  return ink;
}

const pc::StrokedGlyph& GlyphOf(char c) {
  return pc::StrokedGlyphs[c - pc::StrokedFirstChar];
}

// round(units × hundredths / 100), halves to even, as the header states it.
int ExpectedPixels(int units, int hundredths) {
  return static_cast<int>(std::nearbyint(units * hundredths / 100.0));
}

TEST(StrokedFontTest, LargerSizesAreLarger) {
  for (int size = pc::StrokedMinSize; size < pc::StrokedMaxSize; ++size) {
    SCOPED_TRACE(size);
    const pc::StrokedScale& scale = pc::StrokedScales[size - 1];
    const pc::StrokedScale& next = pc::StrokedScales[size];
    EXPECT_LT(scale.x_hundredths, next.x_hundredths);
    EXPECT_LT(scale.y_hundredths, next.y_hundredths);
    EXPECT_LT(pc::StrokedTextHeight(size), pc::StrokedTextHeight(size + 1));
    EXPECT_LT(pc::StrokedTextWidth(size, "OMBRAVEL"), pc::StrokedTextWidth(size + 1, "OMBRAVEL"));
    const Ink small = Draw(0, 0, size, "O"), large = Draw(0, 0, size + 1, "O");
    EXPECT_LT(small.max_y - small.min_y, large.max_y - large.min_y);
    EXPECT_LE(small.max_x - small.min_x, large.max_x - large.min_x);
  }
}

// Every printable character at every size: the advance follows the rounding rule, and every
// pixel lies in the text's cell.
TEST(StrokedFontTest, EveryGlyphStaysInItsCellAndAdvancesByItsWidth) {
  for (int size = pc::StrokedMinSize; size <= pc::StrokedMaxSize; ++size) {
    const int height = pc::StrokedTextHeight(size);
    const pc::StrokedScale& scale = pc::StrokedScales[size - 1];
    EXPECT_EQ(height,
              ExpectedPixels(pc::StrokedCellBottom - pc::StrokedCellTop, scale.y_hundredths) + 1);
    for (int c = pc::StrokedFirstChar; c <= pc::StrokedLastChar; ++c) {
      SCOPED_TRACE(testing::Message() << "size " << size << ", character " << c);
      const std::string text(1, static_cast<char>(c));
      const pc::StrokedGlyph& glyph = pc::StrokedGlyphs[c - pc::StrokedFirstChar];
      int advance = -1;
      const Ink ink = Draw(100, 50, size, text, &advance);
      EXPECT_EQ(advance, ExpectedPixels(glyph.right - glyph.left, scale.x_hundredths));
      EXPECT_EQ(advance, pc::StrokedTextWidth(size, text));
      if (c == ' ') {
        EXPECT_TRUE(ink.pixels.empty());
        continue;
      }
      ASSERT_FALSE(ink.pixels.empty());
      EXPECT_GE(ink.min_x, 100);
      EXPECT_LE(ink.max_x, 100 + advance);
      EXPECT_GE(ink.min_y, 50);
      EXPECT_LE(ink.max_y, 50 + height - 1);
    }
  }
}

// A text's advance is taken over the whole text, not rounded glyph by glyph: "!" is 11 units
// wide, half a pixel per unit at size 1, so one "!" gives 5.5 -> 6 and three give 16.5 -> 16.
TEST(StrokedFontTest, AdvanceIsRoundedOnceWithHalvesToEven) {
  ASSERT_EQ(GlyphOf('!').right - GlyphOf('!').left, 11);
  ASSERT_EQ(pc::StrokedScales[0].x_hundredths, 50);
  EXPECT_EQ(pc::StrokedTextWidth(1, "!"), 6);
  EXPECT_EQ(pc::StrokedTextWidth(1, "!!!"), 16);
  int advance = 0;
  Draw(0, 0, 1, "!!!", &advance);
  EXPECT_EQ(advance, 16);
}

// "|" is one stroke from the top of the cell to its bottom; drawn, it is an unbroken column
// of pixels over the cell's full height, both ends included.
TEST(StrokedFontTest, AStrokeIsAnUnbrokenLineWithBothEnds) {
  const pc::StrokedGlyph& bar = GlyphOf('|');
  ASSERT_EQ(bar.point_count, 2);
  const pc::StrokedPoint& top = pc::StrokedPoints[bar.first_point];
  const pc::StrokedPoint& bottom = pc::StrokedPoints[bar.first_point + 1];
  ASSERT_EQ(top.x, bottom.x);
  ASSERT_EQ(top.y, pc::StrokedCellTop);
  ASSERT_EQ(bottom.y, pc::StrokedCellBottom);
  for (int size = pc::StrokedMinSize; size <= pc::StrokedMaxSize; ++size) {
    SCOPED_TRACE(size);
    const Ink ink = Draw(10, 20, size, "|");
    const int column =
        10 + ExpectedPixels(top.x - bar.left, pc::StrokedScales[size - 1].x_hundredths);
    const int rows = pc::StrokedTextHeight(size);
    EXPECT_EQ(ink.pixels.size(), static_cast<size_t>(rows));
    for (int y = 20; y < 20 + rows; ++y) EXPECT_TRUE(ink.pixels.count({column, y})) << y;
  }
}

TEST(StrokedFontTest, BytesOutsideTheFontAdvanceAsASpaceAndDrawNothing) {
  const int space = pc::StrokedTextWidth(4, " ");
  for (const int code : {0x00, 0x1F, 0x7F, 0x80, 0xB3, 0xFF}) {
    SCOPED_TRACE(code);
    const std::string text(1, static_cast<char>(code));
    int advance = -1;
    EXPECT_TRUE(Draw(0, 0, 4, text, &advance).pixels.empty());
    EXPECT_EQ(advance, space);
    EXPECT_EQ(Draw(0, 0, 4, "A" + text + "B").pixels, Draw(0, 0, 4, "A B").pixels);
  }
}

TEST(StrokedFontTest, SizesOutsideOneToTenTakeTheNearestSize) {
  const std::pair<int, int> cases[] = {{0, 1}, {-5, 1}, {11, 10}, {1000, 10}};
  for (const auto& [given, used] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(Draw(0, 0, given, "Ag").pixels, Draw(0, 0, used, "Ag").pixels);
    EXPECT_EQ(pc::StrokedTextWidth(given, "Ag"), pc::StrokedTextWidth(used, "Ag"));
    EXPECT_EQ(pc::StrokedTextHeight(given), pc::StrokedTextHeight(used));
  }
}

TEST(StrokedFontTest, WithoutAPlotRoutineNothingIsDrawnButTheAdvanceIsGiven) {
  EXPECT_EQ(pc::DrawStrokedText(0, 0, 5, "MBRAVEL", nullptr, nullptr),
            pc::StrokedTextWidth(5, "MBRAVEL"));
  int advance = -1;
  EXPECT_TRUE(Draw(0, 0, 5, "", &advance).pixels.empty());
  EXPECT_EQ(advance, 0);
}

// --- the analyzer's title ----------------------------------------------------------------

struct TitleText {
  std::string_view text;
  int size, x, y;
};
constexpr TitleText TitleO{"O", 7, 345, 320};
constexpr TitleText TitleRest{"MBRAVEL", 5, 370, 341};
constexpr TitleText TitleName{"Signal Analyzer", 4, 330, 384};
constexpr TitleText TitleVersion{"Version 1.43", 2, 400, 424};

Ink DrawTitle(const TitleText& t) {
  return Draw(t.x, t.y, t.size, t.text);
}

// The title lies in the part of the waterfall panel that scrolls, x 320-575 and y 328-456,
// so that the waterfall carries all of it away and none of it stays on the frame.
TEST(StrokedTitleTest, TitleLiesInTheScrollingPartOfTheWaterfall) {
  for (const TitleText& t : {TitleO, TitleRest, TitleName, TitleVersion}) {
    SCOPED_TRACE(t.text);
    const Ink ink = DrawTitle(t);
    ASSERT_FALSE(ink.pixels.empty());
    EXPECT_GE(ink.min_x, 320);
    EXPECT_LE(ink.max_x, 575);
    EXPECT_GE(ink.min_y, 328);
    EXPECT_LE(ink.max_y, 456);
  }
}

// "O" and "MBRAVEL" read as one word: the tall initial ends a few pixels before the rest
// begins, stands taller than it, and both sit on one baseline.
TEST(StrokedTitleTest, InitialAndRestReadAsOneWord) {
  const Ink initial = DrawTitle(TitleO), rest = DrawTitle(TitleRest);
  EXPECT_LT(initial.max_x, 370);
  const int gap = rest.min_x - initial.max_x - 1;
  EXPECT_GE(gap, 1);
  EXPECT_LE(gap, 6);
  EXPECT_EQ(initial.max_y, rest.max_y);
  EXPECT_LT(initial.min_y, rest.min_y);
  EXPECT_GT(initial.max_y - initial.min_y, 3 * (rest.max_y - rest.min_y) / 2);
}

// The title's three lines do not touch one another.
TEST(StrokedTitleTest, TitleLinesStayApart) {
  const Ink rest = DrawTitle(TitleRest), name = DrawTitle(TitleName),
            version = DrawTitle(TitleVersion);
  EXPECT_LT(rest.max_y, name.min_y - 1);
  EXPECT_LT(name.max_y, version.min_y - 1);
}

}  // namespace
