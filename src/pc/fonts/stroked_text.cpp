// Drawing text with the stroked font: glyph points scaled to pixels, strokes walked as
// one-pixel lines.
#include <cstdint>
#include <cstdlib>

#include "pc/fonts/line_walk.h"
#include "pc/fonts/stroked_font.h"

namespace pc {
namespace {

constexpr int64_t HundredthsPerUnit = 100;

// value / divisor to the nearest integer, halves to the even neighbour; divisor > 0. Pen
// positions are kept in 64 bits so that no text is long enough to overflow them.
int RoundDivide(int64_t value, int64_t divisor) {
  int64_t quotient = value / divisor;
  int64_t remainder = value % divisor;
  if (remainder < 0) {
    remainder += divisor;
    --quotient;
  }
  const int64_t twice = 2 * remainder;
  if (twice > divisor || (twice == divisor && (quotient & 1) != 0)) ++quotient;
  return static_cast<int>(quotient);
}

const StrokedScale& ScaleOf(int size) {
  if (size < StrokedMinSize) size = StrokedMinSize;
  if (size > StrokedMaxSize) size = StrokedMaxSize;
  return StrokedScales[size - StrokedMinSize];
}

// The glyph that a byte of text draws: its own, or the space for a byte the font lacks.
const StrokedGlyph& GlyphOf(char c) {
  const int code = static_cast<unsigned char>(c);
  if (code < StrokedFirstChar || code > StrokedLastChar) return StrokedGlyphs[0];
  return StrokedGlyphs[code - StrokedFirstChar];
}

void DrawLine(int x0, int y0, int x1, int y1, StrokedPlot plot, void* context) {
  WalkLine(x0, y0, x1, y1, [plot, context](int x, int y) { plot(x, y, context); });
}

}  // namespace

int DrawStrokedText(int x, int y, int size, std::string_view text, StrokedPlot plot,
                    void* context) {
  const StrokedScale& scale = ScaleOf(size);
  int64_t pen = 0;
  for (const char c : text) {
    const StrokedGlyph& glyph = GlyphOf(c);
    // Hershey x of the cell's left edge: the glyph's left edge stands at the pen.
    const int64_t origin = pen - glyph.left;
    pen += glyph.right - glyph.left;
    if (plot == nullptr) continue;
    bool pen_down = false;
    int last_x = 0, last_y = 0;
    for (int i = 0; i < glyph.point_count; ++i) {
      const StrokedPoint& point = StrokedPoints[glyph.first_point + i];
      if (point.x == StrokedPenUp) {
        pen_down = false;
        continue;
      }
      const int px = x + RoundDivide((origin + point.x) * scale.x_hundredths, HundredthsPerUnit);
      const int py =
          y + RoundDivide((point.y - StrokedCellTop) * scale.y_hundredths, HundredthsPerUnit);
      // A stroke's first point is drawn as a line of its own, so that a one-point stroke
      // still shows.
      if (pen_down) {
        DrawLine(last_x, last_y, px, py, plot, context);
      } else {
        DrawLine(px, py, px, py, plot, context);
      }
      pen_down = true;
      last_x = px;
      last_y = py;
    }
  }
  return RoundDivide(pen * scale.x_hundredths, HundredthsPerUnit);
}

int StrokedTextWidth(int size, std::string_view text) {
  int64_t pen = 0;
  for (const char c : text) {
    const StrokedGlyph& glyph = GlyphOf(c);
    pen += glyph.right - glyph.left;
  }
  return RoundDivide(pen * ScaleOf(size).x_hundredths, HundredthsPerUnit);
}

int StrokedTextHeight(int size) {
  return RoundDivide((StrokedCellBottom - StrokedCellTop) * ScaleOf(size).y_hundredths,
                     HundredthsPerUnit) +
         1;
}

}  // namespace pc
