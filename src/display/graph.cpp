/*
 * Turns the analyzer's drawing calls into pixel writes on the VGA, using one drawing state shared
 * by the whole program. InitGraph resets that state, the setters change it, and later bars, lines
 * and text read it. Slanted and horizontal lines and text reach the screen through Plot, while
 * bars and vertical lines clip their own ranges and write whole runs when plane access is Direct.
 */
#include "display/graph.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "pc/bios/video_bios.h"
#include "pc/chips/vga.h"
#include "pc/fonts/line_walk.h"
#include "pc/fonts/stroked_font.h"
#include "pc/machine/machine.h"
#include "pc/runtime/console.h"

namespace {

GraphState graph;
// Kept outside GraphState, so the reset in InitGraph leaves the chosen access as it was.
PlaneAccess plane_access = PlaneAccess::Direct;

constexpr std::array<uint8_t, 8> SolidPattern{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::array<uint8_t, 8> EmptyPattern{};
constexpr std::array<uint8_t, 8> HatchPattern{0xFF, 0x88, 0x88, 0x88, 0xFF, 0x88, 0x88, 0x88};

void RequireGraphics() {
  if (graph.active) return;
  pc::ConsoleWrite("BGI Error: Graphics not initialized (use InitGraph)\n");
  pc::ExitProgram(1);
}

// Drops pixels off the screen, so the line walk and the text can pass coordinates that run past
// its edges.
void Plot(int x, int y, uint8_t colour) {
  if (x < 0 || y < 0 || x >= pc::ScreenWidth || y >= pc::ScreenHeight) return;
  pc::PutPixel(pc::TheVga(), x, y, colour);
}

void PlotInDrawingColour(int x, int y, void*) {
  Plot(x, y, graph.colour);
}

// A pattern number other than EmptyFill and HatchFill fills solid.
const std::array<uint8_t, 8>& FillPattern() {
  switch (graph.fill_pattern) {
    case EmptyFill:
      return EmptyPattern;
    case HatchFill:
      return HatchPattern;
    default:
      return SolidPattern;
  }
}

}  // namespace

void SetPlaneAccess(PlaneAccess access) {
  plane_access = access;
}
PlaneAccess CurrentPlaneAccess() {
  return plane_access;
}

GraphState& TheGraph() {
  return graph;
}

int16_t RegisterBGIdriver() {
  return 0;
}
int16_t RegisterBGIfont() {
  return TriplexFont;
}

void InitGraph(int16_t, int16_t, std::string_view) {
  pc::BiosSetMode(pc::ModeVga640x480);
  // The fresh state has active false, so the flag must be set after this assignment.
  graph = GraphState{};
  graph.active = true;
  pc::GraphicsModeEntered();
}

void SetPalette(uint16_t colour, int16_t value) {
  if (!graph.active || colour > 15) return;
  // The mask keeps the register number within 0 to 63: 64 becomes 0.
  pc::TheVga().palette[colour] = static_cast<uint8_t>(value & 0x3F);
}

void SetRGBPalette(int16_t colour, int16_t red, int16_t green, int16_t blue) {
  RequireGraphics();
  pc::TheVga().dac[static_cast<uint8_t>(colour)] =
      pc::Rgb6{static_cast<uint8_t>(red & 0x3F), static_cast<uint8_t>(green & 0x3F),
               static_cast<uint8_t>(blue & 0x3F)};
}

void SetColor(uint16_t colour) {
  RequireGraphics();
  graph.colour = static_cast<uint8_t>(colour & 15);
}

void SetFillStyle(uint16_t pattern, uint16_t colour) {
  RequireGraphics();
  graph.fill_pattern = pattern;
  graph.fill_colour = static_cast<uint8_t>(colour & 15);
}

// Corners may come in either order. A bar wholly off the screen leaves an empty range: left 700
// and right 710 give x0 = 700 and x1 = 639, and nothing is drawn.
void Bar(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  RequireGraphics();
  const int x0 = std::max<int>(std::min(left, right), 0);
  const int x1 = std::min<int>(std::max(left, right), pc::ScreenWidth - 1);
  const int y0 = std::max<int>(std::min(top, bottom), 0);
  const int y1 = std::min<int>(std::max(top, bottom), pc::ScreenHeight - 1);
  const auto& pattern = FillPattern();
  for (int y = y0; y <= y1; ++y) {
    const uint8_t bits = pattern[static_cast<size_t>(y & 7)];
    if (plane_access == PlaneAccess::Direct && x0 <= x1) {
      // The pattern's bits lie as the pixels' bits of a plane byte: whole bytes at once.
      pc::PutRowPattern(pc::TheVga(), y, x0, x1, bits, graph.fill_colour);
      continue;
    }
    // With the hatch, row 9 takes entry 1, 88h: x = 12 tests bit 08h, which is set, and x = 13
    // tests 04h, which is clear and gives colour 0.
    for (int x = x0; x <= x1; ++x) Plot(x, y, (bits & (0x80 >> (x & 7))) ? graph.fill_colour : 0);
  }
}

void Line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  RequireGraphics();
  if (x1 == x2 && plane_access == PlaneAccess::Direct) {
    // The walk of a vertical line is the column from one end to the other, clipped as Plot
    // clips each of its pixels.
    const int top = std::max<int>(std::min(y1, y2), 0);
    const int bottom = std::min<int>(std::max(y1, y2), pc::ScreenHeight - 1);
    if (x1 >= 0 && x1 < pc::ScreenWidth && top <= bottom) {
      pc::PutColumn(pc::TheVga(), x1, top, bottom, graph.colour);
    }
    // Returns even when the column is off the screen, since the walk would plot nothing there
    // either.
    return;
  }
  pc::WalkLine(x1, y1, x2, y2, [](int x, int y) { Plot(x, y, graph.colour); });
}

void Rectangle(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  RequireGraphics();
  Line(left, top, right, top);
  Line(right, top, right, bottom);
  Line(right, bottom, left, bottom);
  Line(left, bottom, left, top);
}

void SetTextStyle(int16_t font, int16_t direction, uint16_t size) {
  RequireGraphics();
  graph.text_font = font;
  graph.text_direction = direction;
  // Size 0 becomes 1 and 25 becomes 10.
  graph.text_size = static_cast<int16_t>(std::clamp<int>(size, 1, 10));
}

void OutTextXY(int16_t x, int16_t y, std::string_view text) {
  RequireGraphics();
  pc::DrawStrokedText(x, y, graph.text_size, text, PlotInDrawingColour, nullptr);
}
