// The three live panels as a user sees them: the real analyzer, headless, started with the
// launch token on a host record that never changes, driven by a key script, with a snapshot at
// the end of every frame. Each snapshot's spectrum, oscilloscope and waterfall interiors and
// its peak readout are compared pixel for pixel with the panel model (panel_model.h) run over
// the same record and keys. The waterfall model starts from the screen that the start-up
// leaves (the notice mode's exit snapshot), since the title over the waterfall is not
// modelled. Also the demonstration, run through the host, with all three panels at work.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/launch_token.h"
#include "analyzer_test_util.h"
#include "glyph_bits.h"
#include "panel_model.h"
#include "png_read.h"
#include "run.h"

namespace {

using analyzer_test::RecordContent;
using analyzer_test::RecordOf;
using analyzer_test::ScopeWindowOf;
using analyzer_test::SpectrumWindowOf;
using panel_model::PanelModel;
using panel_model::Picture;
using testing_support::IndexedImage;
using testing_support::Program;
using testing_support::ReadPalettePng;
using testing_support::RunProgram;
using testing_support::TempDir;

constexpr uint8_t LabelBackground = 11;
constexpr uint8_t LabelText = 0;

uint8_t Rounded(double v) {
  return static_cast<uint8_t>(std::lround(v));
}

// Two tones in the 1024 ring, 60 steps exactly at bin 101 and 35 steps at bin 300 of the
// 1024-point spectrum, and 12 steps at half the sample rate, which puts a bar in the last
// column of the panel. At the smaller sizes the first tone falls between two bins, so the
// maximum drops and the reference decays over many frames while the bars climb. In the 512
// ring a sine of period 50, which gives the trigger a clear edge.
RecordContent TwoTonesRecord() {
  RecordContent r;
  r.scope_pos = 0x1234;  // slot 52
  r.host_byte = 0xA5;
  r.spectrum_pos = 0xF00A;  // slot 10
  r.scope = [](int s) { return Rounded(128 + 90 * std::sin(2 * std::numbers::pi * s / 50.0)); };
  r.spectrum = [](int s) {
    const double t = 2 * std::numbers::pi * s / 1024.0;
    return Rounded(128 + 60 * std::cos(101 * t) + 35 * std::cos(300 * t + 0.3) +
                   (s % 2 ? -12 : 12));
  };
  return r;
}

Picture FromImage(const IndexedImage& image, Picture p) {
  for (int y = p.top; y <= p.bottom(); ++y) {
    for (int x = p.left; x <= p.right(); ++x) p.set(x, y, image.at(x, y));
  }
  return p;
}

// "" when the image shows the picture, else how many pixels differ and where the first is.
std::string Difference(const char* panel, const Picture& expected, const IndexedImage& image) {
  int count = 0;
  std::ostringstream first;
  for (int y = expected.top; y <= expected.bottom(); ++y) {
    for (int x = expected.left; x <= expected.right(); ++x) {
      if (image.at(x, y) == expected.at(x, y)) continue;
      if (count++ == 0) {
        first << " first at (" << x << ", " << y << "): " << int{image.at(x, y)} << ", expected "
              << int{expected.at(x, y)};
      }
    }
  }
  if (count == 0) return "";
  return std::string(panel) + ": " + std::to_string(count) + " pixels differ;" + first.str();
}

// "" when the four readout cells (columns 39..42, row 18) show `text`.
std::string ReadoutDifference(const std::string& text, const IndexedImage& image) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t character = static_cast<uint8_t>(text[static_cast<size_t>(i)]);
    for (int dy = 0; dy < 16; ++dy) {
      for (int dx = 0; dx < 8; ++dx) {
        const uint8_t want =
            testing_support::GlyphBit(character, dx, dy) ? LabelText : LabelBackground;
        if (image.at((39 + i) * 8 + dx, 18 * 16 + dy) != want)
          return "readout is not '" + text + "'";
      }
    }
  }
  return "";
}

std::string SnapshotPath(const TempDir& dir, int frame) {
  return dir / ("frame" + std::to_string(frame) + ".png");
}

// The screen as the start-up leaves it: the notice mode draws the same screen and adds only
// its box, which lies over the spectrum panel, not over the waterfall.
IndexedImage StartupScreen(const TempDir& dir, const std::string& record) {
  const std::string path = dir / "startup.png";
  const auto run = RunProgram(Program("analyzer"), {std::string(LaunchToken), "ENG"},
                              {{"OMBRAVEL_DISPLAY", "headless"},
                               {"OMBRAVEL_HOST_BUFFER", record},
                               {"OMBRAVEL_KEYS", "0:Space"},
                               {"OMBRAVEL_SNAPSHOT", "exit:" + path}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return ReadPalettePng(path);
}

TEST(PanelsEndToEnd, EveryFrameMatchesTheModelThroughSizeKeysAndPauses) {
  TempDir dir;
  const RecordContent record = TwoTonesRecord();
  const std::string record_path = dir / "host.rec";
  testing_support::WriteFile(record_path, RecordOf(record));

  // Keys at the end of frame N, handled before frame N + 1.
  const std::vector<std::pair<int, std::string>> keys = {
      {3, "-"},  {5, "A"},  {7, "+"},  {9, "a"},  {11, "P"}, {13, "S"}, {15, "A"}, {17, "p"},
      {19, "a"}, {21, "s"}, {23, "-"}, {25, "-"}, {27, "-"}, {29, "-"}, {31, "-"}, {33, "-"},
      {35, "+"}, {37, "+"}, {39, "+"}, {49, "+"}, {57, "+"}, {60, "+"}, {63, "-"}, {70, "P"},
  };
  constexpr int Frames = 74;
  std::string script, snapshots;
  for (const auto& [frame, key] : keys) script += std::to_string(frame) + ":" + key + " ";
  script += std::to_string(Frames) + ":Esc";
  for (int f = 1; f <= Frames; ++f)
    snapshots += std::to_string(f) + ":" + SnapshotPath(dir, f) + " ";

  const IndexedImage startup = StartupScreen(dir, record_path);
  const auto run = RunProgram(Program("analyzer"), {std::string(LaunchToken)},
                              {{"OMBRAVEL_DISPLAY", "headless"},
                               {"OMBRAVEL_HOST_BUFFER", record_path},
                               {"OMBRAVEL_KEYS", script},
                               {"OMBRAVEL_SNAPSHOT", snapshots}});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  PanelModel model;
  model.waterfall = FromImage(startup, panel_model::WaterfallInterior());
  const auto scope_window = ScopeWindowOf(record);
  const auto spectrum_window = SpectrumWindowOf(record);
  size_t next_key = 0;
  int failed_frames = 0, spectrum_changes = 0, waterfall_changes = 0;
  for (int f = 1; f <= Frames && failed_frames < 5; ++f) {
    const Picture spectrum_before = model.spectrum, waterfall_before = model.waterfall;
    model.Frame(scope_window.data(), spectrum_window.data());
    spectrum_changes += spectrum_before.pixels != model.spectrum.pixels ? 1 : 0;
    waterfall_changes += waterfall_before.pixels != model.waterfall.pixels ? 1 : 0;
    const IndexedImage shot = ReadPalettePng(SnapshotPath(dir, f));
    const std::string problems[] = {
        Difference("spectrum", model.spectrum, shot),
        Difference("oscilloscope", model.scope, shot),
        Difference("waterfall", model.waterfall, shot),
        ReadoutDifference(model.Readout, shot),
    };
    bool failed = false;
    for (const std::string& p : problems) {
      if (p.empty()) continue;
      failed = true;
      ADD_FAILURE() << "frame " << f << " (FftSize " << model.FftSize << "): " << p;
    }
    failed_frames += failed ? 1 : 0;
    if (next_key < keys.size() && keys[next_key].first == f) model.Key(keys[next_key++].second[0]);
  }
  EXPECT_EQ(next_key, keys.size());
  // The comparison is of pictures that move: the bars climb while the reference decays after
  // each size change, and the waterfall advances in every frame but the paused ones (frames 6
  // to 9 and 12 to 19, the analysis or the waterfall paused, and 71 to 74).
  EXPECT_GE(spectrum_changes, 30);
  EXPECT_EQ(waterfall_changes, Frames - 4 - 8 - 4);
}

// The demonstration through the host, with a 700 Hz sine: at frame 250 the spectrum bar of bin
// 129 (700 / (5550 / 1024) = 129.2) stands tallest and the readout says 699 Hz, the trace in
// colour 14 swings over the panel, and the waterfall's row of bins 128..131 (y 424) is lit in
// the 90 columns that frames 161 to 250 drew.
TEST(PanelsEndToEnd, DemonstrationShowsAllThreePanelsAtWork) {
  TempDir dir;
  const std::string path = dir / "demo-sine-250.png";
  const auto run =
      RunProgram(Program("ombravel"), {"analyze", "--demo", "--headless", "--source", "sine:700"},
                 {{"OMBRAVEL_SNAPSHOT", "250:" + path}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const IndexedImage shot = ReadPalettePng(path);

  // Spectrum: the tallest lit column and its top.
  int tallest_x = -1, tallest_top = 280;
  for (int x = 64; x <= 576; ++x) {
    int top = 280;
    for (int y = 279; y >= 24 && shot.at(x, y) == 15; --y) top = y;
    if (top < tallest_top) {
      tallest_top = top;
      tallest_x = x;
    }
  }
  EXPECT_NEAR(tallest_x, 64 + 129, 1) << "the tallest bar stands at the sine's bin";
  EXPECT_LE(tallest_top, 279 - 200) << "and is more than 200 pixels high";
  for (int x = 64; x <= 576; ++x) {
    if (std::abs(x - (64 + 129)) < 20) continue;
    EXPECT_NE(shot.at(x, 279 - 100), 15) << "far from the sine no bar reaches 100, x " << x;
  }
  EXPECT_EQ(ReadoutDifference(" 699", shot), "");

  // Oscilloscope: colour 14 in every column, over a swing of more than a flat line.
  int top = 457, bottom = 327;
  for (int x = 64; x <= 256; ++x) {
    bool lit = false;
    for (int y = 328; y <= 456; ++y) {
      const uint8_t c = shot.at(x, y);
      ASSERT_TRUE(c == 0 || c == 14) << "(" << x << ", " << y << ") is " << int{c};
      if (c != 14) continue;
      lit = true;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
    EXPECT_TRUE(lit) << "column " << x;
  }
  EXPECT_GE(bottom - top, 80) << "a sine of 100 steps swings over about 100 rows";

  // Waterfall: the sine's row lit in every new column, a row far from it dark.
  for (int x = 575 - 89; x <= 575; ++x) {
    EXPECT_GE(shot.at(x, 456 - 32), 8) << "x " << x;
    EXPECT_EQ(shot.at(x, 456 - 100), 0) << "x " << x;
  }
}

}  // namespace
