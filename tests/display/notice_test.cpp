// The notices of the host's notice mode: the analyzer runs headless with the launch token and a
// language code, takes the scripted key and ends; the snapshot at its exit must be the layout
// that InitScreen draws plus the notice box, and nothing else. The box's cells are checked
// against the 8 × 16 font's glyphs of the double-line box characters and the message.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analyzer/launch_token.h"
#include "display/screen.h"
#include "glyph_bits.h"
#include "pc/bios/video_bios.h"
#include "pc/chips/vga.h"
#include "pc/machine/machine.h"
#include "png_read.h"
#include "run.h"
#include "screen_pixels.h"

namespace {

constexpr int Width = pc::ScreenWidth;
constexpr int Height = pc::ScreenHeight;
constexpr int CellWidth = 8;
constexpr int CellHeight = 16;
constexpr uint8_t BoxBackground = 13;
constexpr uint8_t BoxText = 15;

struct NoticeCase {
  const char* code;
  int column;
  int width;  // characters
  std::string message;
  int left, right;  // the box's pixel columns; rows 128-175 for all three
};

const NoticeCase Notices[] = {
    {"NED", 14, 52, "Dit werkt alleen met de speciale ombravel-print!", 112, 527},
    {"ENG", 12, 56, "This will only work with the special ombravel-print!", 96, 543},
    {"DEU", 10, 60, "Dieses wirkt nur mit dem spezielle ombravel-schnitstelle", 80, 559},
};
constexpr int BoxTop = 128;
constexpr int BoxBottom = 175;

// The three lines of a box: double corners and rules around a blank, the message and a blank.
std::vector<std::string> BoxLines(const NoticeCase& n) {
  const std::string rule(static_cast<size_t>(n.width - 2), '\xCD');
  return {"\xC9" + rule + "\xBB", "\xBA " + n.message + " \xBA", "\xC8" + rule + "\xBC"};
}

// The screen right after InitScreen, drawn in this process.
std::vector<uint8_t> LayoutPicture() {
  pc::ResetMachine();
  uint16_t SampleRateHz = 0;
  InitScreen(SampleRateHz);
  return testing_support::ScreenPixels();
}

testing_support::RunResult RunNotice(const std::string& code,
                                     const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all = env;
  all["OMBRAVEL_DISPLAY"] = "headless";
  return testing_support::RunProgram(testing_support::Program("analyzer"),
                                     {std::string(LaunchToken), code}, all);
}

TEST(Notice, CoversExactlyItsBoxOverTheUnchangedLayout) {
  const std::vector<uint8_t> layout = LayoutPicture();
  testing_support::TempDir dir;
  for (const NoticeCase& n : Notices) {
    SCOPED_TRACE(n.code);
    const std::string path = dir / (std::string(n.code) + ".png");
    const testing_support::RunResult run =
        RunNotice(n.code, {{"OMBRAVEL_KEYS", "0:a"}, {"OMBRAVEL_SNAPSHOT", "exit:" + path}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const testing_support::IndexedImage image = testing_support::ReadPalettePng(path);
    ASSERT_EQ(image.width, Width);
    ASSERT_EQ(image.height, Height);

    // Expected: the layout with the box's cells drawn in 15 on 13.
    std::vector<uint8_t> expected = layout;
    const std::vector<std::string> lines = BoxLines(n);
    for (size_t line = 0; line < lines.size(); ++line) {
      for (size_t i = 0; i < lines[line].size(); ++i) {
        const auto character = static_cast<uint8_t>(lines[line][i]);
        const int x0 = (n.column + static_cast<int>(i)) * CellWidth;
        const int y0 = (8 + static_cast<int>(line)) * CellHeight;
        for (int dy = 0; dy < CellHeight; ++dy) {
          for (int dx = 0; dx < CellWidth; ++dx) {
            const bool set = testing_support::GlyphBit(character, dx, dy);
            expected[static_cast<size_t>((y0 + dy) * Width + x0 + dx)] =
                set ? BoxText : BoxBackground;
          }
        }
      }
    }

    int outside_box = 0, inside_box = 0, not_box_colour = 0;
    std::ostringstream first;
    for (int y = 0; y < Height; ++y) {
      for (int x = 0; x < Width; ++x) {
        const uint8_t actual = image.at(x, y);
        const bool in_box = x >= n.left && x <= n.right && y >= BoxTop && y <= BoxBottom;
        const size_t at = static_cast<size_t>(y * Width + x);
        if (in_box && actual != BoxBackground && actual != BoxText) ++not_box_colour;
        // Inside the box the characters' glyphs; outside it the layout as InitScreen left it.
        if (actual == (in_box ? expected[at] : layout[at])) continue;
        ++(in_box ? inside_box : outside_box);
        if (inside_box + outside_box <= 8) {
          first << " (" << x << "," << y << ") is " << int{actual} << ";";
        }
      }
    }
    EXPECT_EQ(not_box_colour, 0) << "pixels of the box in neither 13 nor 15";
    EXPECT_EQ(inside_box, 0) << "box pixels unlike the box characters' glyphs:" << first.str();
    EXPECT_EQ(outside_box, 0) << "pixels outside the box unlike the layout:" << first.str();
  }
}

}  // namespace
