// `ombravel render` as a user runs it: the analyzer in lock-step with its host, its picture
// saved as PNG or PCX, the strip of the whole run, keys at chosen frames, and what it says and
// leaves behind when the input or the output folder cannot be used.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "glyph_bits.h"
#include "png_read.h"
#include "run.h"
#include "sound_files.h"

namespace {

using testing_support::IndexedImage;
using testing_support::Program;
using testing_support::ReadFile;
using testing_support::ReadPalettePng;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ShellProgram;
using testing_support::TempDir;

constexpr int FramesPerSecond = 60;
constexpr double HostRate = 5550.0;
constexpr int StripHeight = 129;
// The spectrum panel's interior, and where a bin of the current size stands in it.
constexpr int SpectrumLeft = 64;
constexpr int SpectrumTop = 24;
constexpr int SpectrumBottom = 279;
constexpr int SpectrumRight = 575;
constexpr uint8_t BarColour = 15;

// A mono 16-bit WAV of `seconds` at `rate`, sample n = level(n / rate) (full scale 1).
std::string WriteWav(const TempDir& dir, const std::string& name, int rate, double seconds,
                     const std::function<double(double)>& level) {
  const std::string path = dir / name;
  const auto count = static_cast<size_t>(std::lround(seconds * rate));
  std::vector<short> samples(count);
  for (size_t n = 0; n < count; ++n)
    samples[n] = static_cast<short>(std::lround(20000 * level(static_cast<double>(n) / rate)));
  testing_support::WriteMonoWav(path, rate, samples);
  return path;
}

std::string ToneWav(const TempDir& dir, double hz, double seconds) {
  return WriteWav(dir, "tone.wav", 44100, seconds,
                  [hz](double t) { return std::sin(2 * std::numbers::pi * hz * t); });
}

RunResult Render(const std::vector<std::string>& args) {
  std::vector<std::string> all{"render"};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(Program("ombravel"), all);
}

// Runs a shell command line (for a working folder, a file-size limit or a terminal).
RunResult Shell(const std::string& command) {
  return RunProgram("/bin/sh", {"-c", command});
}

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

std::set<std::string> FilesIn(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  return names;
}

// The four cells of the peak readout (columns 39..42 of text row 18, black on the label
// colour) read back through the 8 × 16 font; '?' for a cell that is no digit or blank.
std::string ReadoutText(const IndexedImage& image) {
  std::string text;
  for (int cell = 0; cell < 4; ++cell) {
    char found = '?';
    for (char c : std::string(" 0123456789")) {
      bool same = true;
      for (int dy = 0; dy < 16 && same; ++dy) {
        for (int dx = 0; dx < 8 && same; ++dx) {
          const bool ink = testing_support::GlyphBit(static_cast<uint8_t>(c), dx, dy);
          same = (image.at((39 + cell) * 8 + dx, 18 * 16 + dy) == 0) == ink;
        }
      }
      if (same) found = c;
    }
    text += found;
  }
  return text;
}

// The x of the spectrum panel's tallest bar (the leftmost of equals).
int TallestBar(const IndexedImage& image) {
  int tallest_x = -1, tallest_top = SpectrumBottom + 1;
  for (int x = SpectrumLeft; x <= SpectrumRight; ++x) {
    int top = SpectrumBottom + 1;
    for (int y = SpectrumBottom; y >= SpectrumTop && image.at(x, y) == BarColour; --y) top = y;
    if (top < tallest_top) {
      tallest_top = top;
      tallest_x = x;
    }
  }
  return tallest_x;
}

// The strip row of a frequency at FFT size n: the waterfall draws bins 4r..4r+3 (of size n)
// at row 128 - r counted from the strip's top.
int StripRow(double hz, int n) {
  const double bin = hz / (HostRate / n);
  return 128 - static_cast<int>(std::floor(bin / 4));
}

// The strip row with the brightest colour in column x (the highest of equals), or -1 when the
// column is one colour.
int BrightestRow(const IndexedImage& strip, int x) {
  int best = 0;
  for (int y = 1; y < strip.height; ++y)
    if (strip.at(x, y) > strip.at(x, best)) best = y;
  for (int y = 0; y < strip.height; ++y)
    if (strip.at(x, y) != strip.at(x, best)) return best;
  return -1;
}

// The python3 that has Pillow's PCX reader, or empty.
std::string PythonWithPillow() {
  std::vector<std::string> candidates = {"/usr/bin/python3"};
  if (const char* path = std::getenv("PATH")) {
    std::stringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');)
      if (!folder.empty()) candidates.push_back(folder + "/python3");
  }
  for (const std::string& candidate : candidates) {
    if (access(candidate.c_str(), X_OK) != 0) continue;
    if (RunProgram(candidate, {"-c", "import PIL.PcxImagePlugin"}).exit_code == 0) return candidate;
  }
  return {};
}

TEST(Render, TheSameRecordingGivesTheSameBytesAndItsToneInTheReadout) {
  TempDir dir;
  const std::string wav = ToneWav(dir, 1000, 2.0);
  for (const char* out : {"a.png", "b.png", "a.pcx", "b.pcx"}) {
    SCOPED_TRACE(out);
    const RunResult r = Render({"--source", "file:" + wav, "--out", dir / out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no progress line when stderr is no terminal";
  }
  EXPECT_EQ(ReadFile(dir / "a.png"), ReadFile(dir / "b.png"));
  EXPECT_EQ(ReadFile(dir / "a.pcx"), ReadFile(dir / "b.pcx"));

  const IndexedImage png = ReadPalettePng(dir / "a.png");
  ASSERT_EQ(png.width, 640);
  ASSERT_EQ(png.height, 480);
  const std::string readout = ReadoutText(png);
  ASSERT_EQ(readout.find('?'), std::string::npos) << readout;
  EXPECT_NEAR(std::stoi(readout), 1000, 6) << readout;

  const std::string python = PythonWithPillow();
  if (python.empty()) GTEST_SKIP() << "no python3 with Pillow";
  const RunResult decode =
      RunProgram(python, {std::string(OMBRAVEL_SOURCE_DIR) + "/tests/support/pcx_decode.py",
                          dir / "a.pcx", dir / "a.raw"});
  ASSERT_EQ(decode.exit_code, 0) << decode.err;
  EXPECT_EQ(decode.out.substr(0, decode.out.find('\n')), "P 640 480");
  EXPECT_TRUE(ReadFile(dir / "a.raw") == png.index) << "the PCX decodes to the PNG's pixels";
}

// F11 at the end of frame 60 saves what a render of 1 s (60 frames) ends with.
TEST(Render, ThePcxIsWhatF11Saves) {
  TempDir dir;
  const RunResult render = Render({"--source", "demo", "--seconds", "1", "--out", dir / "a.pcx"});
  ASSERT_EQ(render.exit_code, 0) << render.err;
  const RunResult with_key =
      Shell("cd " + Quoted(dir.path().string()) + " && exec " + ShellProgram("ombravel") +
            " render --source demo --seconds 2 --keys 60:F11 --out b.png");
  ASSERT_EQ(with_key.exit_code, 0) << with_key.err;
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"a.pcx", "b.png", "OMBRA001.PCX"}));
  EXPECT_TRUE(ReadFile(dir / "a.pcx") == ReadFile(dir / "OMBRA001.PCX"));
}

// Frame N has seen floor(92.5 N) samples: after 10 s of silence a tone that starts at sample
// 55500 is in no window up to frame 600 (55500 samples) and in frame 601's (55592). A host that
// gave 92 a frame would show it first in frame 604, one that gave 93 in frame 597.
TEST(Render, EveryFrameIsOneSixtiethOfASecondOfTheSignal) {
  TempDir dir;
  const std::string wav = WriteWav(dir, "onset.wav", 5550, 11.0, [](double t) {
    return t < 10.0 ? 0.0 : std::sin(2 * std::numbers::pi * 1000 * t);
  });
  const RunResult r =
      Render({"--source", "file:" + wav, "--out", dir / "a.png", "--strip", dir / "strip.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const IndexedImage strip = ReadPalettePng(dir / "strip.png");
  ASSERT_EQ(strip.width, 660);
  const int tone = StripRow(1000, 1024);
  const auto shows_tone = [&](int frame) {
    return strip.at(frame - 1, tone) > strip.at(frame - 1, 20) + 3;
  };
  EXPECT_FALSE(shows_tone(600));
  EXPECT_TRUE(shows_tone(601));
  EXPECT_TRUE(shows_tone(660));
}

// A size change at frame 300: the smaller size's panels at the end, and in the strip the rows
// that FFT 512 does not draw (above row 64) are colour 0 from frame 301 on, though the screen's
// newest column still holds there what FFT 1024 drew last. Two tones, 1000 Hz the stronger and
// 2000 Hz, which FFT 1024 draws in an upper row.
TEST(Render, ASizeKeyShowsTheSmallerSizeToTheEnd) {
  TempDir dir;
  const std::string wav = WriteWav(dir, "two.wav", 44100, 10.0, [](double t) {
    return 0.6 * std::sin(2 * std::numbers::pi * 1000 * t) +
           0.3 * std::sin(2 * std::numbers::pi * 2000 * t);
  });
  const RunResult r = Render({"--source", "file:" + wav, "--keys", "300:-", "--out", dir / "a.png",
                              "--strip", dir / "strip.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const IndexedImage png = ReadPalettePng(dir / "a.png");
  // FFT 512: bins 0..256 at x 64..320; 1000 Hz is bin 1000 / (5550 / 512) = 92.3.
  EXPECT_EQ(TallestBar(png), SpectrumLeft + 92);
  EXPECT_EQ(ReadoutText(png), " 997");
  for (int y = SpectrumTop; y <= SpectrumBottom; ++y)
    for (int x = SpectrumLeft + 257; x <= SpectrumRight; ++x)
      ASSERT_EQ(png.at(x, y), 0) << "(" << x << ", " << y << ") beyond the smaller size";

  const IndexedImage strip = ReadPalettePng(dir / "strip.png");
  ASSERT_EQ(strip.width, 600);
  ASSERT_EQ(strip.height, StripHeight);
  EXPECT_EQ(BrightestRow(strip, 299), StripRow(1000, 1024));
  EXPECT_NE(strip.at(299, StripRow(2000, 1024)), 0);
  ASSERT_LT(StripRow(2000, 1024), 64);
  EXPECT_EQ(BrightestRow(strip, 599), StripRow(1000, 512));
  EXPECT_NE(strip.at(599, StripRow(2000, 512)), 0);
  for (int x = 300; x < 600; ++x)
    for (int y = 0; y < 64; ++y) ASSERT_EQ(strip.at(x, y), 0) << "column " << x << ", row " << y;
}

// A sweep from 200 to 2600 Hz over 10 s: the brightest row of each column rises (frequency
// upwards; a row back down where two rows tie is no fall) and follows the sweep's frequency at
// the window's middle, 512 samples back.
TEST(Render, TheStripOfASweepRises) {
  TempDir dir;
  const RunResult r = Render({"--source", "sweep:200:2600:10", "--seconds", "9.9", "--out",
                              dir / "a.png", "--strip", dir / "strip.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const IndexedImage strip = ReadPalettePng(dir / "strip.png");
  ASSERT_EQ(strip.width, 594);
  ASSERT_EQ(strip.height, StripHeight);
  int highest = StripHeight;
  for (int x = 20; x < strip.width; ++x) {
    SCOPED_TRACE("column " + std::to_string(x));
    const int row = BrightestRow(strip, x);
    ASSERT_GE(row, 0);
    EXPECT_LE(row, highest + 1) << "the line must not fall";
    highest = std::min(highest, row);
    const double middle = (x + 1) / double{FramesPerSecond} - 512 / HostRate;
    EXPECT_NEAR(row, StripRow(200 + 240 * middle, 1024), 1);
  }
  EXPECT_LE(highest, StripRow(2500, 1024));
}

TEST(Render, TheStripHasOneColumnAFrame) {
  TempDir dir;
  const std::string wav = ToneWav(dir, 440, 2.0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int width;
  };
  const Case cases[] = {
      {"a 2 s file, its own length", {"--source", "file:" + wav}, 120},
      {"10 s by default for a generator", {"--source", "sine:500"}, 600},
      {"half a second", {"--source", "sine:500", "--seconds", "0.5"}, 30},
      {"a part of a frame is a frame", {"--source", "sine:500", "--seconds", "1.01"}, 61},
      {"a file for longer than it lasts", {"--source", "file:" + wav, "--seconds", "3"}, 180},
      {"Esc ends the run early", {"--source", "sine:500", "--keys", "45:Esc"}, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", dir / "a.png", "--strip", dir / "strip.png"});
    const RunResult r = Render(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const IndexedImage strip = ReadPalettePng(dir / "strip.png");
    EXPECT_EQ(strip.width, c.width);
    EXPECT_EQ(strip.height, StripHeight);
  }
}

// Input or output that cannot be used: one line on stderr (a usage error: its line first),
// exit code 2, and no file made.
TEST(Render, BadInputSaysSoInOneLineAndLeavesNoFile) {
  TempDir dir;
  testing_support::WriteFile(dir / "notes.wav", {'h', 'e', 'l', 'l', 'o', '\n'});
  testing_support::WriteFile(dir / "plain", {'x'});
  std::filesystem::create_directory(dir / "folder.png");
  std::filesystem::create_symlink("/dev/null", dir / "null.png");
  const std::string out = dir / "a.png";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool usage;  // a usage error, with the usage text after its line
  };
  const Case cases[] = {
      {"no such file", {"--source", "file:" + dir / "missing.wav", "--out", out}, false},
      {"not audio", {"--source", "file:" + dir / "notes.wav", "--out", out}, false},
      {"an unknown signal", {"--source", "triangle:5", "--out", out}, false},
      {"live input", {"--source", "capture", "--out", out}, false},
      {"a folder that does not exist", {"--out", dir / "none/a.png"}, false},
      {"a folder that is a file", {"--out", dir / "plain/a.png"}, false},
      {"the strip's folder", {"--out", out, "--strip", dir / "none/s.png"}, false},
      {"out is a folder", {"--out", dir / "folder.png"}, false},
      {"out is a device", {"--out", dir / "null.png"}, false},
      {"no --out", {"--source", "demo"}, true},
      {"out of another kind", {"--out", dir / "a.jpg"}, true},
      {"a strip of another kind", {"--out", out, "--strip", dir / "s.pcx"}, true},
      {"out and strip the same", {"--out", out, "--strip", out}, true},
      {"out and strip one file spelt otherwise",
       {"--out", out, "--strip", dir / "folder.png/.././a.png"},
       true},
      {"no seconds", {"--out", out, "--seconds", "0"}, true},
      {"seconds not a number", {"--out", out, "--seconds", "ten"}, true},
      {"negative seconds", {"--out", out, "--seconds", "-1"}, true},
      {"an unknown key", {"--out", out, "--keys", "10:Hyper"}, true},
      {"a key item without its frame", {"--out", out, "--keys", "p"}, true},
      {"an unknown option", {"--out", out, "--fast"}, true},
      {"an option without its value", {"--out"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = Render(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("ombravel: ", 0), 0u) << r.err;
    if (!c.usage) {
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    EXPECT_EQ(FilesIn(dir),
              (std::set<std::string>{"notes.wav", "plain", "folder.png", "null.png"}));
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "null.png")) << "the link to the device stays";
}

// A picture never replaces the recording it is made of, nor the strip the picture, whatever
// the names: the same spelling, another one, a link to it. The recording is left as it was.
TEST(Render, AnOutputThatIsTheSourceOrTheOtherOutputIsRefused) {
  TempDir dir;
  const std::string song = WriteWav(dir, "song.png", 8000, 0.5, [](double) { return 0.0; });
  const std::vector<unsigned char> recording = ReadFile(song);
  std::filesystem::create_hard_link(song, dir / "link.png");
  std::filesystem::create_directory(dir / "sub");
  testing_support::WriteFile(dir / "old.png", {'x'});
  std::filesystem::create_symlink(dir / "old.png", dir / "sub/alias.png");
  const std::string source = "file:" + song;
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {{"--source", source, "--out", song}, "is the source file"},
      {{"--source", source, "--out", dir / "sub/../song.png"}, "is the source file"},
      {{"--source", source, "--out", dir / "link.png"}, "is the source file"},
      {{"--source", source, "--out", dir / "a.png", "--strip", dir / "./song.png"},
       "is the source file"},
      {{"--out", dir / "old.png", "--strip", dir / "sub/alias.png"}, "name the same file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    const RunResult r = Render(c.args);
    EXPECT_EQ(r.exit_code, 2);
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(first.rfind("ombravel: --", 0), 0u) << r.err;
    EXPECT_NE(first.find(c.line), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(song), recording);
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"song.png", "link.png", "sub", "old.png"}));
  }
}

// --seconds takes the numbers of the signal words: plain decimals, and nothing else, with one
// line that says how to write one.
TEST(Render, SecondsArePlainDecimals) {
  TempDir dir;
  const std::string out = dir / "a.png";
  for (const char* text : {"0x10", " 5", "5 ", "1e1", "+5", "-1", "inf", "five"}) {
    SCOPED_TRACE(text);
    const RunResult r = Render({"--out", out, "--seconds", text});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(
        r.err.substr(0, r.err.find('\n') + 1),
        std::string("ombravel: --seconds takes a number of seconds above 0 and at most "
                    "1000000, written as digits with at most one point (such as 2.5), not '") +
            text + "'\n");
  }
  for (const char* text : {"0", "1000000.5"}) {
    SCOPED_TRACE(text);
    const RunResult r = Render({"--out", out, "--seconds", text});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              std::string("ombravel: --seconds takes a number of seconds above 0 and at most "
                          "1000000, not '") +
                  text + "'\n");
  }
  for (const char* text : {".5", "0.5", "1."}) {
    SCOPED_TRACE(text);
    const RunResult r = Render({"--out", out, "--seconds", text});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  EXPECT_FALSE(FilesIn(dir).empty());
}

// A file is rendered whole without a note; only a run asked to go past its end says where it
// ended. The note's number is the file's own end, whatever its rate.
TEST(Render, TheEndOfAFileIsNotedOnlyWhenTheRunGoesPastIt) {
  TempDir dir;
  for (const int rate : {8000, 11025, 44100, 48000}) {
    SCOPED_TRACE(rate);
    const std::string wav = WriteWav(dir, "tone" + std::to_string(rate) + ".wav", rate, 3.0,
                                     [](double t) { return 0.5 * std::sin(2 * M_PI * 1000 * t); });
    const RunResult whole = Render({"--source", "file:" + wav, "--out", dir / "whole.png"});
    EXPECT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
    const RunResult longer =
        Render({"--source", "file:" + wav, "--out", dir / "longer.png", "--seconds", "5"});
    EXPECT_EQ(longer.exit_code, 0) << longer.err;
    EXPECT_EQ(longer.err, "ombravel: '" + wav +
                              "' ends at 3 s, before the 5 s asked for; the picture holds its "
                              "last moments\n");
  }
}

// A file that cannot be written whole (a file-size limit below the picture's size) is reported
// in one line; neither the picture nor a part of it stays behind.
TEST(Render, AnOutputThatCannotBeWrittenWholeLeavesNothing) {
  for (const std::string& out : {std::string("a.png"), std::string("a.pcx")}) {
    SCOPED_TRACE(out);
    TempDir dir;
    const RunResult r =
        Shell("cd " + Quoted(dir.path().string()) + " && ulimit -f 4 && exec " +
              ShellProgram("ombravel") + " render --source noise --seconds 0.5 --out " + out);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.err.rfind("ombravel: cannot write '" + out + "'", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_TRUE(FilesIn(dir).empty());
  }
}

// On a terminal, stderr shows how far the run has come.
TEST(Render, AProgressLineOnATerminal) {
  TempDir dir;
  const RunResult r = RunProgram(
      "/usr/bin/script",
      {"-qec",
       ShellProgram("ombravel") + " render --source sine:300 --seconds 2 --out " + dir / "a.png",
       "/dev/null"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("2.0 of 2.0 s"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "a.png"));
}

TEST(Render, HelpOfItsOwn) {
  const RunResult r = Render({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("usage: ombravel render", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("--strip"), std::string::npos);
}

}  // namespace
