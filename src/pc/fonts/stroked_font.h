// The stroked font of the stand-in PC's graphics layer, the one that draws the title: the
// printable ASCII characters 20h-7Eh of the Hershey triplex roman font, a serif face whose
// thick strokes are three pen lines side by side, and the routines that draw text with it at
// sizes 1 to 10.
//
// Glyphs are strokes in Hershey units: x to the right, y downwards. Every glyph shares one
// cell from StrokedCellTop to StrokedCellBottom; capitals and the tall small letters run from
// StrokedCapTop to StrokedBaseline, descenders go on below it, brackets fill the whole cell.
// A glyph's strokes lie from its `left` to its `right` edge, and `right - left` is its advance.
// The tables are generated from the Hershey Fonts by tools/fonts/make_stroked_font.py (see
// FONTS-LICENSES.md beside this file for the acknowledgements that go with them).
//
// Typical use, with the caller's own pixel routine:
//   pc::DrawStrokedText(345, 320, 7, "O", PlotPixel, &screen);
#pragma once
#include <cstdint>
#include <string_view>

namespace pc {

// --- the font's data -----------------------------------------------------------------------

// One point of a stroke. A point whose x is StrokedPenUp lifts the pen: the next point starts
// a new stroke. A glyph never begins or ends with a pen-up and never has two in a row.
struct StrokedPoint {
  int8_t x = 0;
  int8_t y = 0;
};
inline constexpr int8_t StrokedPenUp = -128;

// One character: its edges in Hershey units (the pen advances by right - left) and its points,
// StrokedPoints[first_point] onwards, point_count of them (none for the space).
struct StrokedGlyph {
  int8_t left = 0;
  int8_t right = 0;
  uint16_t first_point = 0;
  uint16_t point_count = 0;
};

// The characters the font has; StrokedGlyphs[c - StrokedFirstChar] is character c.
inline constexpr int StrokedFirstChar = 0x20;
inline constexpr int StrokedLastChar = 0x7E;
inline constexpr int StrokedGlyphCount = StrokedLastChar - StrokedFirstChar + 1;

// The cell in Hershey units. The top of the cell is the y at which a text is placed.
inline constexpr int StrokedCellTop = -16;
inline constexpr int StrokedCapTop = -12;
inline constexpr int StrokedBaseline = 9;
inline constexpr int StrokedCellBottom = 16;

extern const StrokedGlyph StrokedGlyphs[StrokedGlyphCount];
extern const StrokedPoint StrokedPoints[];
extern const uint16_t StrokedPointCount;

// --- sizes ---------------------------------------------------------------------------------

inline constexpr int StrokedMinSize = 1;
inline constexpr int StrokedMaxSize = 10;

// Pixels per Hershey unit at one size, in hundredths, across and down. Both grow strictly
// with the size. From size 4 to size 7 the height grows faster than the width, so that the
// title's initial at size 7 stands tall beside the rest of its word at size 5, ends just
// before it and shares its baseline; above size 7 the width catches up again.
struct StrokedScale {
  int16_t x_hundredths = 100;
  int16_t y_hundredths = 100;
};
inline constexpr StrokedScale StrokedScales[StrokedMaxSize] = {
    {50, 50},    // size 1
    {65, 70},    // size 2: "Version 1.43"
    {80, 85},    // size 3
    {90, 100},   // size 4: "Signal Analyzer"
    {110, 120},  // size 5: "MBRAVEL"
    {115, 160},  // size 6
    {120, 204},  // size 7: the initial "O"
    {175, 250},  // size 8
    {240, 300},  // size 9
    {305, 360},  // size 10
};

// --- drawing -------------------------------------------------------------------------------

// The pixel routine that DrawStrokedText calls: one pixel at (x, y), `context` passed through.
using StrokedPlot = void (*)(int x, int y, void* context);

// Draws `text` with its cell's left edge at x and its cell's top at y, at `size` (below 1
// counts as 1, above 10 as 10). Every point of a glyph maps to pixel
//   (x + round((pen + px - left) * sx), y + round((py - StrokedCellTop) * sy))
// where pen is the sum of the advances of the characters before it in Hershey units, sx and
// sy the size's scale and round goes to the nearest integer, halves to even. Each stroke is
// drawn as one-pixel lines between its successive points, both ends of every line included;
// a stroke of one point is one pixel. A pixel may be plotted more than once. Bytes outside
// 20h-7Eh draw nothing and advance as far as a space. Nothing is clipped: plot sees every
// pixel; with a null plot nothing is drawn. Returns the text's advance in pixels, the same as
// StrokedTextWidth(size, text); every pixel drawn lies in columns x to x + that advance and
// in rows y to y + StrokedTextHeight(size) - 1.
int DrawStrokedText(int x, int y, int size, std::string_view text, StrokedPlot plot, void* context);

// The advance of `text` at `size` in pixels: where the pen stands after it, round(sum of the
// advances × sx). Draws nothing.
int StrokedTextWidth(int size, std::string_view text);

// The number of pixel rows that the cell takes at `size`.
int StrokedTextHeight(int size);

}  // namespace pc
