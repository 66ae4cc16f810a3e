// Tests of the SIGNAL parser and the signal sources.
#include "signal/signals.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "digest.h"
#include "signal/cycles.h"
#include "signal/number.h"
#include "signal/sound_decoder.h"
#include "sound_files.h"

namespace signals {
namespace {

constexpr double HostRate = 5550.0;

std::vector<uint8_t> Take(SignalSource& source, size_t count) {
  std::vector<uint8_t> out(count);
  source.Next(out.data(), count);
  return out;
}

std::unique_ptr<SignalSource> Make(std::string_view text, double rate = HostRate,
                                   bool loop = false) {
  std::string error;
  std::optional<ParsedSignal> parsed = ParseSignal(text, error);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << error;
  if (!parsed) return nullptr;
  std::unique_ptr<SignalSource> source = MakeSource(*parsed, rate, loop, error);
  EXPECT_NE(source, nullptr) << text << ": " << error;
  return source;
}

// The amplitude in sample steps of the component at `hz` in samples[start, start + length),
// measured through a Hann window (a steady tone of amplitude A reads about A).
double ToneAmplitude(const std::vector<uint8_t>& samples, size_t start, size_t length, double hz,
                     double rate) {
  std::complex<double> sum = 0.0;
  double weight = 0.0;
  for (size_t i = 0; i < length; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                          static_cast<double>(length));
    const double x = static_cast<double>(samples[start + i]) - 128.0;
    const double angle = -2.0 * std::numbers::pi * hz * static_cast<double>(start + i) / rate;
    sum += w * x * std::polar(1.0, angle);
    weight += w;
  }
  return 2.0 * std::abs(sum) / weight;
}

// The frequency (in 5 Hz steps up to half the rate) of the strongest component.
double StrongestFrequency(const std::vector<uint8_t>& samples, size_t start, size_t length,
                          double rate) {
  double best_hz = 0.0;
  double best = -1.0;
  for (double hz = 50.0; hz < rate / 2.0; hz += 5.0) {
    const double a = ToneAmplitude(samples, start, length, hz, rate);
    if (a > best) {
      best = a;
      best_hz = hz;
    }
  }
  return best_hz;
}

// ---- Parser ----

struct ValidCase {
  const char* text;
  SignalKind kind;
  float frequency_hz;
  float end_frequency_hz;
  float sweep_seconds;
  uint8_t amplitude;
  uint8_t value;
  const char* device;
};

TEST(ParseSignal, AcceptsEveryFormWithItsDefaults) {
  const ValidCase cases[] = {
      {"sine:1000", SignalKind::Sine, 1000.0f, 0.0f, 0.0f, 100, 128, ""},
      {"sine:440.5:50", SignalKind::Sine, 440.5f, 0.0f, 0.0f, 50, 128, ""},
      {"sine:.5", SignalKind::Sine, 0.5f, 0.0f, 0.0f, 100, 128, ""},
      {"sine:7.", SignalKind::Sine, 7.0f, 0.0f, 0.0f, 100, 128, ""},
      {"sine:1000000:1", SignalKind::Sine, 1000000.0f, 0.0f, 0.0f, 1, 128, ""},
      {"sine:0440:007", SignalKind::Sine, 440.0f, 0.0f, 0.0f, 7, 128, ""},
      {"square:50:127", SignalKind::Square, 50.0f, 0.0f, 0.0f, 127, 128, ""},
      {"square:2.25", SignalKind::Square, 2.25f, 0.0f, 0.0f, 100, 128, ""},
      {"sweep:200:2600:8", SignalKind::Sweep, 200.0f, 2600.0f, 8.0f, 100, 128, ""},
      {"sweep:2600:200.5:0.25:30", SignalKind::Sweep, 2600.0f, 200.5f, 0.25f, 30, 128, ""},
      {"noise", SignalKind::Noise, 0.0f, 0.0f, 0.0f, 100, 128, ""},
      {"noise:20", SignalKind::Noise, 0.0f, 0.0f, 0.0f, 20, 128, ""},
      {"const:0", SignalKind::Const, 0.0f, 0.0f, 0.0f, 100, 0, ""},
      {"const:255", SignalKind::Const, 0.0f, 0.0f, 0.0f, 100, 255, ""},
      {"silence", SignalKind::Silence, 0.0f, 0.0f, 0.0f, 100, 128, ""},
      {"demo", SignalKind::Demo, 0.0f, 0.0f, 0.0f, 100, 128, ""},
      {"capture", SignalKind::Capture, 0.0f, 0.0f, 0.0f, 100, 128, ""},
      {"capture:", SignalKind::Capture, 0.0f, 0.0f, 0.0f, 100, 128, ""},
      {"capture:USB Audio: mic 1", SignalKind::Capture, 0.0f, 0.0f, 0.0f, 100, 128,
       "USB Audio: mic 1"},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error = "untouched";
    std::optional<ParsedSignal> parsed = ParseSignal(c.text, error);
    ASSERT_TRUE(parsed.has_value()) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(parsed->kind, c.kind);
    EXPECT_EQ(parsed->frequency_hz, c.frequency_hz);
    EXPECT_EQ(parsed->end_frequency_hz, c.end_frequency_hz);
    EXPECT_EQ(parsed->sweep_seconds, c.sweep_seconds);
    EXPECT_EQ(parsed->amplitude, c.amplitude);
    EXPECT_EQ(parsed->value, c.value);
    EXPECT_EQ(parsed->device, c.device);
    EXPECT_EQ(parsed->path, "");
  }
}

struct ErrorCase {
  const char* text;
  const char* error;
};

// Every number of a signal word is a plain decimal; anything else is refused with the same
// words, saying how to write one.
TEST(ParseSignal, NumbersArePlainDecimalsAndAnythingElseSaysHowToWriteOne) {
  const std::string how = "written as digits with at most one point (such as 2.5), not '";
  for (const char* text : {"", "-5", "+5", "abc", "440abc", "1e3", "1.2.3", ".", "inf", "nan",
                           " 440", "440 ", "0x10", "1,5", "١٢"}) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(ParseSignal(std::string("sine:") + text, error).has_value());
    EXPECT_EQ(error, "sine: frequency must be a number of hertz above 0 and at most 1000000, " +
                         how + text + "'");
  }
  std::string error;
  EXPECT_FALSE(ParseSignal("sweep:1:2:1e-300", error).has_value());
  EXPECT_EQ(error, "sweep: period must be a number of seconds above 0 and at most 1000000, " + how +
                       "1e-300'");
  struct Accepted {
    const char* text;
    float hertz;
  };
  for (const Accepted& c : {Accepted{"440", 440.0f}, Accepted{"2.5", 2.5f}, Accepted{".5", 0.5f},
                            Accepted{"5.", 5.0f}, Accepted{"0440.250", 440.25f}}) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseSignal(std::string("sine:") + c.text, error);
    ASSERT_TRUE(parsed.has_value()) << error;
    EXPECT_EQ(parsed->frequency_hz, c.hertz);
  }
}

TEST(FormatDecimal, WritesNumbersAsPeopleDo) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  for (const Case& c : {Case{5550.0, 6, "5550"}, Case{5549.68, 6, "5549.68"}, Case{2.5, 6, "2.5"},
                        Case{3.0, 2, "3"}, Case{2.999, 2, "3"}, Case{0.0, 6, "0"},
                        Case{14400.0, 6, "14400"}, Case{0.125, 2, "0.12"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(signals::FormatDecimal(c.value, c.decimals), c.text);
  }
}

TEST(ParseSignal, RejectsBadTextsWithOneClearLine) {
  const std::string known =
      " (expected sine, square, sweep, noise, const, silence, file, raw, capture or demo)";
  const ErrorCase cases[] = {
      {"xyz", "unknown signal 'xyz'"},
      {"Sine:440", "unknown signal 'Sine'"},
      {"sinus:440", "unknown signal 'sinus'"},
      {"", "no signal named"},
      {":440", "no signal named"},
      {"sine", "sine: frequency missing (sine:FREQ[:AMP])"},
      {"square", "square: frequency missing (square:FREQ[:AMP])"},
      {"sine:0", "sine: frequency must be a number of hertz above 0 and at most 1000000, not '0'"},
      {"sine:0.0",
       "sine: frequency must be a number of hertz above 0 and at most 1000000, not '0.0'"},
      {"sine:1000000.5",
       "sine: frequency must be a number of hertz above 0 and at most 1000000, not '1000000.5'"},
      {"sine:0.0000000000000000000000000000000000000000001",
       "sine: frequency must be a number of hertz above 0 and at most 1000000, not "
       "'0.0000000000000000000000000000000000000000001' (too small to tell from 0)"},
      {"sine:440:0", "sine: amplitude must be a whole number from 1 to 127, not '0'"},
      {"sine:440:128", "sine: amplitude must be a whole number from 1 to 127, not '128'"},
      {"sine:440:50.5", "sine: amplitude must be a whole number from 1 to 127, not '50.5'"},
      {"sine:440:-3", "sine: amplitude must be a whole number from 1 to 127, not '-3'"},
      {"sine:440:", "sine: amplitude must be a whole number from 1 to 127, not ''"},
      {"sine:440:99999999999",
       "sine: amplitude must be a whole number from 1 to 127, not "
       "'99999999999'"},
      {"sine:440:50:9", "sine: too many fields in 'sine:440:50:9' (sine:FREQ[:AMP])"},
      {"square:440:50:", "square: too many fields in 'square:440:50:' (square:FREQ[:AMP])"},
      {"sweep", "sweep: start frequency missing (sweep:F1:F2:SECONDS[:AMP])"},
      {"sweep:200", "sweep: end frequency missing (sweep:F1:F2:SECONDS[:AMP])"},
      {"sweep:200:2600", "sweep: period missing (sweep:F1:F2:SECONDS[:AMP])"},
      {"sweep:0:2600:8",
       "sweep: start frequency must be a number of hertz above 0 and at most 1000000, not '0'"},
      {"sweep:200:x:8",
       "sweep: end frequency must be a number of hertz above 0 and at most 1000000, written as "
       "digits with at most one point (such as 2.5), not 'x'"},
      {"sweep:200:2600:0",
       "sweep: period must be a number of seconds above 0 and at most 1000000, not '0'"},
      {"sweep:200:2600:8:200",
       "sweep: amplitude must be a whole number from 1 to 127, not "
       "'200'"},
      {"sweep:200:2600:8:50:1",
       "sweep: too many fields in 'sweep:200:2600:8:50:1' "
       "(sweep:F1:F2:SECONDS[:AMP])"},
      {"noise:0", "noise: amplitude must be a whole number from 1 to 127, not '0'"},
      {"noise:128", "noise: amplitude must be a whole number from 1 to 127, not '128'"},
      {"noise:5:5", "noise: too many fields in 'noise:5:5' (noise[:AMP])"},
      {"const", "const: value missing (const:VALUE)"},
      {"const:256", "const: value must be a whole number from 0 to 255, not '256'"},
      {"const:-1", "const: value must be a whole number from 0 to 255, not '-1'"},
      {"const:12x", "const: value must be a whole number from 0 to 255, not '12x'"},
      {"const:1:2", "const: too many fields in 'const:1:2' (const:VALUE)"},
      {"silence:1", "silence: takes no parameters, not 'silence:1'"},
      {"demo:x", "demo: takes no parameters, not 'demo:x'"},
      {"file", "file: path missing (file:PATH)"},
      {"file:", "file: path missing (file:PATH)"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ParseSignal(c.text, error).has_value());
    std::string expected = c.error;
    if (expected.rfind("unknown", 0) == 0 || expected.rfind("no signal", 0) == 0) {
      expected += known;
    }
    EXPECT_EQ(error, expected);
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// ---- Generators ----

TEST(SineSource, FollowsTheFormulaSampleBySample) {
  // 128 + round(AMP cos(2 pi F n / 5550)), half to even, worked out by hand:
  struct Case {
    const char* text;
    size_t n;
    uint8_t expected;
  };
  const Case cases[] = {
      {"sine:1000", 0, 228},        // 100 cos 0 = 100
      {"sine:1000", 1, 170},        // 100 cos(2 pi 0.18018) = 42.48
      {"sine:1000", 2, 64},         // 100 cos(2 pi 0.36036) = -63.92
      {"sine:1000", 3, 31},         // 100 cos(2 pi 0.54054) = -96.77
      {"sine:1000", 4, 110},        // 100 cos(2 pi 0.72072) = -18.29
      {"sine:1000", 7, 121},        // 100 cos(2 pi 1.26126) = -7.07
      {"sine:440.5:127", 1, 240},   // 127 cos(2 pi 0.079369) = 111.53
      {"sine:440.5:127", 3, 137},   // 127 cos(2 pi 0.238108) = 9.48
      {"sine:440.5:127", 10, 162},  // 127 cos(2 pi 0.793694) = 34.43
      {"sine:2775:1", 1, 127},      // cos(pi) = -1: the Nyquist tone alternates
      {"sine:2775:1", 2, 129},
      // Exact ties: 1000 * 37 / 5550 = 6 + 2/3 cycles, 127 cos(4 pi / 3) = -63.5 -> -64;
      // 440.5 * 1850 / 5550 = 146 + 5/6, 127 cos(5 pi / 3) = 63.5 -> 64; 925 * 1 / 5550 = 1/6,
      // 1 cos(pi / 3) = 0.5 -> 0; 925 * 2 / 5550 = 1/3, -0.5 -> 0; 3 cos(pi / 3) = 1.5 -> 2.
      {"sine:1000:127", 37, 64},
      {"sine:440.5:127", 1850, 192},
      {"sine:925:1", 1, 128},
      {"sine:925:1", 2, 128},
      {"sine:925:3", 1, 130},
      {"sine:925:3", 2, 126},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n));
    auto source = Make(c.text);
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> samples = Take(*source, c.n + 1);
    EXPECT_EQ(samples[c.n], c.expected);
    auto fresh = Make(c.text);
    EXPECT_EQ(fresh->SampleAt(static_cast<double>(c.n) / HostRate), c.expected);
  }
  // Between sample instants: 100 cos(2 pi 1000 * 0.000123) = 71.59.
  EXPECT_EQ(Make("sine:1000")->SampleAt(0.000123), 200);
}

// Every sample of a tone lies within half a step of AMP cos(2 pi F n / 5550); where the phase is
// an exact number of sixths of a cycle (cos = 1, 1/2, -1/2, -1) the level is rational and the
// sample is that level rounded half to even. F = num / den hertz, so the phase is
// num n / (den 5550) cycles, a whole number of sixths where 6 num n is a multiple of den 5550.
TEST(SineSource, EveryTieRoundsHalfToEvenAndEverySampleLiesWithinHalfAStep) {
  const struct {
    const char* text;
    uint64_t num;
    uint64_t den;
    int amplitude;
  } cases[] = {{"sine:1000:127", 1000, 1, 127},
               {"sine:440.5:127", 881, 2, 127},
               {"sine:925:33", 925, 1, 33},
               {"sine:3700:77", 3700, 1, 77}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto source = Make(c.text);
    const std::vector<uint8_t> s = Take(*source, 200000);
    size_t ties = 0;
    for (size_t n = 0; n < s.size(); ++n) {
      const uint64_t sixths_num = 6 * c.num * n;
      const uint64_t sixths_den = c.den * 5550;
      if (sixths_num % sixths_den == 0) {
        // cos(2 pi k / 6) times 2: 2, 1, -1, -2, -1, 1.
        const int twice_cos[6] = {2, 1, -1, -2, -1, 1};
        const int twice_level = c.amplitude * twice_cos[(sixths_num / sixths_den) % 6];
        int level = twice_level / 2;
        if (twice_level % 2 != 0) {  // halfway: to the even neighbour
          const int below = (twice_level - 1) / 2;
          level = below % 2 == 0 ? below : below + 1;
          ++ties;
        }
        ASSERT_EQ(int{s[n]}, 128 + level) << "n=" << n;
      } else {
        const double cycles = static_cast<double>(c.num) * static_cast<double>(n) /
                              (static_cast<double>(c.den) * 5550.0);
        const double level = c.amplitude * std::cos(2.0 * std::numbers::pi * cycles);
        ASSERT_LE(std::abs(s[n] - 128.0 - level), 0.5 + 1e-6) << "n=" << n;
      }
    }
    EXPECT_GT(ties, 0u);
  }
}

TEST(SineSource, CountsSamplesAcrossCalls) {
  auto whole = Make("sine:333.3:90");
  auto pieces = Make("sine:333.3:90");
  std::vector<uint8_t> expected = Take(*whole, 1000);
  std::vector<uint8_t> got;
  for (size_t chunk : {1u, 7u, 0u, 100u, 392u, 500u}) {
    std::vector<uint8_t> part = Take(*pieces, chunk);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, expected);
}

TEST(SquareSource, TakesTheHighLevelWhereTheCosineIsNotNegative) {
  // square:1 at 8 samples per second: phase n/8 of a cycle; cos >= 0 for n = 0, 1, 2 (cos = 0),
  // 6 (cos = 0) and 7.
  auto source = Make("square:1:30", 8.0);
  ASSERT_NE(source, nullptr);
  const std::vector<uint8_t> expected = {158, 158, 158, 98, 98, 98, 158, 158,
                                         158, 158, 158, 98, 98, 98, 158, 158};
  EXPECT_EQ(Take(*source, 16), expected);
  auto other = Make("square:1000");
  for (double t : {0.0, 0.0002, 0.0003, 0.0005, 0.0007, 0.0008}) {
    SCOPED_TRACE(t);
    const bool high = std::cos(2.0 * std::numbers::pi * 1000.0 * t) >= 0.0;
    EXPECT_EQ(other->SampleAt(t), high ? 228 : 28);
  }
}

TEST(SweepSource, GlidesFromTheStartToTheEndFrequency) {
  // sweep:100:1100:10 at 5550: at t the frequency is 100 + 100 t.
  auto source = Make("sweep:100:1100:10:100");
  ASSERT_NE(source, nullptr);
  std::vector<uint8_t> s = Take(*source, 11 * 5550);
  const struct {
    double t;
    double hz;
  } cases[] = {{1.0, 200.0}, {5.0, 600.0}, {9.0, 1000.0}, {10.5, 150.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    // A 0.2 s window around t: the frequency moves 20 Hz within it.
    const auto start = static_cast<size_t>((c.t - 0.1) * HostRate);
    EXPECT_NEAR(StrongestFrequency(s, start, 1110, HostRate), c.hz, 10.0);
  }
  // Within the first period the phase is F1 t + (F2 - F1) t^2 / (2 T).
  for (double t : {0.01, 0.5, 3.3, 7.77}) {
    SCOPED_TRACE(t);
    const double cycles = 100.0 * t + 1000.0 * t * t / 20.0;
    const double level = 100.0 * std::cos(2.0 * std::numbers::pi * cycles);
    EXPECT_NEAR(source->SampleAt(t), 128.0 + level, 1.0);
  }
}

TEST(SweepSource, RunsOnWithoutAPhaseJumpWhenItRepeats) {
  // One period of sweep:100:301:1 holds (100 + 301) / 2 = 200.5 cycles, so the second period
  // is the first one shifted by half a cycle: the mirror image about the zero line.
  auto source = Make("sweep:100:301:1:100");
  ASSERT_NE(source, nullptr);
  for (double tau : {0.0, 0.001, 0.25, 0.5, 0.8, 0.999}) {
    SCOPED_TRACE(tau);
    const int first = source->SampleAt(tau);
    const int second = source->SampleAt(1.0 + tau);
    const int third = source->SampleAt(2.0 + tau);
    EXPECT_NEAR(second, 256 - first, 1);
    EXPECT_NEAR(third, first, 1);
  }
  // Across the wrap the signal stays smooth: neighbouring samples differ by no more than a
  // 301 Hz tone allows (2 pi 301 / 5550 of the amplitude, about 34 steps).
  std::vector<uint8_t> s = Take(*source, 3 * 5550);
  for (size_t n = 5540; n < 5560; ++n) {
    SCOPED_TRACE(n);
    EXPECT_LE(std::abs(int{s[n + 1]} - int{s[n]}), 35);
  }
}

TEST(NoiseSource, GivesTheSameSamplesInEveryRun) {
  auto a = Make("noise:60");
  auto b = Make("noise:60");
  std::vector<uint8_t> first = Take(*a, 5000);
  EXPECT_EQ(Take(*b, 5000), first);
  // Not a repeating pattern: the second stretch differs from the first.
  EXPECT_NE(Take(*a, 5000), first);
}

TEST(NoiseSource, IsWhiteWithZeroMeanWithinItsAmplitude) {
  auto source = Make("noise");
  const size_t count = 10 * 5550;
  std::vector<uint8_t> s = Take(*source, count);
  double sum = 0.0;
  int lowest = 255;
  int highest = 0;
  for (uint8_t v : s) {
    sum += v - 128.0;
    lowest = std::min(lowest, int{v});
    highest = std::max(highest, int{v});
  }
  const double mean = sum / static_cast<double>(count);
  // Uniform over -100..100: standard deviation 58, of the mean 0.25.
  EXPECT_NEAR(mean, 0.0, 1.5);
  EXPECT_EQ(lowest, 28);
  EXPECT_EQ(highest, 228);
  double power = 0.0;
  double lag1 = 0.0;
  for (size_t i = 0; i + 1 < count; ++i) {
    const double x = s[i] - 128.0 - mean;
    const double y = s[i + 1] - 128.0 - mean;
    power += x * x;
    lag1 += x * y;
  }
  EXPECT_NEAR(power / static_cast<double>(count), 100.0 * 102.0 / 3.0, 150.0);
  // Neighbours uncorrelated: |r| well within 5 / sqrt(count).
  EXPECT_LT(std::abs(lag1 / power), 0.025);
}

TEST(ConstantSources, GiveOneValueThroughout) {
  const struct {
    const char* text;
    uint8_t value;
  } cases[] = {{"const:0", 0}, {"const:77", 77}, {"const:255", 255}, {"silence", 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto source = Make(c.text);
    for (uint8_t v : Take(*source, 3000)) ASSERT_EQ(v, c.value);
    EXPECT_EQ(source->SampleAt(12345.678), c.value);
  }
}

TEST(DemoSource, ShowsTwoTonesAndASlowSweep) {
  auto source = Make("demo");
  ASSERT_NE(source, nullptr);
  std::vector<uint8_t> s = Take(*source, 9 * 5550);
  for (uint8_t v : s) {
    ASSERT_GE(v, 1);
    ASSERT_LE(v, 255);
  }
  // Between 4 s and 5 s the sweep is at 1400-1700 Hz, clear of both tones.
  EXPECT_NEAR(ToneAmplitude(s, 4 * 5550, 5550, 440.0, HostRate), 55.0, 1.5);
  EXPECT_NEAR(ToneAmplitude(s, 4 * 5550, 5550, 1250.0, HostRate), 25.0, 1.5);
  EXPECT_LT(ToneAmplitude(s, 4 * 5550, 5550, 2200.0, HostRate), 1.0);
  // The sweep: 200 + 300 t Hz, so 800 Hz at 2 s and 2000 Hz at 6 s; again 800 Hz at 10 s.
  const auto at = [](double t) { return static_cast<size_t>((t - 0.05) * HostRate); };
  EXPECT_GT(ToneAmplitude(s, at(2.0), 555, 800.0, HostRate), 25.0);
  EXPECT_LT(ToneAmplitude(s, at(6.0), 555, 800.0, HostRate), 5.0);
  EXPECT_GT(ToneAmplitude(s, at(6.0), 555, 2000.0, HostRate), 25.0);
  EXPECT_EQ(source->SampleAt(10.0), Make("demo")->SampleAt(10.0));
}

TEST(Generators, NextGivesWhatSampleAtGivesAtTheSampleInstants) {
  for (const char* text : {"sine:1000", "sine:123.45:127", "square:777.7:50", "sweep:10:2000:3",
                           "noise:90", "const:3", "silence", "demo"}) {
    SCOPED_TRACE(text);
    auto streamed = Make(text);
    auto sampled = Make(text);
    std::vector<uint8_t> s = Take(*streamed, 20000);
    for (size_t n = 0; n < s.size(); ++n) {
      ASSERT_EQ(sampled->SampleAt(static_cast<double>(n) / HostRate), s[n]) << "n=" << n;
    }
  }
}

// The generators' cosine in fixed point: within 2^-54 of cos(2 pi turn / 2^64) all round the
// circle, across the quadrant and octant seams too.
TEST(Generators, TheirCosineIsGoodTo54Bits) {
  std::vector<uint64_t> turns;
  for (uint64_t i = 0; i < 100000; ++i) turns.push_back(i * 0x0000A7C5AC471B47ULL * 1789);
  for (uint64_t seam = 0; seam < 8; ++seam) {
    for (uint64_t d : {0ULL, 1ULL, 12345ULL}) {
      turns.push_back((seam << 61) + d);
      turns.push_back((seam << 61) - d);
    }
  }
  for (uint64_t turn : turns) {
    Phase phase;
    phase.turn = turn;
    const long double expected =
        cosl(2.0L * std::numbers::pi_v<long double> * static_cast<long double>(turn) * 0x1p-64L);
    const long double got = static_cast<long double>(CosineQ56(phase)) * 0x1p-56L;
    ASSERT_LE(fabsl(got - expected), 0x1p-54L) << "turn=" << turn;
  }
}

uint64_t Digest(const std::vector<uint8_t>& bytes) {
  return testing_support::Digest(bytes.data(), bytes.size());
}

// The generators' samples, bit for bit, on every machine: a minute of Next() at 5550 Hz, and
// SampleAt() at times between the sample instants (k / 8192 s, exact in a double) as the
// simulated board reads them, at the board's own rate. The digests were made by the x86-64
// build and agree with a long double evaluation of the formulas everywhere but at exact ties
// (where that one rounds the wrong way). Remake them only when the generators' formulas
// change on purpose: the failure message shows the new value.
TEST(Generators, GiveTheSameSamplesOnEveryMachine) {
  const struct {
    const char* text;
    uint64_t next_digest;
    uint64_t sample_at_digest;
  } cases[] = {
      {"sine:1000", 0xE0D8C48F86799205ULL, 0x4242B3416EE06225ULL},
      {"sine:1000:127", 0x26F9034812F4EB9DULL, 0x611F306EF26966E5ULL},
      {"sine:440.5:127", 0x310600509E00BA3DULL, 0x47CA90DB4FF0C05BULL},
      {"sine:0.1:127", 0x9BC3711EEE1332A0ULL, 0x59C2FD59B659CC13ULL},
      {"sine:2775:1", 0xEE123DEE746E78E5ULL, 0xCF1DB00283AA4425ULL},
      {"square:1000", 0x5A75DA73091E0EE5ULL, 0x1AEB8169A63B5F25ULL},
      {"square:1387.5:127", 0x14611BFEA476D9C5ULL, 0xB99E2DBAD0721633ULL},
      {"sweep:100:1100:10:100", 0xAC1D444AEF0C11F1ULL, 0x1343A304B08BA96BULL},
      {"sweep:2600:200.5:0.25:30", 0xDC257D39B99E0F65ULL, 0xBC9B72CE2E671119ULL},
      {"sweep:2600:200.5:0.3:127", 0x844846727B67FF2BULL, 0x069D686E65FB2506ULL},
      {"noise", 0x78442FF764A5634CULL, 0xFFF4CF762B82D957ULL},
      {"noise:127", 0x0A86FA723DCB6323ULL, 0xCA9A06ECC5467D4BULL},
      {"demo", 0x715177955633E430ULL, 0xA497247DC53B4152ULL},
      {"const:0", 0x79510C9964EB58C5ULL, 0xD91D395DAE1B2325ULL},
      {"const:200", 0x8A27095CA8A8D9C5ULL, 0x6CA77DE7988B2325ULL},
      {"silence", 0xAAC38978E3C8BBC5ULL, 0x4760CAD4061B2325ULL},
  };
  // The simulated board's rate: its timer's 1193182 Hz over 215.
  constexpr double board_rate = 1193182.0 / 215.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto source = Make(c.text);
    const std::vector<uint8_t> minute = Take(*source, 60 * 5550);
    auto board = Make(c.text, board_rate);
    std::vector<uint8_t> read(10 * 8192);
    for (size_t k = 0; k < read.size(); ++k) {
      read[k] = board->SampleAt(static_cast<double>(k) / 8192.0);
    }
    char got[64];
    std::snprintf(got, sizeof got, "{0x%016llXULL, 0x%016llXULL}",
                  static_cast<unsigned long long>(Digest(minute)),
                  static_cast<unsigned long long>(Digest(read)));
    EXPECT_EQ(Digest(minute), c.next_digest) << got;
    EXPECT_EQ(Digest(read), c.sample_at_digest) << got;
  }
}

// floor(j 2^64 / n), for j < n: the turn of the fraction j / n.
uint64_t TurnOf(uint64_t j, uint64_t n) {
  const uint64_t whole = UINT64_MAX / n;
  const uint64_t rest = UINT64_MAX % n + 1;  // 2^64 = whole n + rest
  return j * whole + j * rest / n;
}

// The fast cosine against the exact one all round the circle: at pseudo-random turns, at the
// seams of its table and of the quadrants, at the far end of each table step (where its series
// errs most), and beside the twelfths (where the exact one is rational and the level may lie
// halfway between two steps). Within its proven bound (and so far within its slack)
// everywhere, and the same where the cosine is rational.
TEST(Generators, TheirFastCosineStaysWithinItsSlackOfTheExactOne) {
  std::vector<uint64_t> turns;
  for (uint64_t i = 0; i < 200000; ++i) turns.push_back(i * 0x9E3779B97F4A7C15ULL);
  for (uint64_t seam = 0; seam < 1024; ++seam) {
    for (uint64_t d : {0ULL, 1ULL, 77777ULL, 1ULL << 53}) {
      turns.push_back((seam << 54) + d);
      turns.push_back((seam << 54) - d);
    }
  }
  for (uint64_t j = 0; j < 12; ++j) {
    const uint64_t twelfth = TurnOf(j, 12);
    for (uint64_t d = 0; d < 8; ++d) {
      turns.push_back(twelfth + d);
      turns.push_back(twelfth - d);
    }
  }
  int64_t widest = 0;
  for (uint64_t turn : turns) {
    Phase phase;
    phase.turn = turn;
    const int64_t gap = FastCosineQ56(phase) - CosineQ56(phase);
    widest = std::max(widest, gap < 0 ? -gap : gap);
    ASSERT_LE(gap < 0 ? -gap : gap, FastCosineBound) << "turn=" << turn;
  }
  // The slack a level keeps from a rounding edge covers the bound many times over, and the
  // fast cosine is a cosine of its own (not the exact one under another name).
  EXPECT_GE(FastCosineSlack, 1024 * FastCosineBound);
  EXPECT_GT(widest, 0);
  for (int twelfth : {0, 2, 3, 4, 6, 8, 9, 10}) {
    Phase phase;
    phase.turn = TurnOf(static_cast<uint64_t>(twelfth), 12);
    phase.exact = twelfth % 3 == 0;
    phase.twelfth = twelfth;
    EXPECT_EQ(FastCosineQ56(phase), CosineQ56(phase)) << "twelfth=" << twelfth;
  }
}

// A level within the fast cosine's slack of a point halfway between two steps goes through
// the exact cosine: a turn a few units past a sixth has cos just below 1/2, so 127 cos lies
// just below 63.5 (63), where the fast cosine, rounded to 2^-56, may say 63.5 (64, to even).
TEST(Generators, ALevelNearARoundingEdgeTakesTheExactCosine) {
  const uint64_t sixth = TurnOf(1, 6);
  const uint64_t third = TurnOf(1, 3);
  struct Case {
    std::vector<Wave> waves;
  };
  std::vector<Case> cases;
  for (int64_t d = -40; d <= 40; ++d) {
    const uint64_t off = static_cast<uint64_t>(d);
    for (int64_t amplitude : {1, 3, 127}) {
      cases.push_back({{{amplitude, Phase{sixth + off, false, -1}}}});
      cases.push_back({{{amplitude, Phase{third + off, false, -1}}}});
    }
    // The demonstration's three waves: 55 / 2 - 25 / 2 + 40 cos x, near 15 + 40 cos x.
    cases.push_back({{{55, Phase{sixth, false, 2}},
                      {25, Phase{third, false, 4}},
                      {40, Phase{sixth + off, false, -1}}}});
  }
  // Far from every edge the fast level decides: 100 cos(2 pi 0.1) = 80.9.
  cases.push_back({{{100, Phase{0x1999999999999999ULL, false, -1}}}});
  int differs = 0;
  for (const Case& c : cases) {
    int64_t exact = 0;
    int64_t fast = 0;
    int64_t amplitude = 0;
    for (const Wave& w : c.waves) {
      exact += w.amplitude * CosineQ56(w.phase);
      fast += w.amplitude * FastCosineQ56(w.phase);
      amplitude += w.amplitude;
    }
    SCOPED_TRACE("turn=" + std::to_string(c.waves.back().phase.turn) +
                 " amplitude=" + std::to_string(amplitude));
    EXPECT_EQ(LevelSteps(c.waves.data(), c.waves.size()), RoundQ56(exact));
    if (RoundQ56(fast) != RoundQ56(exact)) {
      ++differs;
      EXPECT_FALSE(FastLevelRounds(fast, amplitude));
    }
  }
  // The table holds levels that the fast cosine alone would round the wrong way.
  EXPECT_GT(differs, 0);
  EXPECT_TRUE(FastLevelRounds(100 * FastCosineQ56(Phase{0x1999999999999999ULL, false, -1}), 100));
}

// A level rounds half to even at every step, above and below zero, and to the nearest step
// beside a half.
TEST(Generators, ALevelRoundsHalfToEven) {
  constexpr int64_t one = OneQ56;
  constexpr int64_t half = OneQ56 / 2;
  const struct {
    int64_t level;
    int64_t steps;
  } cases[] = {
      {0, 0},
      {half - 1, 0},
      {half, 0},
      {half + 1, 1},
      {one - 1, 1},
      {one + half - 1, 1},
      {one + half, 2},
      {62 * one + half, 62},
      {63 * one + half, 64},
      {127 * one, 127},
      {-1, 0},
      {-half, 0},
      {-half - 1, -1},
      {-one - half + 1, -1},
      {-one - half, -2},
      {-63 * one - half, -64},
      {-64 * one - half, -64},
      {-127 * one, -127},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundQ56(c.level), c.steps) << "level=" << c.level;
}

// Where a time is a double (a power of two below its numerator), the tone's and the sweep's
// phases come from 128-bit words: the same turn, exactness and twelfth as the exact fraction's,
// for tones and sweeps of every scale, rising and falling, periods with a factor 3 among them
// (whose phases can be thirds and sixths), at times across a day.
TEST(Generators, APhaseAtADoublesTimeIsTheExactFractionsPhase) {
  struct Sweep {
    float f1, f2, seconds;
  };
  const float tones[] = {440.0f, 1250.0f, 1000.0f, 440.5f, 0.1f, 2775.0f, 1.0f, 123.456f};
  const Sweep sweeps[] = {
      {200, 2600, 8}, {100, 1100, 10}, {2600, 200.5f, 0.25f}, {2600, 200.5f, 0.3f},
      {1, 2, 3},      {10, 2000, 3},   {0.5f, 7.25f, 1.5f},   {300, 300, 2},
      {1, 4, 0.75f},  {3, 1, 6},       {100, 2000, 3}};
  std::vector<double> times = {0.0, 0.25, 0.5, 1.0, 3.0, 8.0, 16.0, 1e-9, 86400.0};
  for (uint64_t k = 0; k < 3000; ++k) {
    times.push_back(static_cast<double>(k) / 8192.0);
    times.push_back(static_cast<double>(k * 215 + 37) / 1193182.0);
    times.push_back(static_cast<double>(k * 0x9E3779B9ULL % 100000007ULL) / 1024.0);
  }
  const auto same = [](const Phase& a, const Phase& b) {
    return a.turn == b.turn && a.exact == b.exact && a.twelfth == b.twelfth;
  };
  int quarters = 0;
  for (double t : times) {
    const ExactTime time = DoubleTime(t);
    for (float f : tones) {
      const Dyadic d = DyadicOf(f);
      const Phase got = TonePhase(d, time);
      ASSERT_TRUE(same(got, PhaseOf(ToneRemainder(d, time), ToneDivisor(d, time))))
          << "tone " << f << " t=" << t;
      quarters += got.twelfth >= 0;
    }
    for (const Sweep& s : sweeps) {
      const Dyadic f1 = DyadicOf(s.f1), f2 = DyadicOf(s.f2), p = DyadicOf(s.seconds);
      const Phase got = SweepPhase(f1, f2, p, time);
      ASSERT_TRUE(
          same(got, PhaseOf(SweepRemainder(f1, f2, p, time), SweepDivisor(f1, f2, p, time))))
          << "sweep " << s.f1 << ":" << s.f2 << ":" << s.seconds << " t=" << t;
      quarters += got.twelfth >= 0;
    }
  }
  EXPECT_GT(quarters, 0);  // the times include phases of whole quarters
}

// Whether a double's time is a sample instant, at the rates in use and at odd ones: the 64-bit
// form gives the wide form's answer and index at the instants themselves, at their neighbouring
// doubles, at the simulated board's port reads and between, from the first microseconds to
// years.
TEST(Generators, ASampleInstantIsFoundAsTheWideFormFindsIt) {
  const double rates[] = {5550.0, 1193182.0 / 215.0, 44100.0, 8192.0, 1.0, 0.3, 123456.789};
  for (double rate : rates) {
    SCOPED_TRACE(rate);
    const ExactRate exact = RateOf(rate);
    std::vector<double> times = {0.0, 1e-300, 5e-324, 1e-9, 0.5, 1.0, 86400.0, 3.1e7, 1e12};
    for (uint64_t k = 0; k < 4000; ++k) {
      const uint64_t n = k * k * 7919 + k;
      const double instant = static_cast<double>(n) / rate;
      times.insert(times.end(),
                   {instant, std::nextafter(instant, 0.0), std::nextafter(instant, INFINITY),
                    static_cast<double>(k * 215 + 109) / 1193182.0,
                    static_cast<double>(n * 215 + 1) / 1193182.0});
    }
    int instants = 0;
    for (double t : times) {
      uint64_t fast = UINT64_MAX;
      uint64_t wide = UINT64_MAX;
      const bool found = IndexOfTime(t, exact, fast);
      ASSERT_EQ(found, IndexOfTimeExactly(t, exact, wide)) << "t=" << t;
      ASSERT_EQ(fast, wide) << "t=" << t;
      instants += found;
    }
    // Both answers occur: the instants are found, the reads between them are not.
    EXPECT_GT(instants, 3000);
    EXPECT_LT(instants, static_cast<int>(times.size()) - 3000);
  }
}

// Next() and Skip() against the exact form sample by sample: the phases from the counters and
// every level through CosineQ56, over long runs (5 minutes of demo, many sweep periods), after
// skips of every size, at the host's rate and at the board's (whose counters take the exact
// form at every sample).
TEST(Generators, TheirSamplesAreTheExactFormsOverLongRunsAndSkips) {
  struct Wave3 {
    int64_t amplitude;
    bool sweep;
    float f1, f2, seconds;
  };
  struct Case {
    const char* text;
    std::vector<Wave3> waves;
    double rate;
    uint64_t samples;
  };
  const std::vector<Wave3> demo = {
      {55, false, 440, 0, 0}, {25, false, 1250, 0, 0}, {40, true, 200, 2600, 8}};
  const double board_rate = 1193182.0 / 215.0;
  const Case cases[] = {
      {"demo", demo, HostRate, 300 * 5550},
      {"demo", demo, board_rate, 10 * 5550},
      {"sine:1000:127", {{127, false, 1000, 0, 0}}, HostRate, 60 * 5550},
      {"sine:440.5:127", {{127, false, 440.5f, 0, 0}}, HostRate, 60 * 5550},
      {"sweep:2600:200.5:0.3:127", {{127, true, 2600, 200.5f, 0.3f}}, HostRate, 60 * 5550},
      {"sweep:10:2000:3:127", {{127, true, 10, 2000, 3}}, board_rate, 10 * 5550},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.rate));
    const ExactRate rate = RateOf(c.rate);
    std::vector<ToneCounter> tones;
    std::vector<SweepCounter> sweeps;
    for (const Wave3& w : c.waves) {
      if (w.sweep) {
        sweeps.push_back(StartSweep(DyadicOf(w.f1), DyadicOf(w.f2), DyadicOf(w.seconds), rate));
      } else {
        tones.push_back(StartTone(DyadicOf(w.f1), rate));
      }
    }
    const auto exact_sample = [&] {
      int64_t level = 0;
      size_t tone = 0, sweep = 0;
      for (const Wave3& w : c.waves) {
        level += w.amplitude *
                 CosineQ56(w.sweep ? NextPhase(sweeps[sweep++]) : NextPhase(tones[tone++]));
      }
      return static_cast<uint8_t>(128 + RoundQ56(level));
    };
    auto source = Make(c.text, c.rate);
    std::vector<uint8_t> block(100000);
    uint64_t n = 0;
    uint64_t skip = 1;
    while (n < c.samples) {
      // Runs of samples, then a skip (a seek forward) of a growing length.
      const size_t run = static_cast<size_t>(std::min<uint64_t>(block.size(), c.samples - n));
      source->Next(block.data(), run);
      for (size_t i = 0; i < run; ++i) {
        ASSERT_EQ(block[i], exact_sample()) << "n=" << n + i;
      }
      n += run;
      ASSERT_EQ(source->Skip(skip), skip);
      for (uint64_t i = 0; i < skip; ++i) exact_sample();
      n += skip;
      skip = skip * 7 + 3;
    }
  }
}

TEST(Generators, ReadTheZeroLineAtATimeThatIsNotANumber) {
  for (const char* text : {"sine:1000", "noise", "demo", "sweep:1:2:3"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Make(text)->SampleAt(std::nan("")), 128);
    EXPECT_EQ(Make(text)->SampleAt(INFINITY), 128);
  }
}

TEST(MakeSource, RefusesABadRateOrAHandMadeSignalOutOfRange) {
  std::string error;
  ParsedSignal sine;
  sine.kind = SignalKind::Sine;
  sine.frequency_hz = 440.0f;
  for (double rate : {0.0, -5550.0, std::nan(""), 1e7}) {
    SCOPED_TRACE(rate);
    error.clear();
    EXPECT_EQ(MakeSource(sine, rate, false, error), nullptr);
    EXPECT_EQ(error, "signal: sampling rate must be a positive number up to 1000000");
  }
  ParsedSignal quiet = sine;
  quiet.amplitude = 0;
  ParsedSignal stopped = sine;
  stopped.frequency_hz = 0.0f;
  ParsedSignal sweep;
  sweep.kind = SignalKind::Sweep;
  sweep.frequency_hz = 100.0f;
  sweep.end_frequency_hz = 200.0f;
  for (const ParsedSignal& parsed : {quiet, stopped, sweep}) {
    error.clear();
    EXPECT_EQ(MakeSource(parsed, HostRate, false, error), nullptr);
    EXPECT_EQ(error, "signal: frequency, period or amplitude out of range");
  }
}

// ---- file: ----

class FileSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("signals_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes `frames` frames at `rate` Hz; channel c holds level(c, i) at frame i.
  template <typename Level>
  std::string WriteSound(const char* name, int rate, int channels, int format, size_t frames,
                         Level level) {
    const std::string path = (dir_ / name).string();
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file == nullptr) return path;
    std::vector<float> data(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
      for (int c = 0; c < channels; ++c) {
        data[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = level(c, i);
      }
    }
    // In blocks: libvorbis's encoder fails on a write of millions of frames at once.
    constexpr size_t Block = 65536;
    for (size_t at = 0; at < frames; at += Block) {
      const auto run = static_cast<sf_count_t>(std::min(Block, frames - at));
      EXPECT_EQ(sf_writef_float(file, data.data() + at * static_cast<size_t>(channels), run), run);
    }
    sf_close(file);
    return path;
  }

  static auto Tone(double hz, double rate, float amplitude) {
    return [=](int, size_t i) {
      return amplitude * static_cast<float>(
                             std::cos(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    };
  }

  std::filesystem::path dir_;
};

TEST_F(FileSourceTest, PlaysAResampledToneOnceThenSilence) {
  // 0.2 s of 1 kHz at half scale, 44100 Hz, 16-bit WAV: 1110 samples of amplitude 63.5 at
  // 5550 samples per second.
  const std::string path = WriteSound("tone.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8820,
                                      Tone(1000.0, 44100.0, 0.5f));
  auto source = Make("file:" + path);
  ASSERT_NE(source, nullptr);
  std::vector<uint8_t> s = Take(*source, 3000);
  size_t last = 0;
  for (size_t n = 0; n < s.size(); ++n) {
    if (s[n] != 128) last = n;
  }
  EXPECT_NEAR(static_cast<double>(last), 1110.0, 4.0);
  EXPECT_NEAR(StrongestFrequency(s, 100, 900, HostRate), 1000.0, 5.0);
  EXPECT_NEAR(ToneAmplitude(s, 100, 900, 1000.0, HostRate), 63.5, 1.5);
  EXPECT_LT(ToneAmplitude(s, 100, 900, 2000.0, HostRate), 1.0);
  // Every sample after the end is the zero line, also through later calls.
  for (size_t n = 1120; n < s.size(); ++n) ASSERT_EQ(s[n], 128) << n;
  for (uint8_t v : Take(*source, 500)) ASSERT_EQ(v, 128);
  // SampleAt indexes the same samples by round(t * rate).
  auto sampled = Make("file:" + path);
  for (size_t n : {0u, 1u, 500u, 1109u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(sampled->SampleAt(static_cast<double>(n) / HostRate), s[n]);
    EXPECT_EQ(sampled->SampleAt((static_cast<double>(n) + 0.4) / HostRate), s[n]);
  }
  EXPECT_EQ(sampled->SampleAt(5.0), 128);
  EXPECT_EQ(sampled->SampleAt(-1.0), 128);
}

TEST_F(FileSourceTest, RepeatsWithLoop) {
  const std::string path = WriteSound("tone.flac", 48000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                                      4800, Tone(700.0, 48000.0, 0.8f));
  auto once = Make("file:" + path);
  auto looped = Make("file:" + path, HostRate, true);
  ASSERT_NE(once, nullptr);
  ASSERT_NE(looped, nullptr);
  std::vector<uint8_t> single = Take(*once, 2000);
  size_t length = 0;
  for (size_t n = 0; n < single.size(); ++n) {
    if (single[n] != 128) length = n + 1;
  }
  EXPECT_NEAR(static_cast<double>(length), 555.0, 4.0);
  std::vector<uint8_t> s = Take(*looped, 4 * length + 7);
  for (size_t n = 0; n < s.size(); ++n) ASSERT_EQ(s[n], single[n % length]) << n;
  EXPECT_EQ(looped->SampleAt(static_cast<double>(3 * length + 10) / HostRate), single[10]);
}

TEST_F(FileSourceTest, FiltersOutWhatLiesAboveHalfTheRate) {
  // A 4 kHz tone would fold down to 5550 - 4000 = 1550 Hz if the file were merely decimated.
  const std::string path = WriteSound("high.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100,
                                      Tone(4000.0, 44100.0, 0.5f));
  auto source = Make("file:" + path);
  ASSERT_NE(source, nullptr);
  std::vector<uint8_t> s = Take(*source, 5550);
  for (size_t n = 200; n < 5350; ++n) ASSERT_NEAR(s[n], 128, 1) << n;
  EXPECT_LT(ToneAmplitude(s, 200, 5000, 1550.0, HostRate), 0.5);
}

TEST_F(FileSourceTest, TakesTheFirstChannelAndUpsamplesSlowFiles) {
  // Channel 0: 1 kHz; channel 1: 300 Hz, louder. At 4000 Hz the file is slower than 5550.
  auto level = [](int channel, size_t i) {
    const double t = static_cast<double>(i) / 4000.0;
    return channel == 0 ? 0.3f * static_cast<float>(std::cos(2.0 * std::numbers::pi * 1000 * t))
                        : 0.9f * static_cast<float>(std::cos(2.0 * std::numbers::pi * 300 * t));
  };
  const std::string path =
      WriteSound("stereo.wav", 4000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 4000, level);
  auto source = Make("file:" + path);
  ASSERT_NE(source, nullptr);
  std::vector<uint8_t> s = Take(*source, 5550);
  EXPECT_NEAR(ToneAmplitude(s, 500, 4000, 1000.0, HostRate), 0.3 * 127, 1.5);
  EXPECT_LT(ToneAmplitude(s, 500, 4000, 300.0, HostRate), 1.0);
}

TEST_F(FileSourceTest, MapsLevelsToSampleStepsAndClips) {
  // Steady levels in a float file: -1..1 maps to 128 -/+ 127, beyond it clips.
  const struct {
    float level;
    uint8_t sample;
  } cases[] = {{0.0f, 128},
               {0.25f, 160},
               {-0.25f, 96},
               {1.0f, 255},
               {-1.0f, 1},
               {3.0f, 255},
               {-3.0f, 1},
               {std::numeric_limits<float>::quiet_NaN(), 128},
               {std::numeric_limits<float>::infinity(), 128},
               {-std::numeric_limits<float>::infinity(), 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const std::string path = WriteSound("level.wav", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                        22050, [&](int, size_t) { return c.level; });
    auto source = Make("file:" + path);
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> s = Take(*source, 5550);
    // The filter rings at the abrupt start and end; the middle is steady.
    EXPECT_EQ(s[2775], c.sample);
    EXPECT_EQ(s[1000], c.sample);
  }
}

TEST_F(FileSourceTest, AnUnreadableFileIsAnError) {
  const std::string missing = (dir_ / "missing.wav").string();
  const std::string text_file = (dir_ / "notes.wav").string();
  std::ofstream(text_file) << "this is not a sound\n";
  for (const std::string& path : {missing, text_file, dir_.string()}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_FALSE(ParseSignal("file:" + path, error).has_value());
    const std::string prefix = "file: cannot open '" + path + "': ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), prefix.size());
    EXPECT_EQ(error.find('\n'), std::string::npos);
    // A parsed made by hand reaches the same check when the source is made.
    ParsedSignal parsed;
    parsed.kind = SignalKind::File;
    parsed.path = path;
    error.clear();
    EXPECT_EQ(MakeSource(parsed, HostRate, false, error), nullptr);
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
  }
}

TEST_F(FileSourceTest, APathMayHoldColons) {
  const std::string path = WriteSound("a:b.wav", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 800,
                                      Tone(500.0, 8000.0, 0.5f));
  std::string error;
  std::optional<ParsedSignal> parsed = ParseSignal("file:" + path, error);
  ASSERT_TRUE(parsed.has_value()) << error;
  EXPECT_EQ(parsed->kind, SignalKind::File);
  EXPECT_EQ(parsed->path, path);
}

// A float file with a NaN in every hundred samples and now and then an infinity or a level far
// beyond full scale: those count as 0 and as full scale before the resampler, so the tone
// comes through with its level, not a picture of silence.
TEST_F(FileSourceTest, NotANumberAndInfinitiesDoNotSpreadThroughTheResampler) {
  const std::string path =
      WriteSound("nan.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, [](int, size_t i) {
        if (i % 100 == 7) return std::numeric_limits<float>::quiet_NaN();
        if (i % 1000 == 3) return std::numeric_limits<float>::infinity();
        if (i % 1000 == 503) return -std::numeric_limits<float>::infinity();
        if (i % 5000 == 11) return 1.0e30f;
        return 0.5f * static_cast<float>(std::cos(2.0 * std::numbers::pi * 1000.0 *
                                                  static_cast<double>(i) / 44100.0));
      });
  auto source = Make("file:" + path);
  ASSERT_NE(source, nullptr);
  std::vector<uint8_t> s = Take(*source, 5550);
  EXPECT_NEAR(ToneAmplitude(s, 200, 5000, 1000.0, HostRate), 63.5, 3.0);
  size_t zero_line = 0;
  for (size_t n = 200; n < 5350; ++n) zero_line += s[n] == 128;
  EXPECT_LT(zero_line, 500u);
}

// The samples of a few sound files at the host's and the board's rates, pinned by a digest of
// the 8-bit samples (FNV-1a) and their count: a change of decoder, resampler or quality shows
// here. The digest is of the 8-bit samples, not of the resampler's doubles, whose last bits
// differ between machines; the same digests came out on x86-64, i386 and arm64 (under qemu).
TEST_F(FileSourceTest, TheResampledSamplesArePinnedByTheirDigest) {
  const auto chirp = [](double rate, float amplitude) {
    return [=](int channel, size_t i) {
      const double t = static_cast<double>(i) / rate;
      return channel > 0 ? 0.9f
                         : amplitude * static_cast<float>(std::cos(2.0 * std::numbers::pi *
                                                                   (100.0 + 600.0 * t) * t));
    };
  };
  const double board_rate = 1193182.0 / 215.0;
  struct Case {
    const char* name;
    std::string path;
    double rate;
    size_t count;
    uint64_t digest;
  };
  const Case cases[] = {
      {"44.1 kHz WAV, 16-bit",
       WriteSound("a.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 88200, chirp(44100, 0.7f)),
       HostRate, 11100, 0x4f2e05654164ad61},
      {"48 kHz FLAC at the board's rate",
       WriteSound("b.flac", 48000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, chirp(48000, 0.9f)),
       board_rate, 5550, 0x7f9b99756c6d9898},
      {"8 kHz stereo float WAV, first channel",
       WriteSound("c.wav", 8000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 12000, chirp(8000, 0.5f)),
       HostRate, 8325, 0xd3d2fcd62720f973},
      {"4 kHz WAV, upsampled",
       WriteSound("d.wav", 4000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4000, chirp(4000, 0.8f)),
       HostRate, 5550, 0xd427b9b55885659b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = Make("file:" + c.path, c.rate);
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> samples(c.count + 1000);
    const size_t got = source->Take(samples.data(), samples.size());
    EXPECT_EQ(got, c.count);
    EXPECT_DOUBLE_EQ(source->EndSeconds(), static_cast<double>(c.count) / c.rate);
    const uint64_t digest = testing_support::Digest(samples.data(), got);
    EXPECT_EQ(digest, c.digest) << std::hex << digest;
  }
}

// Noise with a sweep through it, at `rate`: every moment differs, and every level is met.
auto NoiseAndSweep(double rate) {
  return [=](int, size_t i) {
    uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ULL;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 32;
    const double noise = static_cast<double>(x >> 11) / 9007199254740992.0 * 2.0 - 1.0;
    const double t = static_cast<double>(i) / rate;
    return static_cast<float>(0.45 * noise +
                              0.45 * std::cos(2.0 * std::numbers::pi * (50.0 + 20.0 * t) * t));
  };
}

// The 8-bit samples of one continuous libsoxr stream over the whole file, made as the source
// makes each chunk (the same quality, the same 8-bit rounding, the length the source gives).
std::vector<uint8_t> ContinuousSamples(const std::string& path, double out_rate, size_t length) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  std::vector<double> in(static_cast<size_t>(info.frames));
  sf_read_double(file, in.data(), info.frames);
  sf_close(file);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t quality =
      soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE | SOXR_DOUBLE_PRECISION);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t failure = nullptr;
  soxr_t resampler = soxr_create(info.samplerate, out_rate, 1, &failure, &io, &quality, &runtime);
  EXPECT_EQ(failure, nullptr);
  std::vector<uint8_t> samples;
  std::vector<double> out(4096);
  size_t at = 0;
  while (true) {
    const bool end = at == in.size();
    size_t used = 0;
    size_t made = 0;
    soxr_process(resampler, end ? nullptr : in.data() + at, std::min<size_t>(4096, in.size() - at),
                 &used, out.data(), out.size(), &made);
    at += used;
    for (size_t i = 0; i < made; ++i) {
      const double steps = std::clamp(out[i] * 127.0, -127.0, 127.0);
      samples.push_back(static_cast<uint8_t>(128 + std::lrint(steps)));
    }
    if (end && made == 0) break;
  }
  soxr_delete(resampler);
  samples.resize(length, 128);
  return samples;
}

// The sound is resampled in chunks of about 10 s, each by a fresh resampler that starts a
// pre-roll before the chunk: its samples are those of one continuous stream over the whole
// sound. Rates whose filter phases repeat exactly give the same 8-bit samples everywhere; a
// rate of a long period (44,056 Hz: 2775 samples) has its phases rounded, which moves the
// levels some 7e-6 of full scale, and so an 8-bit sample by one step now and then (49 of
// 333,000 in a noise test).
TEST_F(FileSourceTest, ChunksGiveTheSamplesOfOneContinuousStream) {
  struct Case {
    int rate;
    double seconds;
    size_t most_one_step_differences;  // per 100,000 samples
  };
  const Case cases[] = {{44100, 34.0, 0}, {48000, 21.5, 0}, {22050, 25.0, 0}, {8000, 31.0, 0},
                        {96000, 12.0, 0}, {4000, 22.0, 0},  {44056, 30.0, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto frames = static_cast<size_t>(c.seconds * c.rate);
    const std::string path = WriteSound("noise.wav", c.rate, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                        frames, NoiseAndSweep(c.rate));
    auto source = Make("file:" + path);
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> chunked(static_cast<size_t>(c.seconds * HostRate) + 100);
    chunked.resize(source->Take(chunked.data(), chunked.size()));
    const std::vector<uint8_t> continuous = ContinuousSamples(path, HostRate, chunked.size());
    size_t differences = 0;
    for (size_t n = 0; n < chunked.size(); ++n) {
      ASSERT_LE(std::abs(chunked[n] - continuous[n]), 1) << n;
      differences += chunked[n] != continuous[n];
    }
    EXPECT_LE(differences, c.most_one_step_differences * chunked.size() / 100000) << differences;
  }
}

// Wherever the samples are asked for, in whatever order, they are the same: a seek lands on
// a chunk and makes it afresh. Formats whose seek lands on the very frame (WAV, AIFF, FLAC)
// skip without decoding what lies before (the frames decoded are those of the chunk there,
// its pre-roll and what the producer makes ahead: some 36 s at most, from the place before and
// the new one); compressed ones (Ogg) read their way there.
TEST_F(FileSourceTest, ASeekGivesTheSamplesOfAReadFromTheStart) {
  struct Case {
    const char* name;
    int format;
    bool lands_exactly;
  };
  const Case cases[] = {{"skip.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
                        {"skip.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, true},
                        {"skip.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
                        {"skip.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false}};
  constexpr int Rate = 16000;
  constexpr size_t Seconds = 180;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        WriteSound(c.name, Rate, 1, c.format, Seconds * Rate, NoiseAndSweep(Rate));
    auto whole = Make("file:" + path);
    ASSERT_NE(whole, nullptr);
    const std::vector<uint8_t> all = Take(*whole, Seconds * 5550);
    // Skips forward, 45 s at a time (into the middle of a chunk, onto a chunk's first sample),
    // and on into the next chunk, then reads back in time through SampleAt, and past the end.
    auto source = Make("file:" + path);
    ASSERT_NE(source, nullptr);
    size_t at = 0;
    for (const size_t to : {333003u, 582750u, 832500u, 900000u}) {
      SCOPED_TRACE(to);
      const uint64_t before = FramesDecoded();
      ASSERT_EQ(source->Skip(to - at), to - at);
      std::vector<uint8_t> part = Take(*source, 3000);
      const uint64_t decoded = FramesDecoded() - before;
      for (size_t n = 0; n < part.size(); ++n) ASSERT_EQ(part[n], all[to + n]) << n;
      at = to + part.size();
      // A chunk's input, its pre-roll and a block at most; reading to the place decodes it all.
      if (c.lands_exactly) {
        EXPECT_LT(decoded, 40u * Rate) << decoded;
      }
    }
    for (const size_t n : {5000u, 60000u, 200000u, 1u}) {
      EXPECT_EQ(source->SampleAt(static_cast<double>(n) / 5550), all[n]) << n;
    }
    EXPECT_EQ(source->Skip(1000000), Seconds * 5550 - at);
    EXPECT_EQ(Take(*source, 10), std::vector<uint8_t>(10, 128));
  }
}

// A skip deep into two hours decodes about one chunk, not the hours before it, and lands on
// the samples that a read from an earlier place gives.
TEST_F(FileSourceTest, ASkipIntoHoursDecodesOnlyTheChunkThere) {
  const std::string path = testing_support::SparseHoursWav((dir_ / "hours.wav").string());
  auto deep = Make("file:" + path);
  ASSERT_NE(deep, nullptr);
  EXPECT_DOUBLE_EQ(deep->EndSeconds(), 7200.0);
  const uint64_t before = FramesDecoded();
  const uint64_t at = 7000 * 5550 - 1024;
  ASSERT_EQ(deep->Skip(at), at);
  const std::vector<uint8_t> there = Take(*deep, 3 * 5550);
  EXPECT_LT(FramesDecoded() - before, 30u * 8000);
  auto earlier = Make("file:" + path);
  ASSERT_NE(earlier, nullptr);
  const uint64_t from = 6985 * 5550;
  ASSERT_EQ(earlier->Skip(from), from);
  const std::vector<uint8_t> read = Take(*earlier, 20 * 5550);
  size_t loud = 0;
  for (size_t n = 0; n < there.size(); ++n) {
    ASSERT_EQ(there[n], read[at - from + n]) << n;
    loud += there[n] > 160;
  }
  EXPECT_GT(loud, 1000u);
}

// A program may end (std::exit, as the stand-in PC's programs do) while a file source's
// producer still resamples ahead of what was asked. libsoxr's exit handler frees the transform
// tables that its generic double-precision path shares between resamplers (the path that arm64
// always takes, and that SOXR_USE_SIMD64=0 picks on x86-64): a producer still resampling then
// reads freed or null tables (a crash in some one end of ten). Each end here comes right after
// a seek, at forty places across the hours, so that the producer is busy starting chunks and
// resampling; every one must end cleanly.
using FileSourceDeathTest = FileSourceTest;

TEST_F(FileSourceDeathTest, AProgramMayEndWhileTheProducerResamplesAhead) {
  const std::string path = testing_support::SparseHoursWav((dir_ / "hours.wav").string());
  for (int end = 0; end < 100; ++end) {
    const double at = 7199.0 - 71.9 * end;
    SCOPED_TRACE(at);
    EXPECT_EXIT(
        {
          setenv("SOXR_USE_SIMD64", "0", 1);
          auto source = Make("file:" + path);
          if (source == nullptr) std::exit(3);
          source->SampleAt(at);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A looped sound is the same on every pass, through Next() and SampleAt() alike: a WAV whose
// header promises more frames than it holds (libsndfile plays what is there), and bytes that
// only FFmpeg's libraries read, whose length only their end tells (found by fuzzing: the first
// pass gave the zero line where the loop's second pass began).
TEST_F(FileSourceTest, ALoopedSoundIsTheSameOnEveryPass) {
  std::vector<uint8_t> promising = {'R', 'I', 'F',  'F',  0,   0,   0,    0,    'W',  'A',  'V',
                                    'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,    1,    0,
                                    1,   0,   0x40, 0x1F, 0,   0,   0x40, 0x1F, 0,    0,    1,
                                    0,   8,   0,    'd',  'a', 't', 'a',  0x40, 0x0D, 0x03, 0};
  for (int i = 0; i < 3000; ++i) promising.push_back(static_cast<uint8_t>(128 + (i * 7) % 90));
  const std::vector<uint8_t> ffmpeg_only = {
      0x04, 0x00, 0x00, 0xff, 0x15, 0x1b, 0x55, 0x00, 0x00, 0x3b, 0x3b, 0x00, 0x2a, 0x2a,
      0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x20, 0x53, 0x00, 0x52, 0x49, 0x54, 0x41, 0x52,
      0x54, 0x20, 0x53, 0x43, 0x52, 0x49, 0x50, 0x54, 0x20, 0x46, 0x46, 0xec, 0x00, 0x00,
      0x00, 0x57, 0x41, 0x56, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x45, 0x66,
      0x6d, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x40, 0x1f, 0x00,
      0x00, 0x40, 0x1f, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00,
      0x01, 0x00, 0x01, 0x00, 0x40, 0x1f, 0x61, 0xff, 0xf1, 0xef, 0x01, 0x90, 0xb5, 0x20};
  struct Case {
    const char* name;
    const std::vector<uint8_t>& bytes;
    bool needs_ffmpeg;
  };
  const Case cases[] = {{"a header that promises more", promising, false},
                        {"a length that only the end tells", ffmpeg_only, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_ffmpeg && !FfmpegBuilt()) continue;
    const std::string path = (dir_ / "short.wav").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()),
               static_cast<std::streamsize>(c.bytes.size()));
    auto once = Make("file:" + path);
    auto looped = Make("file:" + path, HostRate, true);
    ASSERT_NE(once, nullptr);
    ASSERT_NE(looped, nullptr);
    std::vector<uint8_t> first(100000);
    first.resize(once->Take(first.data(), first.size()));
    ASSERT_GT(first.size(), 100u);
    EXPECT_EQ(static_cast<double>(first.size()), std::round(once->EndSeconds() * HostRate));
    const std::vector<uint8_t> s = Take(*looped, 3 * first.size() + 5);
    for (size_t n = 0; n < s.size(); ++n) {
      ASSERT_EQ(s[n], first[n % first.size()]) << n;
      ASSERT_EQ(looped->SampleAt(static_cast<double>(n) / HostRate), s[n]) << n;
    }
  }
}

// ---- capture ----

// A build without SDL2 has no audio input at all; its one answer is checked in the first test.
bool BuiltWithoutCapture(const std::string& error) {
  return error.find("built without SDL2") != std::string::npos;
}

TEST(CaptureSource, WithoutAnAudioInputTheErrorIsOneClearLine) {
  // An audio driver that does not exist stands for a machine without audio input.
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "no-such-audio-driver", 1), 0);
  std::string error;
  std::optional<ParsedSignal> parsed = ParseSignal("capture", error);
  ASSERT_TRUE(parsed.has_value()) << error;
  EXPECT_EQ(MakeSource(*parsed, HostRate, false, error), nullptr);
  const std::string prefix = "capture: no audio input device: ";
  EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
  EXPECT_GT(error.size(), prefix.size());
  EXPECT_EQ(error.find('\n'), std::string::npos);
  unsetenv("SDL_AUDIODRIVER");
}

TEST(CaptureSource, ANamedDeviceThatDoesNotExistIsAnError) {
  // SDL's dummy driver has its default input only.
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
  std::string error;
  std::optional<ParsedSignal> parsed = ParseSignal("capture:No Such Microphone", error);
  ASSERT_TRUE(parsed.has_value()) << error;
  EXPECT_EQ(MakeSource(*parsed, HostRate, false, error), nullptr);
  if (BuiltWithoutCapture(error)) GTEST_SKIP() << error;
  const std::string prefix = "capture: cannot open audio input device 'No Such Microphone': ";
  EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
  EXPECT_GT(error.size(), prefix.size());
  unsetenv("SDL_AUDIODRIVER");
}

// What SDL's disk driver plays into the capture device: a raw file of 48000 Hz mono float, as
// the source asks for; 3 s of 1 kHz at half scale. Its path, named by `name` and the process.
std::string WriteCaptureTone(const std::string& name) {
  const std::string raw =
      (std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()) + ".raw"))
          .string();
  std::vector<float> input(3 * 48000);
  for (size_t i = 0; i < input.size(); ++i) {
    input[i] = 0.5f * static_cast<float>(std::cos(2.0 * std::numbers::pi * 1000.0 *
                                                  static_cast<double>(i) / 48000.0));
  }
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()),
             static_cast<std::streamsize>(input.size() * sizeof(float)));
  return raw;
}

TEST(CaptureSource, BringsLiveInputToTheRate) {
  // SDL's disk driver plays the file into the capture device in real time.
  const std::string raw = WriteCaptureTone("signals_test_capture");
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
  ASSERT_EQ(setenv("SDL_DISKAUDIOFILEIN", raw.c_str(), 1), 0);
  std::string error;
  std::optional<ParsedSignal> parsed = ParseSignal("capture", error);
  ASSERT_TRUE(parsed.has_value()) << error;
  std::unique_ptr<SignalSource> source = MakeSource(*parsed, HostRate, false, error);
  if (source == nullptr && BuiltWithoutCapture(error)) GTEST_SKIP() << error;
  ASSERT_NE(source, nullptr) << error;
  // Wait (at most a minute, which only a hang misses) for the input to arrive, then let a
  // stretch of it gather: whatever the scheduling, at least the 0.1 s reserve of 555 samples is
  // waiting afterwards.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (source->SampleAt(0.0) == 128 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(source->SampleAt(0.0), 128);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<uint8_t> s = Take(*source, 500);
  EXPECT_NEAR(StrongestFrequency(s, 0, 500, HostRate), 1000.0, 10.0);
  EXPECT_NEAR(ToneAmplitude(s, 0, 500, 1000.0, HostRate), 63.5, 3.0);
  source.reset();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILEIN");
  std::filesystem::remove(raw);
}

// As with a file source's producer (FileSourceDeathTest above): a program may end while the
// capture's audio callback converts, and under libsoxr's generic single-precision path (the
// one arm64 takes, SOXR_USE_SIMD32=0 on x86-64) the converter then reads tables that libsoxr's
// exit handler freed. Six captures convert at once, fed as fast as SDL's disk driver reads the
// file, and the program ends at a different moment each time (a crash in some end of fifty
// without the stop); every end must be clean.
TEST(CaptureSourceDeathTest, AProgramMayEndWhileTheInputIsConverted) {
  const std::string raw = WriteCaptureTone("signals_test_capture_end");
  std::string error;
  const std::optional<ParsedSignal> parsed = ParseSignal("capture", error);
  ASSERT_TRUE(parsed.has_value()) << error;
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
  ASSERT_EQ(setenv("SDL_DISKAUDIOFILEIN", raw.c_str(), 1), 0);
  ASSERT_EQ(setenv("SDL_DISKAUDIODELAY", "0", 1), 0);
  const bool built = MakeSource(*parsed, HostRate, false, error) != nullptr;
  const bool without = !built && BuiltWithoutCapture(error);
  ASSERT_TRUE(built || without) << error;
  for (int end = 0; built && end < 50; ++end) {
    SCOPED_TRACE(end);
    EXPECT_EXIT(
        {
          setenv("SOXR_USE_SIMD32", "0", 1);
          std::vector<std::unique_ptr<SignalSource>> captures;
          for (int i = 0; i < 6; ++i) {
            captures.push_back(MakeSource(*parsed, HostRate, false, error));
            if (captures.back() == nullptr) std::exit(3);
          }
          // The input arrives (a minute at most, which only a hang misses), then runs on for
          // 0 to 6 ms.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (captures.back()->SampleAt(0.0) == 128 &&
                 std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(end % 7));
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILEIN");
  unsetenv("SDL_DISKAUDIODELAY");
  std::filesystem::remove(raw);
  if (without) GTEST_SKIP() << error;
}

}  // namespace
}  // namespace signals
