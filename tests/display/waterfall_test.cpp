// The waterfall panel on a freshly drawn screen: the grey ramp, the scrolled height R at every
// size, the shift of video memory with the pixel at x 575 kept, the new column, the rows and
// the column that are never touched, and the VGA registers and retrace wait of the shift.
// The whole screen is compared after each call with what the rules give.
#include "display/waterfall.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "display/graph.h"
#include "display/layout.h"
#include "display/screen.h"
#include "display/spectrum.h"
#include "panel_model.h"
#include "pc/chips/vga.h"
#include "screen_pixels.h"

namespace {

using panel_model::GreyOf;

constexpr int Left = WaterfallInterior.left, Right = WaterfallInterior.right,
              Top = WaterfallInterior.top, Bottom = WaterfallInterior.bottom;

using testing_support::PixelIn;
using testing_support::Screen;

std::string ScreenProblem(const Screen& expected) {
  const Screen got = testing_support::ScreenPixels();
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != expected[i]) {
      const int x = static_cast<int>(i) % pc::ScreenWidth,
                y = static_cast<int>(i) / pc::ScreenWidth;
      return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
             std::to_string(got[i]) + ", not " + std::to_string(expected[i]);
    }
  }
  return "";
}

class WaterfallPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { InitScreen(SampleRateHz); }
  uint16_t SampleRateHz = 0;
  void TearDown() override { pc::SetRetraceWait(nullptr); }

  void UseSize(int16_t fft_size) {
    engine = AnalyzerEngine{};
    engine.FftSize = fft_size;
    engine.SetAnalysisParameters();
  }

  // Every pixel of the interior in an irregular colour 0..15, so that a pixel moved from the
  // wrong place, or one plane shifted from another, shows.
  static void PaintInterior(uint32_t seed) {
    for (int y = Top; y <= Bottom; ++y) {
      for (int x = Left; x <= Right; ++x) {
        seed = seed * 1103515245u + 12345u;
        pc::PutPixel(pc::TheVga(), x, y, static_cast<uint8_t>((seed >> 16) & 15));
      }
    }
  }

  // The screen after one call, from the screen before it: the rows 456 - R to 456 move one
  // pixel left over x 320..574, x 575 keeps its pixel until the new column covers rows
  // FirstBin..top, and nothing else changes.
  Screen Advanced(Screen s, int R) const {
    for (int y = Bottom - R; y <= Bottom; ++y) {
      for (int x = Left; x <= 574; ++x) PixelIn(s, x, y) = PixelIn(s, x + 1, y);
    }
    for (int r = engine.FirstBin; r <= R; ++r) {
      int L = 0;
      for (int k = 0; k < 4; ++k)
        L = std::max<int>(L, panel.BinLevel[static_cast<size_t>(4 * r + k)]);
      PixelIn(s, 575, Bottom - r) = static_cast<uint8_t>(GreyOf(L));
    }
    return s;
  }

  AnalyzerEngine engine{};
  SpectrumPanel panel{};
};

TEST_F(WaterfallPanelTest, GreyRampFollowsTheTable) {
  for (int L = 0; L <= 255; ++L) {
    EXPECT_EQ(WaterfallColour(static_cast<int16_t>(L)), GreyOf(L)) << "level " << L;
  }
  // Halves go to the even neighbour: 64 gives 2 and 192 gives 8.
  EXPECT_EQ(GreyOf(64), 2);
  EXPECT_EQ(GreyOf(192), 8);
  EXPECT_EQ(GreyOf(255), 10);
}

// The colour on integers against round(10 L / 256) worked out in doubles (exact there, halves to
// even) for every 16-bit level, the negative ones and the halves (L = 64 + 128 j) included.
TEST_F(WaterfallPanelTest, ColourOfEveryLevelIsItsTenthsOf256Rounded) {
  int failures = 0;
  for (int L = INT16_MIN; L <= INT16_MAX && failures < 10; ++L) {
    const auto want = static_cast<uint8_t>(std::lrint(10 * L / 256.0));
    if (WaterfallColour(static_cast<int16_t>(L)) != want) {
      ++failures;
      ADD_FAILURE() << "level " << L << ": colour " << int{WaterfallColour(static_cast<int16_t>(L))}
                    << ", expected " << int{want};
    }
  }
}

// Every level 0..255 drawn as the largest of a row's four (the others lower, some negative),
// over two calls at 1024: rows r = 1..128 at y = 456 - r.
TEST_F(WaterfallPanelTest, NewColumnTakesTheLargestOfFourLevels) {
  UseSize(1024);
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call + 1));
    for (int r = 1; r <= 128; ++r) {
      const int L = call * 128 + r - 1;
      for (int k = 0; k < 4; ++k) {
        panel.BinLevel[static_cast<size_t>(4 * r + k)] =
            static_cast<int16_t>(k % 2 == 0 ? L / 2 : -L);
      }
      panel.BinLevel[static_cast<size_t>(4 * r + r % 4)] = static_cast<int16_t>(L);
    }
    AdvanceWaterfall(engine, panel);
    for (int r = 1; r <= 128; ++r) {
      const int L = call * 128 + r - 1;
      EXPECT_EQ(pc::PixelAt(pc::TheVga(), 575, Bottom - r), GreyOf(L)) << "level " << L;
    }
  }
  // A row whose four levels are all below 0 is black: the largest is taken of them and 0.
  for (int k = 0; k < 4; ++k) panel.BinLevel[static_cast<size_t>(4 * 7 + k)] = -100;
  AdvanceWaterfall(engine, panel);
  EXPECT_EQ(pc::PixelAt(pc::TheVga(), 575, Bottom - 7), 0);
}

// One call at every size: only the rows 456 - R to 456 move, x 576 and every row above stay,
// and the new column covers rows FirstBin..R, the top one with the three levels above LastBin.
TEST_F(WaterfallPanelTest, EachSizeScrollsItsHeightOnly) {
  struct Case {
    int16_t fft_size;
    int R;
  };
  const Case cases[] = {{32, 4}, {64, 8}, {128, 16}, {256, 32}, {512, 64}, {1024, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE("FftSize " + std::to_string(c.fft_size));
    PaintInterior(static_cast<uint32_t>(c.fft_size));
    for (int k = 0; k <= 516; ++k)
      panel.BinLevel[static_cast<size_t>(k)] = static_cast<int16_t>((k * 37 + c.R) % 256);
    UseSize(c.fft_size);
    const Screen before = testing_support::ScreenPixels();
    AdvanceWaterfall(engine, panel);
    EXPECT_EQ(ScreenProblem(Advanced(before, c.R)), "");
  }
}

// At 1024 the bottom row is never drawn: after n calls its old pixel at x 575 fills x 575 - n
// to 575, and the rest of the row has moved n pixels left.
TEST_F(WaterfallPanelTest, BottomRowRepeatsItsLastPixelAt1024) {
  UseSize(1024);
  PaintInterior(99);
  pc::PutPixel(pc::TheVga(), 574, Bottom, 4);
  pc::PutPixel(pc::TheVga(), 575, Bottom, 12);
  std::array<uint8_t, 257> row{};
  for (int x = Left; x <= Right; ++x)
    row[static_cast<size_t>(x - Left)] = pc::PixelAt(pc::TheVga(), x, Bottom);
  constexpr int Calls = 6;
  for (int n = 0; n < Calls; ++n) AdvanceWaterfall(engine, panel);
  for (int x = Left; x <= 574; ++x) {
    const uint8_t want = x >= 575 - Calls ? row[255] : row[static_cast<size_t>(x + Calls - Left)];
    EXPECT_EQ(pc::PixelAt(pc::TheVga(), x, Bottom), want) << "x " << x;
  }
  EXPECT_EQ(pc::PixelAt(pc::TheVga(), 575, Bottom), row[255]);
  EXPECT_EQ(pc::PixelAt(pc::TheVga(), Right, Bottom), row[256]);
}

// A steady tone's line shifts onto itself: the direct shift marks only the blocks of video memory
// whose bytes it changed (8 rows by 64 pixels), so that the window compares no more than those.
// Here a short upright stroke at x 400 moves to x 399 (one block in each of its two block rows);
// the long line and the black around it stay as they were.
TEST_F(WaterfallPanelTest, TheDirectShiftMarksOnlyTheBlocksThatItChanged) {
  SetPlaneAccess(PlaneAccess::Direct);
  UseSize(1024);
  pc::Vga& vga = pc::TheVga();
  for (int y = Top; y <= Bottom; ++y) {
    for (int x = Left; x <= Right; ++x) pc::PutPixel(vga, x, y, y == 400 ? 15 : 0);
  }
  for (int y = 340; y <= 350; ++y) pc::PutPixel(vga, 400, y, 9);
  const Screen before = testing_support::ScreenPixels();
  vga.written = {};
  AdvanceWaterfall(engine, panel);
  EXPECT_EQ(ScreenProblem(Advanced(before, 128)), "");
  constexpr auto Column = [](int x) { return static_cast<size_t>(x / 8 / pc::BlockBytes); };
  EXPECT_EQ(vga.written[Column(320)], 0u) << "x 320..383";
  EXPECT_EQ(vga.written[Column(400)], uint64_t{3} << (340 / pc::BlockRows)) << "x 384..447";
  EXPECT_EQ(vga.written[Column(448)], 0u) << "x 448..511";
}

// The shift works on video memory through the registers: it selects Read Map Select and Map
// Mask, waits for the start of a retrace before it moves anything, and leaves Read Map Select
// at plane 3 and all four planes writable.
struct RetraceWatch {
  int waits = 0;
  std::array<std::array<uint8_t, pc::PlaneSize>, pc::PlaneCount> planes{};
  uint8_t graphics_index = 0, sequencer_index = 0;
};
RetraceWatch watch;

TEST_F(WaterfallPanelTest, ShiftGoesThroughTheRegistersAfterTheRetrace) {
  UseSize(1024);
  PaintInterior(7);
  watch = RetraceWatch{};
  pc::SetRetraceWait([] {
    ++watch.waits;
    watch.planes = pc::TheVga().planes;
    watch.graphics_index = pc::TheVga().graphics_index;
    watch.sequencer_index = pc::TheVga().sequencer_index;
  });
  const auto before = pc::TheVga().planes;
  AdvanceWaterfall(engine, panel);
  EXPECT_EQ(watch.waits, 1);
  EXPECT_TRUE(watch.planes == before) << "nothing moves before the retrace begins";
  EXPECT_EQ(watch.graphics_index, pc::ReadMapSelectIndex);
  EXPECT_EQ(watch.sequencer_index, pc::MapMaskIndex);
  EXPECT_FALSE(pc::TheVga().planes == before);
  const pc::Vga& vga = pc::TheVga();
  EXPECT_EQ(vga.graphics_index, pc::ReadMapSelectIndex);
  EXPECT_EQ(vga.graphics[pc::ReadMapSelectIndex], 3) << "Read Map Select stays at plane 3";
  EXPECT_EQ(vga.sequencer_index, pc::MapMaskIndex);
  EXPECT_EQ(vga.map_mask, 0x0F) << "all four planes writable again";
}

}  // namespace
