// The screen that InitScreen leaves: the analyzer runs headless with the launch token and "ENG",
// reads the scripted key at the notice and ends; the snapshot at its exit shows the layout with
// the notice box as the only addition. The expected picture is built here from the layout's
// rules (panels, hatch, frames, label cells, notice cells), and compared pixel for pixel
// everywhere but the title's pixels and the glyph pixels of the labels, which are checked on
// their own. The palette and the grey ramp are checked in the snapshot and in the DAC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "analyzer/launch_token.h"
#include "display/graph.h"
#include "display/screen.h"
#include "glyph_bits.h"
#include "layout_palette.h"
#include "pc/bios/video_bios.h"
#include "pc/chips/vga.h"
#include "pc/machine/machine.h"
#include "png_read.h"
#include "run.h"

namespace {

using testing_support::GlyphBit;
using testing_support::IndexedImage;
using testing_support::LayoutPalette;
using testing_support::Rgb6;

constexpr int Width = pc::ScreenWidth;
constexpr int Height = pc::ScreenHeight;
constexpr int CellWidth = 8;
constexpr int CellHeight = 16;

constexpr uint8_t Background = 11;
constexpr uint8_t LabelText = 0;
constexpr uint8_t TitleColour = 10;
constexpr uint8_t NoticeBackground = 13;
constexpr uint8_t NoticeText = 15;

constexpr int GreyRamp[11] = {0, 6, 13, 19, 25, 32, 38, 44, 50, 57, 63};

struct Rect {
  int left, top, right, bottom;  // inclusive
  bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

struct Panel {
  Rect interior;
  uint8_t frame_colour;
};
constexpr Panel Spectrum{{64, 24, 576, 279}, 12};
constexpr Panel Oscilloscope{{64, 328, 256, 456}, 13};
constexpr Panel Waterfall{{320, 328, 576, 456}, 13};
// The waterfall panel with its frame: the only place where the title may draw.
constexpr Rect WaterfallWithFrame{312, 320, 584, 464};

// The light hatch, anchored to the screen: row y AND 7, bit 7 leftmost at x AND 7 = 0.
constexpr uint8_t HatchRows[8] = {0xFF, 0x88, 0x88, 0x88, 0xFF, 0x88, 0x88, 0x88};
constexpr uint8_t HatchColour = 3;

struct TextLine {
  int column, row;
  std::string text;
};
const TextLine Labels[] = {
    {7, 18, "0 Hz"},
    {66, 18, "2775 Hz"},
    {32, 18, "PEEK =      Hz  "},
};

// The English notice box: column 12, 56 characters wide, rows 8 to 10.
std::vector<TextLine> EnglishNotice() {
  const std::string message = "This will only work with the special ombravel-print!";
  const std::string rule(54, '\xCD');
  return {{12, 8, "\xC9" + rule + "\xBB"},
          {12, 9, "\xBA " + message + " \xBA"},
          {12, 10, "\xC8" + rule + "\xBC"}};
}

// The picture that the layout's rules give, and the pixels that the comparison leaves out.
struct ExpectedScreen {
  std::vector<uint8_t> colour = std::vector<uint8_t>(Width * Height, Background);
  std::vector<bool> label_glyph = std::vector<bool>(Width * Height, false);

  uint8_t& at(int x, int y) { return colour[static_cast<size_t>(y * Width + x)]; }
  void Fill(const Rect& r, uint8_t c) {
    for (int y = r.top; y <= r.bottom; ++y)
      for (int x = r.left; x <= r.right; ++x) at(x, y) = c;
  }
  void Outline(const Rect& r, uint8_t c) {
    for (int x = r.left; x <= r.right; ++x) at(x, r.top) = at(x, r.bottom) = c;
    for (int y = r.top; y <= r.bottom; ++y) at(r.left, y) = at(r.right, y) = c;
  }
  // Eight nested one-pixel outlines, the innermost one pixel outside the interior.
  void Frame(const Panel& p) {
    for (int i = 1; i <= 8; ++i) {
      Outline(
          {p.interior.left - i, p.interior.top - i, p.interior.right + i, p.interior.bottom + i},
          p.frame_colour);
    }
  }
};

ExpectedScreen LayoutWithEnglishNotice() {
  ExpectedScreen e;
  e.Fill(Spectrum.interior, 0);
  e.Fill(Oscilloscope.interior, 0);
  for (int y = Waterfall.interior.top; y <= Waterfall.interior.bottom; ++y) {
    for (int x = Waterfall.interior.left; x <= Waterfall.interior.right; ++x) {
      e.at(x, y) = (HatchRows[y & 7] & (0x80 >> (x & 7))) ? HatchColour : 0;
    }
  }
  e.Frame(Spectrum);
  e.Frame(Oscilloscope);
  e.Frame(Waterfall);
  for (const TextLine& label : Labels) {
    for (size_t i = 0; i < label.text.size(); ++i) {
      const int x0 = (label.column + static_cast<int>(i)) * CellWidth, y0 = label.row * CellHeight;
      e.Fill({x0, y0, x0 + CellWidth - 1, y0 + CellHeight - 1}, Background);
      for (int dy = 0; dy < CellHeight; ++dy) {
        for (int dx = 0; dx < CellWidth; ++dx) {
          if (GlyphBit(static_cast<uint8_t>(label.text[i]), dx, dy)) {
            e.label_glyph[static_cast<size_t>((y0 + dy) * Width + x0 + dx)] = true;
          }
        }
      }
    }
  }
  for (const TextLine& line : EnglishNotice()) {
    for (size_t i = 0; i < line.text.size(); ++i) {
      const int x0 = (line.column + static_cast<int>(i)) * CellWidth, y0 = line.row * CellHeight;
      for (int dy = 0; dy < CellHeight; ++dy) {
        for (int dx = 0; dx < CellWidth; ++dx) {
          e.at(x0 + dx, y0 + dy) =
              GlyphBit(static_cast<uint8_t>(line.text[i]), dx, dy) ? NoticeText : NoticeBackground;
        }
      }
    }
  }
  return e;
}

class LayoutSnapshot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing_support::TempDir dir;
    const std::string path = dir / "layout.png";
    const testing_support::RunResult run = testing_support::RunProgram(
        testing_support::Program("analyzer"), {std::string(LaunchToken), "ENG"},
        {{"OMBRAVEL_DISPLAY", "headless"},
         {"OMBRAVEL_KEYS", "0:a"},
         {"OMBRAVEL_SNAPSHOT", "exit:" + path}});
    exit_code_ = run.exit_code;
    errors_ = run.err;
    image_ = new IndexedImage(testing_support::ReadPalettePng(path));
  }
  static void TearDownTestSuite() {
    delete image_;
    image_ = nullptr;
  }
  static const IndexedImage& Image() { return *image_; }

  static inline IndexedImage* image_ = nullptr;
  static inline int exit_code_ = -1;
  static inline std::string errors_;
};

TEST_F(LayoutSnapshot, TheNoticeRunEndsNormally) {
  EXPECT_EQ(exit_code_, 0) << errors_;
  EXPECT_EQ(Image().width, Width);
  EXPECT_EQ(Image().height, Height);
}

TEST_F(LayoutSnapshot, MatchesTheLayoutOutsideTheTitleAndTheLabelGlyphs) {
  ASSERT_EQ(Image().width, Width);
  ASSERT_EQ(Image().height, Height);
  const ExpectedScreen expected = LayoutWithEnglishNotice();
  int mismatches = 0;
  std::ostringstream first;
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      const size_t at = static_cast<size_t>(y * Width + x);
      const uint8_t actual = Image().at(x, y);
      if (expected.label_glyph[at]) continue;
      if (WaterfallWithFrame.Contains(x, y) && actual == TitleColour) continue;
      if (actual != expected.colour[at]) {
        if (mismatches++ < 10) {
          first << " (" << x << "," << y << ") is " << int{actual} << ", not "
                << int{expected.colour[at]} << ";";
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "first:" << first.str();
}

// Relative to the background, each label cell holds exactly the 8 × 16 font's glyph of its
// character in colour 0.
TEST_F(LayoutSnapshot, LabelCellsHoldTheirCharactersGlyphs) {
  ASSERT_EQ(Image().width, Width);
  for (const TextLine& label : Labels) {
    SCOPED_TRACE(label.text);
    for (size_t i = 0; i < label.text.size(); ++i) {
      const auto character = static_cast<uint8_t>(label.text[i]);
      const int column = label.column + static_cast<int>(i);
      int wrong = 0;
      for (int dy = 0; dy < CellHeight; ++dy) {
        for (int dx = 0; dx < CellWidth; ++dx) {
          const uint8_t want = GlyphBit(character, dx, dy) ? LabelText : Background;
          if (Image().at(column * CellWidth + dx, label.row * CellHeight + dy) != want) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0) << "cell column " << column << " should show '" << label.text[i] << "'";
    }
  }
}

// The title is drawn in colour 10 from its texts' left-top corners, the leftmost at x 330 and the
// topmost at y 320, and stays within the waterfall panel and its frame.
TEST_F(LayoutSnapshot, TitleLiesWithinTheWaterfallPanelAndItsFrame) {
  ASSERT_EQ(Image().width, Width);
  int count = 0, left = Width, top = Height, right = -1, bottom = -1;
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      if (Image().at(x, y) != TitleColour) continue;
      ++count;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  ASSERT_GT(count, 0);
  EXPECT_GE(left, 330);
  EXPECT_GE(top, 320);
  EXPECT_LE(right, WaterfallWithFrame.right);
  EXPECT_LE(bottom, WaterfallWithFrame.bottom);
}

// The snapshot declares the 16 colours of the palette, each 6-bit component scaled to 8 bits.
TEST_F(LayoutSnapshot, PaletteIsTheSixteenColoursOfTheTable) {
  ASSERT_GE(Image().palette.size(), 16u);
  const auto eight_bit = [](int six_bit) {
    return static_cast<uint8_t>(std::lrintl(six_bit * 255 / 63.0L));
  };
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const Rgb6& c = LayoutPalette[i];
    EXPECT_EQ(Image().palette[static_cast<size_t>(i)],
              (testing_support::Rgb{eight_bit(c.red), eight_bit(c.green), eight_bit(c.blue)}));
  }
}

// In the program's own process: colour i shows DAC register i; registers 11 to 15 hold the
// table's colours and 0 to 10 the grey ramp, round(i × 63 / 10) with the tie 31.5 going to 32.
TEST(InitScreen, SetsThePaletteRegistersAndTheSampleRate) {
  pc::ResetMachine();
  uint16_t SampleRateHz = 0;
  InitScreen(SampleRateHz);
  const pc::Vga& vga = pc::TheVga();
  EXPECT_EQ(pc::TheVideoBios().mode, pc::ModeVga640x480);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(vga.palette[static_cast<size_t>(i)], i);
    const pc::Rgb6 dac = vga.dac[static_cast<size_t>(i)];
    const Rgb6 want = i <= 10 ? Rgb6{GreyRamp[i], GreyRamp[i], GreyRamp[i]} : LayoutPalette[i];
    EXPECT_EQ(dac.red, want.red);
    EXPECT_EQ(dac.green, want.green);
    EXPECT_EQ(dac.blue, want.blue);
  }
  EXPECT_EQ(SampleRateHz, 5550);
}

}  // namespace
