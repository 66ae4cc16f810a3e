// The keyboard commands of the interactive mode, driven by the key script and watched through
// snapshots of consecutive frames. The host record is static (SineRecord), so from frame 1 on
// the scope and the spectrum redraw the same picture every frame, while the waterfall scrolls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer_test_util.h"

namespace {

using namespace analyzer_test;

// One interactive run with a key script and snapshots of the listed frames.
struct KeyRun {
  RunResult result;
  std::map<int, IndexedImage> frames;
};

KeyRun RunKeys(const TempDir& dir, const std::string& keys, const std::vector<int>& frames) {
  const std::string record = WriteRecord(dir, SineRecord());
  std::string snapshots;
  for (int n : frames)
    snapshots += std::to_string(n) + ":" + (dir / ("f" + std::to_string(n) + ".png")) + " ";
  KeyRun run;
  run.result = RunAnalyzerProgram({Token()}, HeadlessEnv(record, keys, snapshots));
  for (int n : frames) {
    const std::string path = dir / ("f" + std::to_string(n) + ".png");
    if (Exists(path)) run.frames[n] = testing_support::ReadPalettePng(path);
  }
  return run;
}

// Pressed while everything runs, A and P stop the waterfall where it stands and leave the
// other panels on the screen. (The toggles on a changing signal: toggles_test.cpp.)
TEST(AnalyzerKeys, TogglesPressedLaterKeepTheLastPicture) {
  for (const char* key : {"A", "P"}) {
    SCOPED_TRACE(key);
    TempDir dir;
    const KeyRun run = RunKeys(dir, std::string("2:") + key + " 5:Esc", {1, 2, 3, 4});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    ASSERT_EQ(run.frames.size(), 4u);
    EXPECT_FALSE(SameIn(run.frames.at(1), run.frames.at(2), WaterfallInterior));
    EXPECT_TRUE(SameIn(run.frames.at(2), run.frames.at(3), WaterfallInterior));
    EXPECT_TRUE(SameIn(run.frames.at(3), run.frames.at(4), WaterfallInterior));
    for (int n : {3, 4}) {
      EXPECT_GT(CountOf(run.frames.at(n), SpectrumInterior, RisingBarColour), 0);
      EXPECT_GT(CountOf(run.frames.at(n), ScopeInterior, TraceColour), 0);
    }
  }
}

// The rows 328..391 scroll only when FftSize is 1024 (R = 128); at 512 and below they stand.
constexpr Box UpperWaterfall{320, 328, 576, 391};
// Bins 257..512 of the 1024-point spectrum, which no smaller size shows.
constexpr Box RightHalfOfSpectrum{321, 24, 576, 279};

struct ClampCase {
  const char* name;
  std::string keys;  // ends with A set and the clamped key pressed at the end of frame `key_at`
  int before;        // a frame that shows the bars at the clamped size, A not yet set
  int key_at;
  bool full_size;  // the clamped size is 1024
};

// "+" at 1024 and "-" at 32 leave the size alone yet clear the panel; with A set it stays black
// until A is pressed again, and then the bars of the same size come back.
TEST(AnalyzerKeys, SizeKeysAtTheLimitsClampYetClearTheSpectrumPanel) {
  const std::string down_to_32 = "1:- 2:- 3:- 4:- 5:- ";
  const ClampCase cases[] = {
      {"+ at 1024", "2:A 3:+ 5:A 8:Esc", 2, 3, true},
      {"KP+ at 1024", "2:A 3:KP+ 5:A 8:Esc", 2, 3, true},
      {"- at 32", down_to_32 + "6:A 7:- 9:A 12:Esc", 6, 7, false},
      {"KP- at 32", down_to_32 + "6:A 7:KP- 9:A 12:Esc", 6, 7, false},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int k = c.key_at;
    const KeyRun run = RunKeys(dir, c.keys, {c.before, k, k + 1, k + 2, k + 3, k + 4});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    ASSERT_EQ(run.frames.size(), 6u);
    const IndexedImage& before = run.frames.at(c.before);
    EXPECT_GT(CountOf(before, SpectrumInterior, RisingBarColour), 0);
    EXPECT_TRUE(SameIn(before, run.frames.at(k), SpectrumInterior)) << "A keeps the bars";
    EXPECT_TRUE(AllOf(run.frames.at(k + 1), SpectrumInterior, Black)) << "the key cleared nothing";
    EXPECT_TRUE(AllOf(run.frames.at(k + 2), SpectrumInterior, Black));
    // A again: the same bars as before, so the size is what it was.
    EXPECT_TRUE(SameIn(before, run.frames.at(k + 3), SpectrumInterior));
    EXPECT_TRUE(SameIn(before, run.frames.at(k + 4), SpectrumInterior));
    // The scrolled height tells the size too: the top rows move only at 1024.
    EXPECT_EQ(SameIn(run.frames.at(k + 3), run.frames.at(k + 4), UpperWaterfall), !c.full_size);
    EXPECT_FALSE(SameIn(run.frames.at(k + 3), run.frames.at(k + 4), WaterfallInterior));
  }
}

// "-" from 1024 clears the panel, so that no bar of the larger size stays behind where the
// smaller size draws none; "+" brings those bins back.
TEST(AnalyzerKeys, SizeKeysRestartTheBarsFromAClearedPanel) {
  TempDir dir;
  const KeyRun run = RunKeys(dir, "2:- 4:+ 6:Esc", {2, 3, 4, 5});
  ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
  ASSERT_EQ(run.frames.size(), 4u);
  EXPECT_GT(CountOf(run.frames.at(2), RightHalfOfSpectrum, RisingBarColour), 0);
  for (int n : {3, 4}) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(AllOf(run.frames.at(n), RightHalfOfSpectrum, Black));
    EXPECT_GT(CountOf(run.frames.at(n), SpectrumInterior, RisingBarColour), 0);
  }
  EXPECT_TRUE(SameIn(run.frames.at(3), run.frames.at(4), UpperWaterfall)) << "512 scrolls 64 rows";
  EXPECT_GT(CountOf(run.frames.at(5), RightHalfOfSpectrum, RisingBarColour), 0);
  EXPECT_FALSE(SameIn(run.frames.at(4), run.frames.at(5), UpperWaterfall));
}

// Other keys, Esc aside, change nothing: the picture goes on as without them.
TEST(AnalyzerKeys, OtherKeysChangeNothingVisible) {
  TempDir plain_dir, keyed_dir;
  const KeyRun plain = RunKeys(plain_dir, "6:Esc", {5});
  const KeyRun keyed = RunKeys(keyed_dir, "1:x 2:Enter 2:Space 3:F1 4:0x1234 6:Esc", {5});
  ASSERT_EQ(plain.result.exit_code, 0);
  ASSERT_EQ(keyed.result.exit_code, 0);
  ASSERT_EQ(plain.frames.size(), 1u);
  ASSERT_EQ(keyed.frames.size(), 1u);
  EXPECT_TRUE(SameIn(plain.frames.at(5), keyed.frames.at(5), Box{0, 0, 639, 479}));
}

// The analyzer binary copied into a folder of its own, so that its screenshots land there.
struct CopiedAnalyzer {
  TempDir dir;
  std::string program = dir / "analyzer";
  CopiedAnalyzer() {
    std::filesystem::copy_file(testing_support::Program("analyzer"), program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  RunResult Run(const std::string& keys, const std::string& snapshots = "") const {
    const std::string record = WriteRecord(dir, SineRecord());
    return testing_support::RunProgram(program, {Token()}, HeadlessEnv(record, keys, snapshots));
  }
};

TEST(AnalyzerKeys, F11SavesOneScreenshotBesideTheProgram) {
  struct Case {
    const char* name;
    std::string keys;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"F11 and Esc in one frame", "3:F11 3:Esc", {"OMBRA001.PCX"}},
      {"F11 twice", "2:F11 4:F11 5:Esc", {"OMBRA001.PCX", "OMBRA002.PCX"}},
      {"Shift+F11", "3:Shift+F11 3:Esc", {}},
      {"F12", "3:F12 3:Esc", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CopiedAnalyzer analyzer;
    const RunResult r = analyzer.Run(c.keys);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ScreenshotsIn(analyzer.dir.path()), c.files);
    for (const std::string& name : c.files) {
      const std::vector<unsigned char> pcx = testing_support::ReadFile(analyzer.dir / name);
      ASSERT_GT(pcx.size(), 128u);
      EXPECT_EQ(pcx[0], 0x0A) << "PCX signature";
      EXPECT_EQ(pcx[1], 5) << "PCX version";
    }
  }
}

TEST(AnalyzerKeys, F11ChangesNothingOnTheScreen) {
  const CopiedAnalyzer with_f11;
  const std::string shot = with_f11.dir / "f4.png";
  ASSERT_EQ(with_f11.Run("3:F11 5:Esc", "4:" + shot).exit_code, 0);
  ASSERT_EQ(ScreenshotsIn(with_f11.dir.path()).size(), 1u);
  TempDir plain_dir;
  const KeyRun plain = RunKeys(plain_dir, "5:Esc", {4});
  ASSERT_EQ(plain.frames.size(), 1u);
  EXPECT_TRUE(
      SameIn(testing_support::ReadPalettePng(shot), plain.frames.at(4), Box{0, 0, 639, 479}));
}

// A cursor key gives character 0 in its own cycle; its scan code is held back and becomes the
// command character of the cycle that the next keystroke starts. For Down that is 50h, "P".
TEST(AnalyzerKeys, HeldBackScanCodeOfDownTogglesTheWaterfallAtTheNextKey) {
  const CopiedAnalyzer analyzer;
  const std::string d = analyzer.dir.path().string() + "/";
  std::string snapshots;
  for (int n : {2, 3, 4, 5, 6, 7})
    snapshots += std::to_string(n) + ":" + d + "f" + std::to_string(n) + ".png ";
  const RunResult r = analyzer.Run("2:Down 4:Space 8:Esc", snapshots);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto frame = [&](int n) {
    return testing_support::ReadPalettePng(d + "f" + std::to_string(n) + ".png");
  };
  EXPECT_FALSE(SameIn(frame(2), frame(3), WaterfallInterior)) << "Down by itself paused";
  EXPECT_FALSE(SameIn(frame(3), frame(4), WaterfallInterior));
  EXPECT_TRUE(SameIn(frame(4), frame(5), WaterfallInterior)) << "the held-back P was lost";
  EXPECT_TRUE(SameIn(frame(6), frame(7), WaterfallInterior));
  EXPECT_TRUE(ScreenshotsIn(analyzer.dir.path()).empty());
}

TEST(AnalyzerKeys, DownThenF11SavesTwoScreenshots) {
  const CopiedAnalyzer analyzer;
  const std::string d = analyzer.dir.path().string() + "/";
  const RunResult r = analyzer.Run("2:Down 4:F11 7:Esc", "5:" + d + "f5.png 6:" + d + "f6.png");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ScreenshotsIn(analyzer.dir.path()),
            (std::vector<std::string>{"OMBRA001.PCX", "OMBRA002.PCX"}));
  // The F11 cycle took the held-back "P": the waterfall stands.
  EXPECT_TRUE(SameIn(testing_support::ReadPalettePng(d + "f5.png"),
                     testing_support::ReadPalettePng(d + "f6.png"), WaterfallInterior));
}

}  // namespace
