// The meter with its standard output in a pipe (the lines backend): one line a pass, the readout
// without its padding; the end of a sound file played once ends it after the pass in hand; a
// reader that goes away ends it too.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "run.h"
#include "sound_files.h"

namespace {

using testing_support::Program;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ShellProgram;
using testing_support::TempDir;

// One pass of the meter takes 4096 samples at 1193182 / 215 Hz.
constexpr double PassSeconds = 4096 / (1193182.0 / 215.0);

std::string Lines(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line + "\n";
  return text;
}

// A mono 16-bit WAV at 44.1 kHz: `seconds` of a sine at `hz`.
std::string ToneWav(const TempDir& dir, double hz, double seconds) {
  const std::string path = dir / "tone.wav";
  std::vector<short> samples(static_cast<size_t>(std::lround(seconds * 44100)));
  for (size_t n = 0; n < samples.size(); ++n) {
    samples[n] = static_cast<short>(
        std::lround(20000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / 44100)));
  }
  testing_support::WriteMonoWav(path, 44100, samples);
  return path;
}

struct LinesCase {
  const char* name;
  std::map<std::string, std::string> env;
  int exit_code;
  std::string out;
};

TEST(MeterLines, EachPassIsOneLineWithoutItsPadding) {
  const std::map<std::string, std::string> fast_1000 = {{"OMBRAVEL_BOARD", "sim:sine:1000"},
                                                        {"OMBRAVEL_CLOCK", "fast"}};
  auto with = [&](std::map<std::string, std::string> more) {
    more.insert(fast_1000.begin(), fast_1000.end());
    return more;
  };
  const LinesCase cases[] = {
      {"the default in a pipe", with({{"OMBRAVEL_KEYS", "3:a"}}), 0, Lines("1000 Herz", 3)},
      {"named", with({{"OMBRAVEL_KEYS", "2:a"}, {"OMBRAVEL_DISPLAY", "lines"}}), 0,
       Lines("1000 Herz", 2)},
      {"no blanks in front of three digits",
       {{"OMBRAVEL_BOARD", "sim:sine:440"}, {"OMBRAVEL_CLOCK", "fast"}, {"OMBRAVEL_KEYS", "2:a"}},
       0,
       Lines("440 Herz", 2)},
      {"Ctrl-Break after pass 2", with({{"OMBRAVEL_KEYS", "2:Ctrl+Break"}}), 255,
       Lines("1000 Herz", 2) + "^C\n"},
      {"no board: its line, and no pass",
       {{"OMBRAVEL_BOARD", "absent"}},
       0,
       "The special interface for OMBRAVEL is not detected\n"},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunProgram(Program("freqmeter"), {}, c.env);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// At the real pace, a line every 0.74 s; `head` takes three and the meter ends with the pipe.
TEST(MeterLines, HeadTakesThreeMeasurementsAndTheMeterEnds) {
  const RunResult r = RunProgram(
      "/bin/sh", {"-c", ShellProgram("ombravel") + " meter --source sine:1000 | head -n 3"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Lines("1000 Herz", 3));
}

// A reader that goes away while the meter ignores SIGPIPE: the write fails, and the meter ends
// with one line instead of measuring on into nothing.
TEST(MeterLines, AReaderThatGoesAwayEndsIt) {
  const RunResult r = RunProgram(
      "/bin/sh",
      {"-c", "trap '' PIPE; { " + ShellProgram("ombravel") +
                 " meter --fast --source sine:1000; echo \"exit $?\" >&2; } | head -n 1"});
  EXPECT_EQ(r.out, Lines("1000 Herz", 1));
  EXPECT_NE(r.err.find("lines: cannot write standard output: Broken pipe\nexit 2\n"),
            std::string::npos)
      << r.err;
}

// A file played once ends the meter after the pass in which it ends: ceil(L / PassSeconds)
// passes, each a line, and exit code 0. The other backends keep measuring the silence after it.
TEST(MeterLines, TheEndOfAFileEndsTheMeterAfterThePassInHand) {
  for (const double seconds : {1.0, 2.0, 4.5}) {
    SCOPED_TRACE(std::to_string(seconds) + " s");
    TempDir dir;
    const std::string wav = ToneWav(dir, 1000, seconds);
    const int passes = static_cast<int>(std::ceil(seconds / PassSeconds));
    const RunResult r =
        RunProgram(Program("ombravel"), {"meter", "--fast", "--source", "file:" + wav});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, Lines("1000 Herz", passes));

    const std::string last = dir / "last.txt";
    const RunResult headless = RunProgram(
        Program("ombravel"), {"meter", "--fast", "--headless", "--source", "file:" + wav},
        {{"OMBRAVEL_KEYS", std::to_string(passes + 3) + ":a"},
         {"OMBRAVEL_SNAPSHOT", std::to_string(passes + 3) + ":" + last}});
    EXPECT_EQ(headless.exit_code, 0) << headless.err;
    EXPECT_TRUE(std::filesystem::exists(last)) << "headless goes on after the file's end";
  }
}

}  // namespace
