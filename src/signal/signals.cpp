// The SIGNAL parser and the generators (every kind but file and capture).
//
// Glossary of the arithmetic: a phase is counted in cycles, and only its fractional part
// (Frac) goes into cosl, so that hours of running time lose no precision; levels are in
// sample steps around the zero line and are rounded once, half to even, into a sample.
#include "signal/signals.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "signal/number.h"
#include "signal/signal_internal.h"

namespace signals {
namespace {

constexpr long double TwoPi = 6.283185307179586476925286766559L;

// The seed of the noise generator: the same run gives the same noise.
constexpr uint64_t NoiseSeed = 0x4F4D4252'4156454CULL;
// The golden-ratio increment of the splitmix64 sequence.
constexpr uint64_t NoiseIncrement = 0x9E3779B9'7F4A7C15ULL;
// How far below a whole sample index t * rate may fall and still count as that index (the
// division n / rate and the multiplication back lose a few bits).
constexpr long double SampleIndexSlack = 1e-6L;

// The demonstration signal: a steady tone for the oscilloscope and the peak readout, a weaker
// second tone beside it in the spectrum, and a slow sweep that draws a slanting line through
// the waterfall. Amplitudes in sample steps; their sum stays within 127.
constexpr float DemoToneHz = 440.0f;
constexpr long double DemoToneAmplitude = 55.0L;
constexpr float DemoSecondToneHz = 1250.0f;
constexpr long double DemoSecondToneAmplitude = 25.0L;
constexpr float DemoSweepStartHz = 200.0f;
constexpr float DemoSweepEndHz = 2600.0f;
constexpr float DemoSweepSeconds = 8.0f;
constexpr long double DemoSweepAmplitude = 40.0L;
static_assert(DemoToneAmplitude + DemoSecondToneAmplitude + DemoSweepAmplitude <=
              static_cast<long double>(MaxSignalAmplitude));

constexpr const char* KnownSignals =
    "expected sine, square, sweep, noise, const, silence, file, capture or demo";

// ---- Parsing ----

bool ParseWhole(std::string_view text, unsigned lowest, unsigned highest, unsigned& value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value >= lowest && value <= highest;
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

class Parser {
 public:
  Parser(std::string_view text, std::string& error) : text_(text), error_(error) {
    size_t start = 0;
    while (true) {
      size_t colon = text.find(':', start);
      fields_.push_back(
          text.substr(start, colon == std::string_view::npos ? colon : colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }

  std::string_view Word() const { return fields_[0]; }
  // Everything after "word:", colons included; empty when the text has no colon.
  std::string_view Rest() const {
    if (fields_.size() < 2) return {};
    return text_.substr(fields_[0].size() + 1);
  }

  // Fails unless the text has between `least` and `most` parameters after the word.
  bool Count(size_t least, size_t most, const char* usage) {
    size_t params = fields_.size() - 1;
    if (params > most) {
      return Fail(most == 0 ? std::string(usage) + ": takes no parameters, not " + Quoted(text_)
                            : std::string(Word()) + ": too many fields in " + Quoted(text_) + " (" +
                                  usage + ")");
    }
    if (params < least) {
      return Fail(std::string(Word()) + ": " + MissingName(params) + " missing (" + usage + ")");
    }
    return true;
  }

  bool Optional(size_t index) const { return index < fields_.size(); }

  bool Decimal(size_t index, const char* name, const char* unit, float highest, float& value) {
    const NumberRule rule{unit, 0.0, false, static_cast<double>(highest)};
    double parsed = 0.0;
    NumberFault fault = ReadNumber(fields_[index], rule, parsed);
    // A positive text that rounds to zero (or a denormal) as a float counts as zero.
    if (fault == NumberFault::None && !(static_cast<float>(parsed) >= 1e-30f)) {
      fault = NumberFault::TooSmall;
    }
    if (fault != NumberFault::None) {
      return Fail(std::string(Word()) + ": " + name + " must be " +
                  NumberComplaint(rule, fault, fields_[index]));
    }
    value = static_cast<float>(parsed);
    return true;
  }

  bool Whole(size_t index, const char* name, unsigned lowest, unsigned highest, uint8_t& value) {
    unsigned parsed = 0;
    if (!ParseWhole(fields_[index], lowest, highest, parsed)) {
      return Fail(std::string(Word()) + ": " + name + " must be a whole number from " +
                  std::to_string(lowest) + " to " + std::to_string(highest) + ", not " +
                  Quoted(fields_[index]));
    }
    value = static_cast<uint8_t>(parsed);
    return true;
  }

  bool Amplitude(size_t index, uint8_t& value) {
    return Whole(index, "amplitude", 1, MaxSignalAmplitude, value);
  }

  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  void SetMissingNames(std::vector<const char*> names) { missing_names_ = std::move(names); }

 private:
  std::string MissingName(size_t params) const {
    return params < missing_names_.size() ? missing_names_[params] : "a parameter";
  }

  std::string_view text_;
  std::string& error_;
  std::vector<std::string_view> fields_;
  std::vector<const char*> missing_names_;
};

std::optional<ParsedSignal> ParseInto(Parser& p, ParsedSignal& parsed) {
  const std::string_view word = p.Word();
  if (word == "sine" || word == "square") {
    parsed.kind = word == "sine" ? SignalKind::Sine : SignalKind::Square;
    p.SetMissingNames({"frequency"});
    const char* usage = word == "sine" ? "sine:FREQ[:AMP]" : "square:FREQ[:AMP]";
    if (!p.Count(1, 2, usage)) return std::nullopt;
    if (!p.Decimal(1, "frequency", "hertz", MaxSignalFrequencyHz, parsed.frequency_hz)) {
      return std::nullopt;
    }
    if (p.Optional(2) && !p.Amplitude(2, parsed.amplitude)) return std::nullopt;
    return parsed;
  }
  if (word == "sweep") {
    parsed.kind = SignalKind::Sweep;
    p.SetMissingNames({"start frequency", "end frequency", "period"});
    if (!p.Count(3, 4, "sweep:F1:F2:SECONDS[:AMP]")) return std::nullopt;
    if (!p.Decimal(1, "start frequency", "hertz", MaxSignalFrequencyHz, parsed.frequency_hz) ||
        !p.Decimal(2, "end frequency", "hertz", MaxSignalFrequencyHz, parsed.end_frequency_hz) ||
        !p.Decimal(3, "period", "seconds", MaxSweepSeconds, parsed.sweep_seconds)) {
      return std::nullopt;
    }
    if (p.Optional(4) && !p.Amplitude(4, parsed.amplitude)) return std::nullopt;
    return parsed;
  }
  if (word == "noise") {
    parsed.kind = SignalKind::Noise;
    if (!p.Count(0, 1, "noise[:AMP]")) return std::nullopt;
    if (p.Optional(1) && !p.Amplitude(1, parsed.amplitude)) return std::nullopt;
    return parsed;
  }
  if (word == "const") {
    parsed.kind = SignalKind::Const;
    p.SetMissingNames({"value"});
    if (!p.Count(1, 1, "const:VALUE")) return std::nullopt;
    if (!p.Whole(1, "value", 0, 255, parsed.value)) return std::nullopt;
    return parsed;
  }
  if (word == "silence" || word == "demo") {
    parsed.kind = word == "silence" ? SignalKind::Silence : SignalKind::Demo;
    if (!p.Count(0, 0, word == "silence" ? "silence" : "demo")) return std::nullopt;
    return parsed;
  }
  if (word == "file") {
    parsed.kind = SignalKind::File;
    const std::string_view rest = p.Rest();
    if (rest.empty()) {
      p.Fail("file: path missing (file:PATH)");
      return std::nullopt;
    }
    parsed.path = std::string(rest);
    std::string error;
    if (!CheckSoundFile(parsed.path, error)) {
      p.Fail(error);
      return std::nullopt;
    }
    return parsed;
  }
  if (word == "capture") {
    parsed.kind = SignalKind::Capture;
    parsed.device = std::string(p.Rest());
    return parsed;
  }
  if (word.empty()) {
    p.Fail(std::string("no signal named (") + KnownSignals + ")");
  } else {
    p.Fail("unknown signal " + Quoted(word) + " (" + KnownSignals + ")");
  }
  return std::nullopt;
}

// ---- Generators ----

long double Frac(long double cycles) {
  return cycles - floorl(cycles);
}

long double CosCycles(long double cycles) {
  return cosl(TwoPi * Frac(cycles));
}

// The phase in cycles at time t of a sweep that glides linearly from f1 to f2 in `period`
// seconds and starts again at f1, its phase running on: each whole period adds
// (f1 + f2) / 2 * period cycles.
long double SweepCycles(long double f1, long double f2, long double period, long double t) {
  const long double periods = floorl(t / period);
  const long double tau = t - periods * period;
  const long double per_period = Frac((f1 + f2) * period / 2.0L);
  return Frac(periods * per_period) + f1 * tau + (f2 - f1) * tau * tau / (2.0L * period);
}

uint8_t SampleFromOffset(long double level) {
  const long steps = lrintl(level);
  const long sample = static_cast<long>(SignalZeroLine) + steps;
  return static_cast<uint8_t>(sample < 0 ? 0 : (sample > 255 ? 255 : sample));
}

uint64_t MixNoise(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Noise sample `index`: uniform over 128 - amplitude .. 128 + amplitude, from a hash of the
// index, so that any sample can be asked for in any order.
uint8_t NoiseSample(uint64_t index, uint8_t amplitude) {
  const uint64_t hash = MixNoise(index * NoiseIncrement + NoiseSeed);
  const uint64_t span = 2u * uint64_t{amplitude} + 1u;
  const uint64_t pick = ((hash >> 32) * span) >> 32;
  return static_cast<uint8_t>(uint64_t{SignalZeroLine} - amplitude + pick);
}

// The state of one generator: what it makes and how far Next() has come.
struct GeneratorState {
  ParsedSignal parsed{};
  double rate = 0.0;
  uint64_t next_index = 0;
};

class GeneratorSource final : public SignalSource {
 public:
  GeneratorSource(const ParsedSignal& parsed, double rate) {
    state_.parsed = parsed;
    state_.rate = rate;
  }

  uint8_t SampleAt(double t_seconds) override {
    if (!std::isfinite(t_seconds)) return SignalZeroLine;
    if (state_.parsed.kind == SignalKind::Noise) {
      long double index =
          floorl(static_cast<long double>(t_seconds) * state_.rate + SampleIndexSlack);
      // Far beyond any run; keeps the conversion defined.
      if (!(fabsl(index) < 9.0e18L)) index = fmodl(index, 9.0e18L);
      return NoiseSample(static_cast<uint64_t>(static_cast<int64_t>(index)),
                         state_.parsed.amplitude);
    }
    return Level(static_cast<long double>(t_seconds));
  }

  void Next(uint8_t* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      const uint64_t n = state_.next_index++;
      if (state_.parsed.kind == SignalKind::Noise) {
        out[i] = NoiseSample(n, state_.parsed.amplitude);
      } else {
        // The same double t that SampleAt(n / rate) receives, so both give the same sample.
        out[i] = Level(static_cast<long double>(static_cast<double>(n) / state_.rate));
      }
    }
  }

 private:
  uint8_t Level(long double t) const {
    const ParsedSignal& s = state_.parsed;
    const long double amplitude = s.amplitude;
    switch (s.kind) {
      case SignalKind::Sine:
        return SampleFromOffset(amplitude * CosCycles(s.frequency_hz * t));
      case SignalKind::Square: {
        // cos(2 pi x) >= 0 exactly where the fraction of x lies in [0, 1/4] or [3/4, 1).
        const long double f = Frac(s.frequency_hz * t);
        return SampleFromOffset(f <= 0.25L || f >= 0.75L ? amplitude : -amplitude);
      }
      case SignalKind::Sweep:
        return SampleFromOffset(
            amplitude *
            CosCycles(SweepCycles(s.frequency_hz, s.end_frequency_hz, s.sweep_seconds, t)));
      case SignalKind::Const:
        return s.value;
      case SignalKind::Demo:
        return SampleFromOffset(
            DemoToneAmplitude * CosCycles(DemoToneHz * t) +
            DemoSecondToneAmplitude * CosCycles(DemoSecondToneHz * t) +
            DemoSweepAmplitude *
                CosCycles(SweepCycles(DemoSweepStartHz, DemoSweepEndHz, DemoSweepSeconds, t)));
      case SignalKind::Silence:
      case SignalKind::Noise:
      case SignalKind::File:
      case SignalKind::Capture:
        break;
    }
    return SignalZeroLine;
  }

  GeneratorState state_;
};

// A hand-made ParsedSignal gets the same bounds as a parsed one.
bool CheckSignal(const ParsedSignal& s, std::string& error) {
  auto positive = [](float v, float highest) { return v > 0.0f && v <= highest; };
  const bool amplitude_ok = s.amplitude >= 1 && s.amplitude <= MaxSignalAmplitude;
  switch (s.kind) {
    case SignalKind::Sine:
    case SignalKind::Square:
      if (positive(s.frequency_hz, MaxSignalFrequencyHz) && amplitude_ok) return true;
      break;
    case SignalKind::Sweep:
      if (positive(s.frequency_hz, MaxSignalFrequencyHz) &&
          positive(s.end_frequency_hz, MaxSignalFrequencyHz) &&
          positive(s.sweep_seconds, MaxSweepSeconds) && amplitude_ok) {
        return true;
      }
      break;
    case SignalKind::Noise:
      if (amplitude_ok) return true;
      break;
    case SignalKind::Const:
    case SignalKind::Silence:
    case SignalKind::Demo:
    case SignalKind::File:
    case SignalKind::Capture:
      return true;
  }
  error = "signal: frequency, period or amplitude out of range";
  return false;
}

}  // namespace

uint8_t SampleFromLevel(float level) {
  if (std::isnan(level)) return SignalZeroLine;
  const long double steps = static_cast<long double>(level) * MaxSignalAmplitude;
  const long double clipped = steps > MaxSignalAmplitude ? MaxSignalAmplitude
                              : steps < -static_cast<long double>(MaxSignalAmplitude)
                                  ? -static_cast<long double>(MaxSignalAmplitude)
                                  : steps;
  return SampleFromOffset(clipped);
}

std::optional<ParsedSignal> ParseSignal(std::string_view text, std::string& error) {
  std::string message;
  Parser parser(text, message);
  ParsedSignal parsed;
  std::optional<ParsedSignal> result = ParseInto(parser, parsed);
  if (!result) error = message;
  return result;
}

std::unique_ptr<SignalSource> MakeSource(const ParsedSignal& parsed, double rate, bool loop,
                                         std::string& error) {
  if (!(rate > 0.0) || !(rate <= MaxSourceRate)) {
    error = "signal: sampling rate must be a positive number up to 1000000";
    return nullptr;
  }
  if (!CheckSignal(parsed, error)) return nullptr;
  switch (parsed.kind) {
    case SignalKind::File:
      return MakeFileSource(parsed.path, rate, loop, error);
    case SignalKind::Capture:
      return MakeCaptureSource(parsed.device, rate, error);
    default:
      return std::make_unique<GeneratorSource>(parsed, rate);
  }
}

}  // namespace signals

namespace signals {
namespace {

// A frequency in hertz as the notes write it: whole hertz, or one decimal when it has some.
std::string HertzText(long double hz) {
  char text[48];
  const long double whole = nearbyintl(hz);
  if (fabsl(hz - whole) < 0.05L) {
    std::snprintf(text, sizeof text, "%.0Lf", whole);
  } else {
    std::snprintf(text, sizeof text, "%.1Lf", hz);
  }
  return text;
}

// Where a frequency shows after sampling at `rate`: its distance to the nearest multiple.
long double AliasOf(long double hz, long double rate) {
  return fabsl(hz - rate * nearbyintl(hz / rate));
}

}  // namespace

std::string AliasNote(const ParsedSignal& parsed, double rate) {
  const long double half = static_cast<long double>(rate) / 2.0L;
  const long double f1 = parsed.frequency_hz;
  const long double f2 = parsed.end_frequency_hz;
  const std::string limit = " above half the sampling rate (" + HertzText(half) + " Hz)";
  switch (parsed.kind) {
    case SignalKind::Sine:
    case SignalKind::Square:
      if (f1 <= half) return "";
      return std::string(parsed.kind == SignalKind::Sine ? "sine: " : "square: ") + HertzText(f1) +
             " Hz lies" + limit + " and will show as its alias, " + HertzText(AliasOf(f1, rate)) +
             " Hz";
    case SignalKind::Sweep:
      if (f1 <= half && f2 <= half) return "";
      return "sweep: it reaches " + HertzText(std::max(f1, f2)) + " Hz," + limit +
             "; what lies above will show as its alias";
    default:
      return "";
  }
}

}  // namespace signals
