// `ombravel render` with the transforms worked out ahead on a second thread, in the check mode
// (every frame waits for its prepared transform) and with none: the picture, the screenshot and
// the strip are the same bytes in all three, through size changes, a frozen analysis, a file
// that ends before the run, a stream and a start within the file; and the check mode shows that
// the prepared transforms were the ones taken.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "run.h"
#include "sound_files.h"

namespace {

using testing_support::Program;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ShellProgram;
using testing_support::TempDir;

// A 44.1 kHz glide from 300 to 2300 Hz with noise under it, `seconds` long.
std::string GlideWav(const TempDir& dir, double seconds) {
  const std::string path = dir / "glide.wav";
  const auto count = static_cast<size_t>(std::lround(seconds * 44100));
  std::vector<short> samples(count);
  uint32_t seed = 12345;
  double phase = 0;
  for (size_t n = 0; n < count; ++n) {
    seed = seed * 1103515245u + 12345u;
    const double t = static_cast<double>(n) / 44100;
    phase += 2 * std::numbers::pi * (300 + 2000 * t / seconds) / 44100;
    const double noise = static_cast<double>(seed >> 16) / 65536.0 - 0.5;
    samples[n] = static_cast<short>(std::lround(14000 * std::sin(phase) + 6000 * noise));
  }
  testing_support::WriteMonoWav(path, 44100, samples);
  return path;
}

struct Outputs {
  RunResult run;
  std::vector<unsigned char> png, strip, pcx;
};

// The render of `args` (a shell command line's words after `ombravel render`, for a stream on
// standard input) with OMBRAVEL_RENDER_AHEAD=`mode`, its outputs in `dir` under `mode`'s name.
Outputs RenderWith(const TempDir& dir, const std::string& args, const std::string& mode) {
  Outputs o;
  const std::string png = dir / (mode + ".png");
  const std::string strip = dir / (mode + "-strip.png");
  const std::string pcx = dir / (mode + ".pcx");
  const std::map<std::string, std::string> env{{"OMBRAVEL_RENDER_AHEAD", mode}};
  const std::string command = ShellProgram("ombravel") + " render " + args;
  o.run = RunProgram("/bin/sh", {"-c", command + " --out " + png + " --strip " + strip}, env);
  if (o.run.exit_code != 0) return o;
  const RunResult second = RunProgram("/bin/sh", {"-c", command + " --out " + pcx}, env);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  o.png = ReadFile(png);
  o.strip = ReadFile(strip);
  o.pcx = ReadFile(pcx);
  return o;
}

// The check mode's last line: "ombravel: N of M transforms prepared ahead".
bool ReadCheckLine(const std::string& err, long& taken, long& asked, std::string& rest) {
  const std::string::size_type at = err.rfind("ombravel: ");
  if (at == std::string::npos) return false;
  int end = 0;
  if (std::sscanf(err.c_str() + at, "ombravel: %ld of %ld transforms prepared ahead\n%n", &taken,
                  &asked, &end) != 2 ||
      end == 0 || at + static_cast<size_t>(end) != err.size()) {
    return false;
  }
  rest = err.substr(0, at);
  return true;
}

TEST(RenderAhead, PreparedTransformsGiveTheComputedBytes) {
  TempDir dir;
  const std::string wav = GlideWav(dir, 4.0);
  const std::string keys = "--keys '120:- 240:a 300:a 360:+'";
  struct Case {
    std::string args;
    bool every_frame;  // no size change: every frame after the first prepared ahead
  };
  const std::vector<Case> cases = {
      {"--source noise:127 --seconds 7 " + keys, false},
      {"--source file:" + wav + " --seconds 7 " + keys, false},
      {"--source file:" + wav, true},
      // The file ends at 4 s, in the middle of a run of 6 s.
      {"--source file:" + wav + " --seconds 6", true},
      {"--source file:" + wav + " --start 1.5 --keys '30:- 50:-'", false},
      {"--source file:- --keys '100:+ 130:-' < " + wav, false},
      {"--source sweep:100:2700:3:100 --seconds 3 --keys '20:a 90:a'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outputs off = RenderWith(dir, c.args, "off");
    ASSERT_EQ(off.run.exit_code, 0) << off.run.err;
    ASSERT_FALSE(off.png.empty());
    for (const std::string mode : {"on", "check"}) {
      SCOPED_TRACE(mode);
      const Outputs ahead = RenderWith(dir, c.args, mode);
      ASSERT_EQ(ahead.run.exit_code, 0) << ahead.run.err;
      EXPECT_TRUE(ahead.png == off.png);
      EXPECT_TRUE(ahead.strip == off.strip);
      EXPECT_TRUE(ahead.pcx == off.pcx);
      if (mode == "on") {
        EXPECT_EQ(ahead.run.err, off.run.err);
        continue;
      }
      long taken = -1, asked = -1;
      std::string rest;
      ASSERT_TRUE(ReadCheckLine(ahead.run.err, taken, asked, rest)) << ahead.run.err;
      EXPECT_EQ(rest, off.run.err);
      // Frame 1 is never prepared. After a size change, the frames prepared at the old size
      // are computed in their frame, unless the workers reached them only after the change
      // (a busy machine): how many depends on the workers' pace, and the bytes above do not.
      EXPECT_GT(taken, asked / 2);
      if (c.every_frame) {
        EXPECT_EQ(taken, asked - 1);
      } else {
        EXPECT_LE(taken, asked - 1);
      }
    }
  }
}

TEST(RenderAhead, AnUnknownModeIsRefused) {
  TempDir dir;
  const RunResult r =
      RunProgram(Program("ombravel"),
                 {"render", "--source", "silence", "--seconds", "1", "--out", dir / "a.png"},
                 {{"OMBRAVEL_RENDER_AHEAD", "sometimes"}});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "ombravel: OMBRAVEL_RENDER_AHEAD takes on, off or check\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "a.png"));
}

}  // namespace
