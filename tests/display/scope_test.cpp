// The oscilloscope panel on a freshly drawn screen: the vertical scale, the two trigger
// searches, and the strokes, which replace exactly the previous trace and nothing else.
// The expected rows come from the integer form of the scale (panel_model.h) and the expected
// trace start from the searches as the rules word them, case by case.
#include "display/scope.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "display/layout.h"
#include "display/screen.h"
#include "panel_model.h"
#include "pc/chips/vga.h"

namespace {

using panel_model::ScopeRowOf;

constexpr int Left = ScopeInterior.left, Right = ScopeInterior.right, Top = ScopeInterior.top,
              Bottom = ScopeInterior.bottom;
constexpr uint8_t Trace = 14;
constexpr uint8_t FrameColour = 13;

using Window = std::array<uint8_t, 1024>;

Window Silence() {
  Window w;
  w.fill(128);
  return w;
}

// The interior as the strokes of one trace starting at `start` leave it on a black panel:
// column c joins the row of sample start + c - 1 (for column 0 its own) to its own row.
panel_model::Picture TraceOf(const Window& w, int start) {
  panel_model::Picture p = panel_model::ScopeInterior();
  int from = ScopeRowOf(w[static_cast<size_t>(start)]);
  for (int c = 0; c <= 192; ++c) {
    const int to = ScopeRowOf(w[static_cast<size_t>(start + c)]);
    p.stroke(Left + c, from, to, Trace);
    from = to;
  }
  return p;
}

std::string InteriorProblem(const panel_model::Picture& expected) {
  for (int y = Top; y <= Bottom; ++y) {
    for (int x = Left; x <= Right; ++x) {
      if (pc::PixelAt(pc::TheVga(), x, y) != expected.at(x, y)) {
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
               std::to_string(pc::PixelAt(pc::TheVga(), x, y)) + ", not " +
               std::to_string(expected.at(x, y));
      }
    }
  }
  return "";
}

class ScopePanelTest : public ::testing::Test {
 protected:
  uint16_t SampleRateHz = 0;
  void SetUp() override {
    InitScreen(SampleRateHz);
    panel.ScopeLastY.fill(390);
  }
  ScopePanel panel{};
};

TEST(ScopeScale, EverySampleTakesItsRowHalvesToEven) {
  for (int s = 0; s <= 255; ++s) {
    EXPECT_EQ(ScopeY(static_cast<uint8_t>(s)), ScopeRowOf(s)) << "sample " << s;
  }
  struct Case {
    int sample, row;
  };
  const Case documented[] = {{0, 456}, {128, 392}, {255, 328}, {127, 392}, {129, 392}, {1, 456}};
  for (const Case& c : documented) {
    EXPECT_EQ(ScopeY(static_cast<uint8_t>(c.sample)), c.row) << "sample " << c.sample;
    EXPECT_EQ(ScopeRowOf(c.sample), c.row) << "sample " << c.sample;
  }
}

// Silence: the first search ends at 159, the second at 1, and the trace is one flat line at
// y 392 across x 64 to 256; nothing else in the interior is lit.
TEST_F(ScopePanelTest, SilenceIsAFlatLineAtTheZeroRow) {
  DrawScope(panel, Silence().data());
  panel_model::Picture flat = panel_model::ScopeInterior();
  for (int x = Left; x <= Right; ++x) flat.set(x, 392, Trace);
  EXPECT_EQ(InteriorProblem(flat), "");
  for (int c = 0; c <= 192; ++c) EXPECT_EQ(panel.ScopeLastY[static_cast<size_t>(c)], 392);
}

// The trace starts where the two searches end. Around the planted samples the window holds
// samples that neither trigger nor count as under 127 (127, 130 and 132, rows 392, 391 and 390)
// below index 320, and anything above, in an irregular order: the 193 rows in ScopeLastY then
// name the start beyond doubt.
TEST_F(ScopePanelTest, TriggerSearchesFindTheStart) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> samples;  // (index, value)
    int start;
  };
  const Case cases[] = {
      {"133 at 319 ends the first search at once; the second starts at 318",
       {{319, 133}, {318, 100}, {317, 20}},
       318},
      {"no sample under 127 below the edge: start 1", {{250, 140}, {100, 127}}, 1},
      {"the highest edge from 319 down wins", {{300, 140}, {299, 126}, {200, 255}, {199, 0}}, 299},
      {"an edge above 319 is not searched", {{320, 255}, {319, 128}, {250, 133}, {240, 60}}, 240},
      {"132 is no edge, 127 is not under 127",
       {{310, 132}, {309, 0}, {260, 133}, {259, 127}, {258, 126}},
       258},
      {"no edge from 319 to 160: the second search starts at 158",
       {{159, 255}, {158, 100}, {157, 0}},
       158},
      {"no edge and nothing under 127 below: start 1", {{159, 255}, {2, 127}, {1, 0}}, 1},
      {"no edge: 160 is searched, 159 is not looked at", {{160, 132}, {159, 0}, {150, 100}}, 150},
      {"an edge at 160, the lowest index searched", {{160, 133}, {159, 126}}, 159},
      {"the last sample under 127 below the edge", {{200, 180}, {150, 30}, {120, 10}}, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w{};
    uint32_t noise = 12345;
    for (int i = 0; i < 1024; ++i) {
      noise = noise * 1103515245u + 12345u;
      constexpr uint8_t quiet[3] = {127, 130, 132};
      w[static_cast<size_t>(i)] =
          i < 320 ? quiet[(noise >> 16) % 3] : static_cast<uint8_t>(noise >> 24);
    }
    for (const auto& [i, v] : c.samples) w[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    EXPECT_EQ(panel_model::TraceStart(w.data()), c.start);
    DrawScope(panel, w.data());
    for (int col = 0; col <= 192; ++col) {
      ASSERT_EQ(panel.ScopeLastY[static_cast<size_t>(col)],
                ScopeRowOf(w[static_cast<size_t>(c.start + col)]))
          << "column " << col;
    }
    EXPECT_EQ(InteriorProblem(TraceOf(w, c.start)), "") << "strokes over the previous trace";
  }
}

// A sample of 255 reaches the top row 328 and one of 1 the bottom row 456, and the strokes stay
// inside the interior.
TEST_F(ScopePanelTest, ExtremeSamplesReachTheTopAndBottomRows) {
  // No edge: the trace starts at the 1, the last sample under 127 below index 159.
  Window w = Silence();
  w[100] = 1;
  w[150] = 255;
  DrawScope(panel, w.data());
  EXPECT_EQ(pc::PixelAt(pc::TheVga(), Left + 0, 456), Trace);
  EXPECT_EQ(pc::PixelAt(pc::TheVga(), Left + 50, 328), Trace);
  EXPECT_EQ(pc::PixelAt(pc::TheVga(), Left + 51, 328), Trace);
  EXPECT_EQ(pc::PixelAt(pc::TheVga(), Left + 0, 457), FrameColour);
  EXPECT_EQ(pc::PixelAt(pc::TheVga(), Left + 50, 327), FrameColour);
  EXPECT_EQ(InteriorProblem(TraceOf(w, 100)), "");
}

// Each call erases exactly the previous trace and draws the new one: after every window of a
// run the interior is that window's trace alone, and a pixel that no trace covers (the panel
// is never cleared) is still there.
TEST_F(ScopePanelTest, EachTraceReplacesThePreviousOne) {
  constexpr int MarkX = 250, MarkY = 330;  // no sample of these windows reaches row 330
  pc::PutPixel(pc::TheVga(), MarkX, MarkY, 5);
  for (int period : {7, 23, 64, 3, 41}) {
    SCOPED_TRACE("period " + std::to_string(period));
    Window w;
    for (int i = 0; i < 1024; ++i) {
      const int phase = i % period;
      w[static_cast<size_t>(i)] =
          static_cast<uint8_t>(phase * 2 < period ? 20 + 230 * phase / period : 240 - 5 * phase);
    }
    DrawScope(panel, w.data());
    panel_model::Picture expected = TraceOf(w, panel_model::TraceStart(w.data()));
    expected.set(MarkX, MarkY, 5);
    EXPECT_EQ(InteriorProblem(expected), "");
  }
}

}  // namespace
