// The analyzer run as the host or a user would start it: the command line sorted into refusal,
// notice, interactive mode and demonstration, with the exit code and the screen each leaves.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "analyzer_test_util.h"

namespace {

using namespace analyzer_test;

// Runs the analyzer headless with one command line after another and judges it from outside, by
// exit code, output streams and snapshot files. Each test writes one host record into its own
// temporary folder and shares it among its cases. HeadlessEnv combines that record with a key
// script of frame:key entries and a snapshot script of frame:path or exit:path entries. Whether a
// snapshot exists shows how long a run lasted or which kind of mode it ended in, and its pixels
// show what was drawn.
constexpr const char* Refusal = "This program can only be invoked from an OMBRAVEL session";
constexpr const char* NoKeyLeft = "headless: waiting for a key, and no scripted key is left\n";

// A final newline adds no empty line, so 25 rows that each end in a newline give exactly 25
// entries. Blanks at the end of a row are kept, which the comparison with full 80-column rows
// relies on.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Text(const std::vector<unsigned char>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The result differs from the input only if there is a letter in it, so the refusal case built
// from it needs a token with a letter. The cast to unsigned char is required because isupper,
// tolower and toupper are undefined for negative char values.
std::string SwapCase(std::string s) {
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
  }
  return s;
}

// Gives a different string only when the input has a lower-case letter; a token without one would
// come back unchanged and be no case for refusal.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The name only labels a failure through SCOPED_TRACE. An empty args means no argument at all,
// which is a different case from one empty string.
struct ArgsCase {
  const char* name;
  std::vector<std::string> args;
};

TEST(AnalyzerModes, AnyOtherCommandLineIsRefusedOnTheTextScreen) {
  const std::string token = Token();
  // Most entries miss an accepted first argument narrowly, by one character or by case. DEMO is
  // accepted in any case but the token only as it is spelled, and the token counts only in first
  // place.
  const ArgsCase cases[] = {
      {"no argument", {}},
      {"an empty first argument", {""}},
      {"DEMO with one character more", {"DEMO1"}},
      {"DEMO with a trailing blank", {"DEMO "}},
      {"DEM", {"DEM"}},
      {"a language code alone", {"ENG"}},
      {"the token in the other case", {SwapCase(token)}},
      {"the token in upper case", {Upper(token)}},
      {"the token without its last character", {token.substr(0, token.size() - 1)}},
      {"the token with one character more", {token + "3"}},
      {"the token as second argument", {"x", token}},
  };
  TempDir dir;
  const std::string record = WriteRecord(dir, SineRecord());
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string screen = dir / "screen.txt";
    // All cases write to the same path, so a screen left by the previous case would satisfy the
    // Exists check below even if this run wrote none.
    std::filesystem::remove(screen);
    const RunResult r = RunAnalyzerProgram(c.args, HeadlessEnv(record, "", "exit:" + screen));
    // A refusal counts as a normal end: exit code 0, with the message on standard output and
    // nothing on standard error.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string(Refusal) + "\n");
    EXPECT_EQ(r.err, "");
    // A text snapshot at the end succeeds only in a text mode; the line stands on the screen.
    ASSERT_TRUE(Exists(screen));
    const std::vector<std::string> lines = Lines(Text(testing_support::ReadFile(screen)));
    // Fatal on a mismatch, because the next line indexes the first row.
    ASSERT_EQ(lines.size(), 25u);
    // The message has 57 characters, so 23 blanks must follow it to fill the 80 columns.
    EXPECT_EQ(lines[0], std::string(Refusal) + std::string(80 - std::string(Refusal).size(), ' '));
    for (size_t row = 1; row < lines.size(); ++row) EXPECT_EQ(lines[row], std::string(80, ' '));
  }
}

TEST(AnalyzerModes, DemoInAnyCaseRuns255FramesAndEndsInTheTextMode) {
  const ArgsCase cases[] = {
      {"DEMO", {"DEMO"}},
      {"demo", {"demo"}},
      {"Demo", {"Demo"}},
      {"dEmO with an ignored second argument", {"dEmO", "ENG"}},
  };
  TempDir dir;
  const std::string record = WriteRecord(dir, SineRecord());
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The two numbered snapshots bracket the length of the run: 255 must appear and 256 must not,
    // so a run one frame shorter or longer fails.
    const std::string last = dir / "f255.png", beyond = dir / "f256.png", end = dir / "end.txt";
    for (const std::string& p : {last, beyond, end}) std::filesystem::remove(p);
    // The demonstration reads no key: neither a waiting Esc nor Ctrl-Break ends it.
    const RunResult r =
        RunAnalyzerProgram(c.args, HeadlessEnv(record, "0:Esc 10:Ctrl+Break",
                                               "255:" + last + " 256:" + beyond + " exit:" + end));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Exists(last));
    EXPECT_FALSE(Exists(beyond));
    EXPECT_TRUE(Exists(end)) << "the run did not end in a text mode";
    // The checks above do not stop the test, so this guard keeps a missing snapshot from being
    // opened and lets the remaining cases run.
    if (Exists(last)) {
      const IndexedImage image = testing_support::ReadPalettePng(last);
      EXPECT_EQ(image.width, 640);
      EXPECT_EQ(image.height, 480);
    }
  }
}

TEST(AnalyzerModes, DemoGaugeFillsBothFrameBarsOneRowPerFrame) {
  TempDir dir;
  const std::string record = WriteRecord(dir, SineRecord());
  const std::string shot = dir / "f200.png";
  const RunResult r = RunAnalyzerProgram({"DEMO"}, HeadlessEnv(record, "", "200:" + shot));
  ASSERT_EQ(r.exit_code, 0);
  const IndexedImage image = testing_support::ReadPalettePng(shot);
  // At frame 200 the gauge has reached y = 280 - 200 = 80 on both bars of the spectrum frame.
  for (const Box bar : {Box{56, 16, 63, 287}, Box{577, 16, 584, 287}}) {
    SCOPED_TRACE(bar.left);
    // Box edges are inclusive, so rows 80 to 279 are 200 rows, one for each frame so far.
    EXPECT_TRUE(AllOf(image, Box{bar.left, 80, bar.right, 279}, TraceColour));
    // The rows above the gauge's present top, and the eight below its starting row checked next,
    // must still have the frame's own colour.
    EXPECT_TRUE(AllOf(image, Box{bar.left, 16, bar.right, 79}, SpectrumFrameColour));
    EXPECT_TRUE(AllOf(image, Box{bar.left, 280, bar.right, 287}, SpectrumFrameColour));
  }
}

TEST(AnalyzerModes, DemoShowsTheSpectrumFromFrame121AndTheWaterfallFrom161) {
  TempDir dir;
  const std::string record = WriteRecord(dir, SineRecord());
  std::string snapshots;
  // Takes the frames on both sides of each switch, 120 with 121 and 160 with 161, and frame 1 as
  // the reference for the waterfall at rest.
  for (int frame : {1, 120, 121, 160, 161}) {
    snapshots += std::to_string(frame) + ":" + (dir / ("f" + std::to_string(frame) + ".png")) + " ";
  }
  const RunResult r = RunAnalyzerProgram({"DEMO"}, HeadlessEnv(record, "", snapshots));
  ASSERT_EQ(r.exit_code, 0);
  auto frame = [&](int n) {
    return testing_support::ReadPalettePng(dir / ("f" + std::to_string(n) + ".png"));
  };
  const IndexedImage f1 = frame(1), f120 = frame(120), f121 = frame(121), f160 = frame(160),
                     f161 = frame(161);
  EXPECT_GT(CountOf(f1, ScopeInterior, TraceColour), 0) << "the scope runs from frame 1";
  EXPECT_TRUE(AllOf(f120, SpectrumInterior, Black));
  EXPECT_GT(CountOf(f121, SpectrumInterior, RisingBarColour), 0);
  // Compared with frame 1 and not with black, so whatever the start-up drew in this area may stand
  // there.
  EXPECT_TRUE(SameIn(f1, f160, WaterfallInterior)) << "the waterfall moved before frame 161";
  EXPECT_FALSE(SameIn(f160, f161, WaterfallInterior));
}

// Each box is centred on the 640-pixel screen, so left and right add up to 639. NED, for example,
// spans 527 - 112 + 1 = 416 pixels, or 52 character cells of 8.
struct NoticeCase {
  const char* code;
  int left, right;   // the box's pixel columns
  const char* keys;  // the wait takes the first scripted key, whatever its frame
};

TEST(AnalyzerModes, LanguageCodeShowsTheNoticeAndWaitsForOneKey) {
  const NoticeCase cases[] = {
      {"NED", 112, 527, "0:a"}, {"ENG", 96, 543, "5:Enter 9:x"}, {"DEU", 80, 559, "2:Down"}};
  TempDir dir;
  const std::string record = WriteRecord(dir, SineRecord());
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string shot = dir / (std::string(c.code) + ".png");
    const RunResult r =
        RunAnalyzerProgram({Token(), c.code}, HeadlessEnv(record, c.keys, "exit:" + shot));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // The screen stays in the graphics mode with the box: background 13, text 15, y 128..175.
    const IndexedImage image = testing_support::ReadPalettePng(shot);
    ASSERT_EQ(image.width, 640);
    const Box box{c.left, 128, c.right, 175};
    // The two counts add up to the whole area only if no pixel has a third colour; for NED that is
    // 416 * 48 = 19968.
    EXPECT_EQ(CountOf(image, box, 13) + CountOf(image, box, 15), (c.right - c.left + 1) * 48);
    EXPECT_GT(CountOf(image, box, 15), 0);
    // The strips of 8 pixels on either side must be black, which pins the box's edges: a wider box
    // would spill into them.
    EXPECT_TRUE(AllOf(image, Box{c.left - 8, 128, c.left - 1, 175}, Black));
    EXPECT_TRUE(AllOf(image, Box{c.right + 1, 128, c.right + 8, 175}, Black));
    // No frame runs: the spectrum and scope panels stay as the layout left them.
    EXPECT_EQ(CountOf(image, ScopeInterior, TraceColour), 0);
  }
}

TEST(AnalyzerModes, NoticeWaitingHeadlessWithoutAKeyEndsWithExitCode3) {
  TempDir dir;
  const std::string record = WriteRecord(dir, SineRecord());
  // The second case shows that a third argument does not keep a valid code in second place from
  // selecting the notice.
  const ArgsCase cases[] = {{"ENG", {Token(), "ENG"}},
                            {"ENG and a third argument", {Token(), "ENG", "x"}}};
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunAnalyzerProgram(c.args, HeadlessEnv(record));
    // Code 3 sets this end apart from the 0 after a key and the 255 after Ctrl-Break.
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, NoKeyLeft);
  }
}

TEST(AnalyzerModes, WithoutALanguageCodeTheInteractiveModeRunsUntilEsc) {
  // Only an upper-case code in second place selects the notice. ENG or NED in third place does not
  // count, even behind an empty or unknown second argument.
  const ArgsCase cases[] = {
      {"token alone", {Token()}},
      {"lower-case eng", {Token(), "eng"}},
      {"an unknown second argument and a third", {Token(), "XYZ", "ENG"}},
      {"an empty second argument and a third", {Token(), "", "NED"}},
  };
  TempDir dir;
  const std::string record = WriteRecord(dir, SineRecord());
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f5 = dir / "f5.png", f6 = dir / "f6.png", end = dir / "end.png";
    // The paths are reused by every case, and a stale f6 would look like a frame that ran after
    // Esc.
    for (const std::string& p : {f5, f6, end}) std::filesystem::remove(p);
    // Esc is scripted at frame 5, whose snapshot must still be written, while the one for frame 6
    // must not.
    const RunResult r = RunAnalyzerProgram(
        c.args, HeadlessEnv(record, "5:Esc", "5:" + f5 + " 6:" + f6 + " exit:" + end));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Exists(f5));
    EXPECT_FALSE(Exists(f6)) << "a frame ran after Esc";
    ASSERT_TRUE(Exists(end));
    // Esc leaves the screen in the graphics mode, with the panels of the last frame.
    const IndexedImage image = testing_support::ReadPalettePng(end);
    EXPECT_EQ(image.width, 640);
    // Trace and bars prove that frames really ran; in the notice mode the scope holds no trace
    // pixel.
    EXPECT_GT(CountOf(image, ScopeInterior, TraceColour), 0);
    EXPECT_GT(CountOf(image, SpectrumInterior, RisingBarColour), 0);
  }
}

TEST(AnalyzerModes, CtrlBreakEndsTheWaitingModesWithExitCode255) {
  // One case for each mode that waits for the user. The demonstration is absent because it ignores
  // Ctrl-Break.
  const ArgsCase cases[] = {{"interactive", {Token()}}, {"notice", {Token(), "DEU"}}};
  TempDir dir;
  const std::string record = WriteRecord(dir, SineRecord());
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunAnalyzerProgram(c.args, HeadlessEnv(record, "0:Ctrl+Break"));
    EXPECT_EQ(r.exit_code, 255);
  }
  // Later in the interactive mode, after a few frames.
  const RunResult r = RunAnalyzerProgram({Token()}, HeadlessEnv(record, "3:a 7:Ctrl+Break"));
  // The result also shows that the plain key at frame 3 did not end the run, as it would have
  // ended the notice with code 0.
  EXPECT_EQ(r.exit_code, 255);
}

}  // namespace
