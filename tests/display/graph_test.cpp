// The graphics operations on a fresh machine: the pixels that Bar, Rectangle and Line set, the
// hatch's phase, clipping at the screen's edges, the adapter registers that the waterfall
// relies on, and what happens before InitGraph.
#include "display/graph.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "pc/bios/video_bios.h"
#include "pc/chips/vga.h"
#include "pc/machine/machine.h"
#include "screen_pixels.h"

namespace {

constexpr int W = pc::ScreenWidth;
constexpr int H = pc::ScreenHeight;
// The colours that the tests below draw with must differ from this one: the sloped-line and text
// tests take a pixel as drawn simply because it is not 9, and a shape drawn in 9 would leave no
// trace in the full comparisons either.
constexpr uint8_t Ground = 9;  // what the screen holds before the operation under test
// Used as a regular expression by the death test, so the parentheses are escaped to match
// literally.
constexpr const char* NotInitialized = "BGI Error: Graphics not initialized \\(use InitGraph\\)";

using testing_support::PixelIn;
using testing_support::Screen;

Screen Pixels() {
  return testing_support::ScreenPixels();
}

bool OnScreen(int x, int y) {
  return x >= 0 && y >= 0 && x < W && y < H;
}

// Pixels of a horizontal, vertical or 45-degree segment, ends included, clipped to the screen.
void MarkSegment(Screen& s, int x1, int y1, int x2, int y2, uint8_t colour) {
  // Each step is -1, 0 or 1 per axis, so the loop reaches (x2, y2) only for the slopes named
  // above; from (0, 0) to (10, 3) it would pass the end and never stop. Reversed ends work: (57,
  // 47) to (50, 40) steps by -1 on both axes and marks eight pixels.
  const int sx = (x2 > x1) - (x2 < x1), sy = (y2 > y1) - (y2 < y1);
  for (int x = x1, y = y1;; x += sx, y += sy) {
    // Points off the screen are skipped one by one and the walk goes on, so a segment that starts
    // outside still enters at the right pixel.
    if (OnScreen(x, y)) PixelIn(s, x, y) = colour;
    // Tested after marking, so the far end is included and a single point, whose steps are both 0,
    // is marked once.
    if (x == x2 && y == y2) break;
  }
}

void MarkBox(Screen& s, int left, int top, int right, int bottom, uint8_t colour) {
  // Both corners belong to the box. Clamping the loop bounds, instead of testing each pixel, keeps
  // a box over the whole 16-bit range down to the screen's own pixels; a box wholly outside gives
  // an empty loop.
  for (int y = std::max(top, 0); y <= std::min(bottom, H - 1); ++y) {
    for (int x = std::max(left, 0); x <= std::min(right, W - 1); ++x) PixelIn(s, x, y) = colour;
  }
}

// The registers that the waterfall's direct writes rely on, as the graphics layer must leave them.
void ExpectWaterfallRegisters(const char* after) {
  SCOPED_TRACE(after);
  const pc::Vga& vga = pc::TheVga();
  // Together these values let a plain byte written to video memory arrive unchanged: no set/reset
  // colour replaces it, it is neither rotated nor combined with the latches, all eight pixels of
  // the byte take it, and all four planes are open. Of the mode register only the two write mode
  // bits are compared.
  EXPECT_EQ(vga.graphics[pc::EnableSetResetIndex], 0) << "set/reset enabled";
  EXPECT_EQ(vga.graphics[pc::DataRotateIndex], 0) << "logical function or rotation";
  EXPECT_EQ(vga.graphics[pc::GraphicsModeIndex] & 3, 0) << "write mode";
  EXPECT_EQ(vga.graphics[pc::BitMaskIndex], 0xFF) << "bit mask";
  EXPECT_EQ(vga.map_mask, 0x0F) << "map mask";
}

class Graph : public testing::Test {
 protected:
  // Tests with a table of cases call this again for each case, so every case starts from a full
  // screen of Ground and a newly started graphics layer. InitGraph has to come before the fill,
  // because drawing without it ends the program. The fill style is left at solid Ground, so a test
  // that uses Bar sets its own.
  void SetUp() override {
    pc::ResetMachine();
    TheGraph() = GraphState{};
    InitGraph(VgaDriver, VgaHiMode, "");
    SetFillStyle(SolidFill, Ground);
    Bar(0, 0, W - 1, H - 1);
    before = Pixels();
  }
  // The screen as read back after the fill; the expected pictures start as copies of it, so a
  // pixel changed outside the shape also fails the comparison.
  Screen before;
};

struct BoxCase {
  const char* name;
  int16_t left, top, right, bottom;
};

TEST_F(Graph, HatchIsAnchoredToTheScreen) {
  constexpr uint8_t Rows[8] = {0xFF, 0x88, 0x88, 0x88, 0xFF, 0x88, 0x88, 0x88};
  // The unaligned box tells the two possible anchors apart: its corner (13, 21) is column 5 of row
  // 5 in the pattern, a clear bit, whereas a hatch starting at the box's own corner would have a
  // set bit there.
  const BoxCase cases[] = {{"unaligned", 13, 21, 50, 44},
                           {"one cell", 0, 0, 7, 7},
                           {"one pixel with a set bit", 4, 5, 4, 5},
                           {"one pixel with a clear bit", 5, 5, 5, 5},
                           {"the waterfall interior", 320, 328, 576, 456},
                           {"the bottom right corner", 601, 470, 639, 479}};
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetFillStyle(HatchFill, 5);
    Bar(c.left, c.top, c.right, c.bottom);
    Screen expected = before;
    for (int y = c.top; y <= c.bottom; ++y) {
      for (int x = c.left; x <= c.right; ++x) {
        // Clear bits are painted 0, not left as Ground. At (4, 5) row 5 is 0x88 and the mask 0x80
        // >> 4 is 0x08, so the pixel is 5; at (5, 5) the mask is 0x04 and the pixel is 0.
        PixelIn(expected, x, y) = (Rows[y & 7] & (0x80 >> (x & 7))) ? 5 : 0;
      }
    }
    EXPECT_TRUE(Pixels() == expected);
  }
}

TEST_F(Graph, BarAndRectangleIncludeBothCorners) {
  SetFillStyle(SolidFill, 7);
  Bar(10, 20, 30, 40);
  SetColor(12);
  Rectangle(100, 200, 130, 240);
  // With both corners on the same point, the four sides fall together into one pixel.
  Rectangle(300, 300, 300, 300);
  Screen expected = before;
  MarkBox(expected, 10, 20, 30, 40, 7);
  MarkSegment(expected, 100, 200, 130, 200, 12);
  MarkSegment(expected, 100, 240, 130, 240, 12);
  MarkSegment(expected, 100, 200, 100, 240, 12);
  MarkSegment(expected, 130, 200, 130, 240, 12);
  PixelIn(expected, 300, 300) = 12;
  EXPECT_TRUE(Pixels() == expected);
}

struct SegmentCase {
  const char* name;
  int16_t x1, y1, x2, y2;
};

TEST_F(Graph, StraightAndDiagonalLinesDrawBothEnds) {
  const SegmentCase cases[] = {
      {"a point", 5, 5, 5, 5},
      {"horizontal", 10, 10, 20, 10},
      {"horizontal, reversed", 20, 30, 10, 30},
      {"vertical, reversed", 100, 200, 100, 150},
      {"diagonal", 0, 0, 7, 7},
      {"diagonal, reversed", 57, 47, 50, 40},
      {"anti-diagonal", 200, 10, 190, 20},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetColor(14);
    Line(c.x1, c.y1, c.x2, c.y2);
    Screen expected = before;
    MarkSegment(expected, c.x1, c.y1, c.x2, c.y2, 14);
    EXPECT_TRUE(Pixels() == expected);
  }
}

// A line of any slope: both ends, one pixel per step along its longer axis, each within half
// a pixel of the ideal line.
TEST_F(Graph, SlopedLinesAreOnePixelWide) {
  const SegmentCase cases[] = {{"shallow", 0, 0, 10, 3},
                               {"shallow, reversed", 10, 3, 0, 0},
                               {"steep", 300, 100, 297, 140},
                               {"steep, reversed", 297, 140, 300, 100},
                               {"long shallow", 20, 400, 619, 379}};
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetColor(10);
    Line(c.x1, c.y1, c.x2, c.y2);
    const Screen after = Pixels();
    const int dx = c.x2 - c.x1, dy = c.y2 - c.y1;
    // The offset below divides by the longer axis's difference, which is nonzero as long as no
    // case is a single point.
    const bool x_major = std::abs(dx) >= std::abs(dy);
    const int steps = std::max(std::abs(dx), std::abs(dy));
    int lit = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const uint8_t p = after[static_cast<size_t>(y * W + x)];
        if (p == Ground) continue;
        ASSERT_EQ(p, 10) << x << "," << y;
        ++lit;
        // The distance is measured along the shorter axis. For (0, 0) to (10, 3) the ideal y at x
        // 4 is 1.2, so only row 1 passes; at x 5 it is 1.5, and row 1 or row 2 will do.
        const double off = x_major ? y - (c.y1 + static_cast<double>(x - c.x1) * dy / dx)
                                   : x - (c.x1 + static_cast<double>(y - c.y1) * dx / dy);
        EXPECT_LE(std::abs(off), 0.5) << x << "," << y;
      }
    }
    // The offset check alone would accept a gap, or both rows at a tie. The count adds that the
    // line from (0, 0) to (10, 3) lights 11 pixels.
    EXPECT_EQ(lit, steps + 1);
    EXPECT_EQ(after[static_cast<size_t>(c.y1 * W + c.x1)], 10);
    EXPECT_EQ(after[static_cast<size_t>(c.y2 * W + c.x2)], 10);
  }
}

TEST_F(Graph, EverythingIsClippedAtTheScreenEdges) {
  // The loop sets fill colour 6 and line colour 13 before calling draw, so expect marks bars in 6
  // and lines in 13. An empty expect means that the screen must stay as it was.
  struct Case {
    const char* name;
    std::function<void()> draw;
    std::function<void(Screen&)> expect;
  };
  const Case cases[] = {
      {"bar over the top left corner", [] { Bar(-10, -10, 5, 5); },
       [](Screen& s) { MarkBox(s, 0, 0, 5, 5, 6); }},
      {"bar over the bottom right corner", [] { Bar(630, 470, 700, 500); },
       [](Screen& s) { MarkBox(s, 630, 470, 639, 479, 6); }},
      {"bar beyond the right edge", [] { Bar(640, 0, 700, 479); }, [](Screen&) {}},
      {"bar over the whole 16-bit range", [] { Bar(-32768, -32768, 32767, 32767); },
       [](Screen& s) { MarkBox(s, 0, 0, 639, 479, 6); }},
      {"line into the top left corner", [] { Line(-5, -5, 5, 5); },
       [](Screen& s) { MarkSegment(s, 0, 0, 5, 5, 13); }},
      {"line out of the bottom right corner", [] { Line(630, 470, 650, 490); },
       [](Screen& s) { MarkSegment(s, 630, 470, 639, 479, 13); }},
      {"line across the left edge", [] { Line(-100, 240, 100, 240); },
       [](Screen& s) { MarkSegment(s, 0, 240, 100, 240, 13); }},
      {"line through the whole column", [] { Line(320, -50, 320, 600); },
       [](Screen& s) { MarkSegment(s, 320, 0, 320, 479, 13); }},
      {"line over the 16-bit range", [] { Line(-32768, 100, 32767, 100); },
       [](Screen& s) { MarkSegment(s, 0, 100, 639, 100, 13); }},
      {"line left of the screen", [] { Line(-20, 10, -1, 30); }, [](Screen&) {}},
      {"line below the screen", [] { Line(10, 480, 30, 490); }, [](Screen&) {}},
      {"rectangle around the screen", [] { Rectangle(-3, -3, 642, 482); }, [](Screen&) {}},
      {"rectangle over the top left corner", [] { Rectangle(-3, -3, 5, 5); },
       [](Screen& s) {
         // Only the right and bottom sides cross the screen. The other two lie at -3 and must
         // vanish, not be moved to the edge at 0.
         MarkSegment(s, 5, 0, 5, 5, 13);
         MarkSegment(s, 0, 5, 5, 5, 13);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetFillStyle(SolidFill, 6);
    SetColor(13);
    c.draw();
    Screen expected = before;
    c.expect(expected);
    EXPECT_TRUE(Pixels() == expected);
    ExpectWaterfallRegisters(c.name);
    // The shared register check does not cover the two index registers, so they are compared here,
    // after shapes that are partly or wholly off the screen as well.
    EXPECT_EQ(pc::TheVga().graphics_index, 0);
    EXPECT_EQ(pc::TheVga().sequencer_index, 0);
  }
}

TEST_F(Graph, TextAtTheEdgesStaysOnItsOwnSide) {
  struct Case {
    const char* name;
    int16_t x, y;
    int left, top, right, bottom;  // where no pixel may appear
  };
  // The forbidden area is the half of the screen away from the text, where pixels would turn up if
  // a coordinate wrapped round to the opposite edge. What appears in the nearer half is not
  // compared.
  const Case cases[] = {{"left of the screen", -20, 100, 320, 0, 639, 479},
                        {"at the right edge", 630, 100, 0, 0, 319, 479},
                        {"at the bottom edge", 100, 470, 0, 0, 639, 239},
                        {"above the screen", 100, -20, 0, 240, 639, 479}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetColor(15);
    SetTextStyle(TriplexFont, HorizDir, 4);
    OutTextXY(c.x, c.y, "WMW");
    const Screen drawn = Pixels();
    int stray = 0;
    for (int y = c.top; y <= c.bottom; ++y) {
      for (int x = c.left; x <= c.right; ++x)
        stray += drawn[static_cast<size_t>(y * W + x)] != Ground;
    }
    EXPECT_EQ(stray, 0);
    ExpectWaterfallRegisters(c.name);
  }
}

TEST_F(Graph, NoOperationChangesTheRegistersTheWaterfallUses) {
  // The checks follow one another without a reset, so a register left wrong by one operation can
  // also fail the later checks; the first label reported names the operation to look at.
  ExpectWaterfallRegisters("InitGraph");
  SetPalette(3, 3);
  ExpectWaterfallRegisters("SetPalette");
  SetRGBPalette(3, 19, 19, 19);
  ExpectWaterfallRegisters("SetRGBPalette");
  SetColor(14);
  ExpectWaterfallRegisters("SetColor");
  SetFillStyle(HatchFill, 3);
  ExpectWaterfallRegisters("SetFillStyle");
  Bar(320, 328, 576, 456);
  ExpectWaterfallRegisters("Bar");
  Rectangle(319, 327, 577, 457);
  ExpectWaterfallRegisters("Rectangle");
  Line(575, 400, 575, 400);
  ExpectWaterfallRegisters("Line");
  SetTextStyle(TriplexFont, HorizDir, 7);
  ExpectWaterfallRegisters("SetTextStyle");
  OutTextXY(345, 320, "O");
  ExpectWaterfallRegisters("OutTextXY");
}

TEST_F(Graph, PaletteOperationsReachTheAdapter) {
  SetPalette(3, 20);
  EXPECT_EQ(pc::TheVga().palette[3], 20);
  // The colour number selects the DAC register directly: 12 must arrive in dac[12], with the
  // components unscaled.
  SetRGBPalette(12, 0, 0, 42);
  EXPECT_EQ(pc::TheVga().dac[12].red, 0);
  EXPECT_EQ(pc::TheVga().dac[12].green, 0);
  EXPECT_EQ(pc::TheVga().dac[12].blue, 42);
}

// Before InitGraph: a fresh machine in a text mode, the graphics layer not started.
class GraphBeforeInit : public testing::Test {
 protected:
  void SetUp() override {
    pc::ResetMachine();
    // The graphics state outlives a single test, so without this an earlier InitGraph in the same
    // process would still count.
    TheGraph() = GraphState{};
  }
};

TEST_F(GraphBeforeInit, SetPaletteDoesNothingAndGoesOn) {
  // A copy, not a reference, so that the comparison below is with the values from before the
  // calls.
  const auto palette = pc::TheVga().palette;
  SetPalette(3, 20);
  SetPalette(15, 0);
  EXPECT_EQ(pc::TheVga().palette, palette);
  EXPECT_EQ(pc::TheVideoBios().mode, pc::Mode80x25Colour);
}

// A death test: the suite's name says so (gtest runs them first; an emulated build leaves them
// out, see tests/not_emulated.cmake).
using GraphBeforeInitDeathTest = GraphBeforeInit;

TEST_F(GraphBeforeInitDeathTest, DrawingEndsTheProgramWithExitCode1) {
  struct Case {
    const char* name;
    std::function<void()> draw;
  };
  const Case cases[] = {
      {"SetRGBPalette", [] { SetRGBPalette(1, 2, 3, 4); }},
      {"SetColor", [] { SetColor(14); }},
      {"SetFillStyle", [] { SetFillStyle(SolidFill, 0); }},
      {"Bar", [] { Bar(64, 24, 576, 279); }},
      {"Rectangle", [] { Rectangle(63, 23, 577, 280); }},
      {"Line", [] { Line(56, 100, 63, 100); }},
      {"SetTextStyle", [] { SetTextStyle(TriplexFont, HorizDir, 7); }},
      {"OutTextXY", [] { OutTextXY(345, 320, "O"); }},
  };
  // Each statement runs in a child process, so neither the redirected output nor the exit reaches
  // this one, and the next case needs no new SetUp. The pattern is anchored at both ends: the
  // message and its newline must be the whole output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The message goes to the console's standard output; the death test reads standard error.
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          c.draw();
        },
        testing::ExitedWithCode(1), std::string("^") + NotInitialized + "\n$");
  }
}

}  // namespace
