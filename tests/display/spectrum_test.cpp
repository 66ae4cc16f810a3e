// The spectrum panel, one DrawSpectrum at a time on a freshly drawn screen: the reference, the
// levels, the falling rule in every case, the stretches drawn, PeakBin and the readout.
//
// Most cases plant values straight into the engine's output positions, so that each bin has
// the magnitude level / 255 and SpectrumMax is 1: the reference then stays at 1 and each bin's
// level is exactly the planted one. The expected heights come from the integer form of the
// falling rule (panel_model.h), the expected pixels from the stretches the rules name.
#include "display/spectrum.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "display/layout.h"
#include "display/screen.h"
#include "glyph_bits.h"
#include "panel_model.h"
#include "pc/chips/vga.h"

namespace {

using panel_model::FallenHeight;

constexpr int Top = SpectrumInterior.top;
constexpr int Base = SpectrumInterior.bottom;
constexpr uint8_t Bar = 15;
constexpr uint8_t Black = 0;
constexpr uint8_t LabelBackground = 11;
constexpr uint8_t LabelText = 0;

class SpectrumPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { InitScreen(SampleRateHz); }
  uint16_t SampleRateHz = 0;

  // FftSize and the parameters derived from it; every output position 0.
  void UseSize(int16_t fft_size) {
    engine = AnalyzerEngine{};
    engine.FftSize = fft_size;
    engine.SetAnalysisParameters();
  }

  // Bin k gets the magnitude levels[k] / 255 (0 leaves the engine's floor of 1e-9), and
  // SpectrumMax is 1, so that the reference stays 1 and every level is the planted one.
  void PlantLevels(const std::array<int, 517>& levels) {
    for (auto& v : engine.FftRe) v = 0;
    for (auto& v : engine.FftIm) v = 0;
    for (int k = engine.FirstBin; k <= engine.LastBin; ++k) {
      const int p = engine.BitReverse(static_cast<int16_t>(k));
      engine.FftRe[p] = static_cast<float>(levels[static_cast<size_t>(k)] / 255.0L);
    }
    engine.SpectrumMax = 1.0f;
  }

  // Puts a bar of height `height` at bin k as a rise to it leaves it (lit from y 279 - height
  // down; nothing for 0), in colour `bar` under colour `above`, and tells the panel about it.
  void StandBar(int k, int height, uint8_t bar = Bar, uint8_t above = Black) {
    panel.ShownLevel[static_cast<size_t>(k)] = static_cast<int16_t>(height);
    for (int y = Top; y <= Base; ++y) {
      pc::PutPixel(pc::TheVga(), 64 + k, y, IsLit(y, height) ? bar : above);
    }
  }
  static bool IsLit(int y, int height) { return height > 0 && y >= 279 - height; }

  // "" when column x shows colour `lit` exactly from `lit_from` down to 279 and black above,
  // else the first pixel that differs.
  static std::string ColumnProblem(int x, int lit_from) {
    for (int y = Top; y <= Base; ++y) {
      const uint8_t want = y >= lit_from ? Bar : Black;
      const uint8_t got = pc::PixelAt(pc::TheVga(), x, y);
      if (got != want) {
        std::ostringstream s;
        s << "pixel (" << x << ", " << y << ") is " << int{got} << ", not " << int{want};
        return s.str();
      }
    }
    return "";
  }

  // The four cells of the readout (columns 39 to 42 of row 18) against the 8 × 16 glyphs of
  // `text`, black on the background colour.
  static std::string ReadoutProblem(const std::string& text) {
    for (int i = 0; i < 4; ++i) {
      const auto character = static_cast<uint8_t>(text[static_cast<size_t>(i)]);
      for (int dy = 0; dy < 16; ++dy) {
        for (int dx = 0; dx < 8; ++dx) {
          const int x = (39 + i) * 8 + dx, y = 18 * 16 + dy;
          const uint8_t want =
              testing_support::GlyphBit(character, dx, dy) ? LabelText : LabelBackground;
          if (pc::PixelAt(pc::TheVga(), x, y) != want) {
            return "readout cell " + std::to_string(39 + i) + " is not '" +
                   text[static_cast<size_t>(i)] + "' at pixel (" + std::to_string(x) + ", " +
                   std::to_string(y) + ")";
          }
        }
      }
    }
    return "";
  }

  AnalyzerEngine engine{};
  SpectrumPanel panel{};
};

// Every height S from 1 to 255 against every level below it, 512 bins a frame: the new height
// is the integer rule's, and the column shows it, erased from the old top to the new one.
TEST_F(SpectrumPanelTest, EveryFallFollowsTheIntegerRule) {
  std::vector<std::pair<int, int>> falls;  // (S, level)
  for (int S = 1; S <= 255; ++S) {
    for (int level = 0; level < S; ++level) falls.emplace_back(S, level);
  }
  UseSize(1024);
  int failures = 0;
  for (size_t first = 0; first < falls.size(); first += 512) {
    std::array<int, 517> levels{};
    for (int k = 1; k <= 512; ++k) {
      const size_t at = first + static_cast<size_t>(k - 1);
      const auto [S, level] = at < falls.size() ? falls[at] : std::pair{0, 0};
      StandBar(k, S);
      levels[static_cast<size_t>(k)] = level;
    }
    PlantLevels(levels);
    DrawSpectrum(panel, engine, SampleRateHz);
    for (int k = 1; k <= 512 && failures < 10; ++k) {
      const size_t at = first + static_cast<size_t>(k - 1);
      if (at >= falls.size()) break;
      const auto [S, level] = falls[at];
      const int want = FallenHeight(S, level);
      const std::string column =
          want == S ? ColumnProblem(64 + k, 279 - S) : ColumnProblem(64 + k, 280 - want);
      if (panel.ShownLevel[static_cast<size_t>(k)] != want || !column.empty()) {
        ++failures;
        ADD_FAILURE() << "height " << S << ", level " << level << ": height "
                      << panel.ShownLevel[static_cast<size_t>(k)] << ", expected " << want << " "
                      << column;
      }
    }
  }
}

// Magnitudes at and a few steps either side of every half-way point of the level, against two
// references: BinLevel is round((magnitude / reference) 255), evaluated in extended precision
// and halves to even, whatever shortcut the panel takes.
TEST_F(SpectrumPanelTest, LevelsNextToHalvesRoundAsTheExtendedFormula) {
  for (const float reference : {1.0f, 0.3f, 7.77e-4f}) {
    SCOPED_TRACE(testing::Message() << "reference " << reference);
    std::vector<float> magnitudes;
    for (int n = 0; n <= 255; ++n) {
      const auto half = static_cast<float>((n + 0.5L) / 255 * reference);
      float below = half, above = half;
      magnitudes.push_back(half);
      for (int step = 0; step < 2; ++step) {
        below = std::nextafter(below, 0.0f);
        above = std::nextafter(above, 1e9f);
        magnitudes.push_back(below);
        magnitudes.push_back(above);
      }
    }
    UseSize(1024);
    for (size_t first = 0; first < magnitudes.size(); first += 512) {
      panel = SpectrumPanel{};
      for (auto& v : engine.FftRe) v = 0;
      for (auto& v : engine.FftIm) v = 0;
      for (int k = 1; k <= 512 && first + static_cast<size_t>(k - 1) < magnitudes.size(); ++k) {
        engine.FftRe[engine.BitReverse(static_cast<int16_t>(k))] =
            magnitudes[first + static_cast<size_t>(k - 1)];
      }
      engine.SpectrumMax = reference;
      DrawSpectrum(panel, engine, SampleRateHz);
      for (int k = 1; k <= 512 && first + static_cast<size_t>(k - 1) < magnitudes.size(); ++k) {
        const float m = magnitudes[first + static_cast<size_t>(k - 1)];
        const auto want =
            static_cast<int16_t>(std::lrintl(static_cast<long double>(m) / reference * 255));
        ASSERT_EQ(panel.BinLevel[static_cast<size_t>(k)], want) << "magnitude " << m;
      }
    }
  }
}

// The scale's decay at a tie: 0.99 n is k + 1/2 exactly for n = 50 (mod 100), a halfway point
// between floats once it passes 2^23; it goes to the even float, up when k is odd.
TEST_F(SpectrumPanelTest, TheScaleDecaysToTheEvenFloatAtATie) {
  const struct {
    float scale, decayed;
  } cases[] = {
      {8473350.0f * 0x1p-23f, 8388616.0f * 0x1p-23f},  // 8388616.5: down to the even
      {8473450.0f * 0x1p-23f, 8388716.0f * 0x1p-23f},  // 8388715.5: up to the even
      {8473550.0f * 0x1p-40f, 8388814.0f * 0x1p-40f},  // 8388814.5
  };
  UseSize(1024);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.scale);
    panel = SpectrumPanel{};
    for (auto& v : engine.FftRe) v = 0;
    for (auto& v : engine.FftIm) v = 0;
    engine.SpectrumMax = 1e-9f;
    panel.SpectrumScale = c.scale;
    DrawSpectrum(panel, engine, SampleRateHz);
    EXPECT_EQ(panel.SpectrumScale, c.decayed);
  }
}

// The halfway cases named by the rule, held for several frames where the bar stays.
TEST_F(SpectrumPanelTest, HalfwayCasesGoToTheEvenHeight) {
  struct Case {
    int height, level, frames, expected;
  };
  const Case cases[] = {
      {2, 1, 5, 2}, {3, 2, 1, 2}, {1, 0, 1, 0}, {100, 99, 5, 100}, {21, 0, 1, 20},
  };
  UseSize(1024);
  for (const Case& c : cases) {
    SCOPED_TRACE("height " + std::to_string(c.height) + ", level " + std::to_string(c.level));
    constexpr int k = 200;
    std::array<int, 517> levels{};
    levels[k] = c.level;
    PlantLevels(levels);
    StandBar(k, c.height);
    for (int frame = 1; frame <= c.frames; ++frame) {
      DrawSpectrum(panel, engine, SampleRateHz);
      EXPECT_EQ(panel.ShownLevel[k], c.expected) << "frame " << frame;
    }
    EXPECT_EQ(ColumnProblem(64 + k, c.expected == c.height ? 279 - c.height : 280 - c.expected),
              "");
  }
}

// A bar at full scale whose level drops to 0: the documented heights, then the integer rule
// frame by frame, down to 0 in the 63rd frame; the column shows each height.
TEST_F(SpectrumPanelTest, FullBarFallsToZeroInSixtyThreeFrames) {
  UseSize(1024);
  constexpr int k = 77;
  std::array<int, 517> levels{};
  levels[k] = 255;
  PlantLevels(levels);
  DrawSpectrum(panel, engine, SampleRateHz);
  ASSERT_EQ(panel.ShownLevel[k], 255);
  EXPECT_EQ(ColumnProblem(64 + k, Top), "");

  PlantLevels({});
  std::vector<int> heights{255};
  for (int frame = 1; frame <= 70; ++frame) {
    DrawSpectrum(panel, engine, SampleRateHz);
    heights.push_back(panel.ShownLevel[k]);
    const int expected =
        heights[heights.size() - 2] == 0 ? 0 : FallenHeight(heights[heights.size() - 2], 0);
    EXPECT_EQ(heights.back(), expected) << "frame " << frame;
    EXPECT_EQ(ColumnProblem(64 + k, 280 - heights.back()), "") << "frame " << frame;
  }
  const std::vector<int> documented_start{255, 242, 229, 217, 206, 195};
  EXPECT_EQ(std::vector<int>(heights.begin(), heights.begin() + 6), documented_start);
  // The last steps are one pixel each: 21, 20, 19, ... 1, 0.
  for (int h = 21; h >= 0; --h)
    EXPECT_EQ(heights[static_cast<size_t>(63 - h)], h) << "height " << h;
  EXPECT_EQ(heights[62], 1);
  EXPECT_EQ(heights[63], 0) << "0 is reached in the 63rd frame";
}

// Only the stretch between the old and the new top is drawn: the column is prepared with
// colour 9 for the old bar and colour 6 above it, so any other pixel drawn would show.
TEST_F(SpectrumPanelTest, DrawsOnlyTheStretchBetweenOldAndNewTop) {
  struct Case {
    const char* name;
    int old_height, level;
    int from, to;  // the stretch drawn, or from > to for none
    uint8_t colour;
  };
  const Case cases[] = {
      {"rise from 10 to 200", 10, 200, 79, 269, Bar},
      {"rise from 0 to full scale", 0, 255, 24, 279, Bar},
      {"fall from 200 with level 0 to 190", 200, 0, 79, 89, Black},
      {"fall from 1 to 0 erases y 279", 1, 0, 278, 279, Black},
      {"an unchanged bar draws nothing", 50, 50, 1, 0, Bar},
  };
  UseSize(1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr int k = 300;
    StandBar(k, c.old_height, 9, 6);
    std::array<int, 517> levels{};
    levels[k] = c.level;
    PlantLevels(levels);
    DrawSpectrum(panel, engine, SampleRateHz);
    for (int y = Top; y <= Base; ++y) {
      const uint8_t prepared = IsLit(y, c.old_height) ? 9 : 6;
      const uint8_t want = (y >= c.from && y <= c.to) ? c.colour : prepared;
      ASSERT_EQ(pc::PixelAt(pc::TheVga(), 64 + k, y), want) << "y " << y;
    }
  }
}

// The first frame sets the reference to SpectrumMax, so the strongest bin stands at 255;
// afterwards the reference falls by 1 % a frame but never below the frame's maximum.
TEST_F(SpectrumPanelTest, ReferenceStartsAtTheMaximumAndFallsOnePercent) {
  UseSize(1024);
  std::array<uint8_t, 1024> window{};
  for (int n = 0; n < 1024; ++n) {
    window[static_cast<size_t>(n)] = static_cast<uint8_t>(
        std::lround(128 + 100 * std::cos(2 * std::numbers::pi * 40 * n / 1024.0)));
  }
  engine.LoadFftInput(window.data());
  engine.RunFft();
  engine.FindSpectrumMax();
  DrawSpectrum(panel, engine, SampleRateHz);
  EXPECT_EQ(panel.SpectrumScale, engine.SpectrumMax);
  EXPECT_EQ(panel.ShownLevel[40], 255);
  EXPECT_EQ(ColumnProblem(64 + 40, Top), "");
  EXPECT_EQ(panel.PeakBin, 40);

  struct Case {
    float scale, maximum, expected;
  };
  const Case cases[] = {
      {1.0f, 0.5f, 0.99f},     // falls by 1 %
      {1.0f, 0.995f, 0.995f},  // but not below the maximum
      {0.25f, 0.75f, 0.75f},   // and jumps up to a larger one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.scale) + " with maximum " + std::to_string(c.maximum));
    PlantLevels({});
    engine.SpectrumMax = c.maximum;
    panel.SpectrumScale = c.scale;
    DrawSpectrum(panel, engine, SampleRateHz);
    EXPECT_EQ(panel.SpectrumScale, c.expected);
  }
}

// A window that stays at 128 makes every magnitude the floor 9.99999972e-10: the reference
// decays until it falls below that and is replaced by it, and then every bar stands at 255.
TEST_F(SpectrumPanelTest, SilenceEndsWithEveryBarAtFullHeight) {
  UseSize(512);
  std::array<uint8_t, 1024> silence;
  silence.fill(128);
  engine.LoadFftInput(silence.data());
  engine.RunFft();
  engine.FindSpectrumMax();
  const float floor = engine.SpectrumMax;
  ASSERT_EQ(floor, 1e-9f);
  panel.SpectrumScale = 2e-9f;
  int frames = 0;
  while (panel.SpectrumScale != floor && frames < 200) {
    DrawSpectrum(panel, engine, SampleRateHz);
    ++frames;
  }
  ASSERT_EQ(panel.SpectrumScale, floor);
  EXPECT_GT(frames, 60) << "the reference halves in about 69 frames";
  for (int k = 0; k <= 256; ++k) {
    ASSERT_EQ(panel.ShownLevel[static_cast<size_t>(k)], 255) << "bin " << k;
    ASSERT_EQ(ColumnProblem(64 + k, Top), "");
  }
  EXPECT_EQ(panel.PeakBin, 0);
  EXPECT_EQ(ColumnProblem(64 + 257, Base + 1), "") << "bin 257 is not shown at 512";
}

// Each frame writes BinLevel for the shown bins only, the rest keeping what they held, and
// BinLevel is the level before smoothing: bars that stand higher fall slowly, their levels not.
TEST_F(SpectrumPanelTest, WritesBinLevelOfTheShownBinsOnly) {
  for (const int16_t size : {int16_t{1024}, int16_t{64}}) {
    SCOPED_TRACE("FftSize " + std::to_string(size));
    panel = SpectrumPanel{};
    panel.BinLevel.fill(77);
    UseSize(size);
    std::array<int, 517> levels{};
    for (int k = 0; k <= 512; ++k) levels[static_cast<size_t>(k)] = (k * 7) % 256;
    for (int k = 0; k <= 512; k += 3) StandBar(k, 255);
    PlantLevels(levels);
    DrawSpectrum(panel, engine, SampleRateHz);
    for (int k = 0; k <= 516; ++k) {
      const bool shown = k >= engine.FirstBin && k <= engine.LastBin;
      ASSERT_EQ(panel.BinLevel[static_cast<size_t>(k)], shown ? levels[static_cast<size_t>(k)] : 77)
          << "bin " << k;
    }
  }
}

// PeakBin: the lowest of the tallest bars after smoothing; kept when no bar stands above 0.
TEST_F(SpectrumPanelTest, PeakBinIsTheLowestTallestShownBar) {
  struct Case {
    const char* name;
    int16_t size;
    std::vector<std::pair<int, int>> standing;  // (bin, height) before the frame
    std::vector<std::pair<int, int>> levels;    // (bin, level); every other level 0
    int16_t peak_before, expected;
  };
  std::vector<std::pair<int, int>> all_equal;
  for (int k = 0; k <= 512; ++k) all_equal.emplace_back(k, 100);
  const Case cases[] = {
      {"equal bars at 1024: the first bin", 1024, {}, all_equal, 300, 1},
      {"equal bars at 512: bin 0", 512, {}, all_equal, 300, 0},
      {"a tie: the lower bin", 1024, {}, {{40, 200}, {30, 200}, {35, 199}}, 0, 30},
      {"the falling height counts, not the level", 1024, {{10, 200}}, {{20, 150}}, 0, 10},
      {"no bar above 0: kept", 1024, {}, {}, 77, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel = SpectrumPanel{};
    UseSize(c.size);
    for (const auto& [k, h] : c.standing) StandBar(k, h);
    std::array<int, 517> levels{};
    for (const auto& [k, level] : c.levels) levels[static_cast<size_t>(k)] = level;
    PlantLevels(levels);
    panel.PeakBin = c.peak_before;
    DrawSpectrum(panel, engine, SampleRateHz);
    EXPECT_EQ(panel.PeakBin, c.expected);
  }
}

// The readout: the frequency of PeakBin, right-aligned in four cells from column 39 of row 18.
// PeakBin is first kept within FirstBin..LastBin, so that a bin left from a larger size (or bin
// 0 at 1024) names a frequency that the panel shows.
TEST_F(SpectrumPanelTest, ReadoutShowsThePeakFrequency) {
  struct Step {
    int16_t size;
    int tall_bin;  // the only bar standing above 0 this frame, or -1 for none
    const char* text;
    int16_t peak_after;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"bin 1 at 1024", {{1024, 1, "   5", 1}}},
      {"bin 0 at 512", {{512, 0, "   0", 0}}},
      {"bin 256 at 1024: 1387.5 goes to 1388", {{1024, 256, "1388", 256}}},
      {"bin 512 at 1024", {{1024, 512, "2775", 512}}},
      {"bin 500 left from 1024, no bar at 64", {{1024, 500, "2710", 500}, {64, -1, "2775", 32}}},
      {"bin 0 left from 512, no bar at 1024", {{512, 0, "   0", 0}, {1024, -1, "   5", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel = SpectrumPanel{};
    for (const Step& s : c.steps) {
      SCOPED_TRACE("FftSize " + std::to_string(s.size));
      UseSize(s.size);
      panel.ShownLevel.fill(0);  // as the size keys leave it
      std::array<int, 517> levels{};
      if (s.tall_bin >= 0) levels[static_cast<size_t>(s.tall_bin)] = 255;
      PlantLevels(levels);
      if (s.tall_bin < 0) engine.SpectrumMax = 1e-9f;  // silence: every level rounds to 0
      DrawSpectrum(panel, engine, SampleRateHz);
      EXPECT_EQ(panel.PeakBin, s.peak_after);
      EXPECT_EQ(ReadoutProblem(s.text), "");
      EXPECT_EQ(panel_model::ReadoutText(panel.PeakBin, s.size), s.text);
    }
  }
}

}  // namespace
