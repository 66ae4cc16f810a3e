// The graphics layer of the analyzer: the operations that the screen, the panels and the
// notices draw with, on the 640 × 480 16-colour screen (BIOS mode 12h) of the stand-in VGA.
//
// Coordinates are pixels, x rightwards and y downwards from (0, 0) to (639, 479); corners are
// inclusive and everything is clipped to the screen. Colours are palette indices 0-15. No
// operation changes the adapter's registers, so the adapter stays in write mode 0, bit mask
// FFh, set/reset off, replace function and all planes enabled, as the waterfall expects.
// Until InitGraph has run, SetPalette does nothing and every other drawing operation ends the
// program with "BGI Error: Graphics not initialized (use InitGraph)" and exit code 1.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr int16_t VgaDriver = 9;
inline constexpr int16_t VgaHiMode = 2;
inline constexpr int16_t TriplexFont = 1;
inline constexpr int16_t HorizDir = 0;
inline constexpr uint16_t EmptyFill = 0;
inline constexpr uint16_t SolidFill = 1;
inline constexpr uint16_t HatchFill = 7;

struct GraphState {
  bool active = false;
  uint8_t colour = 15;
  uint16_t fill_pattern = SolidFill;
  uint8_t fill_colour = 15;
  int16_t text_font = TriplexFont;
  int16_t text_direction = HorizDir;
  int16_t text_size = 1;
};

GraphState& TheGraph();

// The driver and the stroked font are held in the program; registration cannot fail here.
// Both give 0 or more on success, negative on failure; the font is font 1.
int16_t RegisterBGIdriver();
int16_t RegisterBGIfont();

// Enters mode 12h (640 × 480, 16 colours, screen cleared) with the default drawing state.
void InitGraph(int16_t driver, int16_t mode, std::string_view path);
// Colour `colour` shows DAC register `value`.
void SetPalette(uint16_t colour, int16_t value);
// DAC register `colour` takes the 6-bit components.
void SetRGBPalette(int16_t colour, int16_t red, int16_t green, int16_t blue);
void SetColor(uint16_t colour);
// Pattern EmptyFill (colour 0), SolidFill or HatchFill (8 × 8, anchored to the screen: row
// y AND 7 of FFh 88h 88h 88h FFh 88h 88h 88h, bit 7 leftmost at x AND 7 = 0; set bits in the
// fill colour, clear bits in colour 0).
void SetFillStyle(uint16_t pattern, uint16_t colour);
// Fills the rectangle with the fill style, without an outline.
void Bar(int16_t left, int16_t top, int16_t right, int16_t bottom);
// A one-pixel outline in the drawing colour.
void Rectangle(int16_t left, int16_t top, int16_t right, int16_t bottom);
// A one-pixel line in the drawing colour, both end points drawn. A vertical line (a point among
// them) goes straight into the planes, the others pixel by pixel.
void Line(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void SetTextStyle(int16_t font, int16_t direction, uint16_t size);
// Stroked text in the drawing colour, its left top at (x, y).
void OutTextXY(int16_t x, int16_t y, std::string_view text);

// How vertical lines and the waterfall's shift reach video memory. Direct, the default: straight
// into the planes' memory, a column or a 64-bit word at a time, where the adapter's state lets a
// driver do so. Stepwise: pixel by pixel through the line walk, and byte by byte through the
// adapter's CPU access, as the drawing rules put it. Both leave the same video memory,
// registers and latches; Stepwise is the reference that the tests hold Direct to.
enum class PlaneAccess { Direct, Stepwise };
void SetPlaneAccess(PlaneAccess access);
PlaneAccess CurrentPlaneAccess();
