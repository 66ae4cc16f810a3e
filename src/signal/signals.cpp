// The SIGNAL parser and the generators (every kind but file and capture).
//
// The generators' arithmetic is exact integer arithmetic (cycles.h): a phase is an exact count
// of cycles at an exact time, of which only the fraction goes into the cosine, so that hours of
// running time lose nothing and every machine gives the same samples; levels are in sample
// steps around the zero line and are rounded once, half to even, into a sample.
#include "signal/signals.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "signal/cycles.h"
#include "signal/number.h"
#include "signal/signal_internal.h"
#include "signal/sound_decoder.h"

namespace signals {
namespace {

// The seed of the noise generator: the same run gives the same noise.
constexpr uint64_t NoiseSeed = 0x4F4D4252'4156454CULL;
// The golden-ratio increment of the splitmix64 sequence.
constexpr uint64_t NoiseIncrement = 0x9E3779B9'7F4A7C15ULL;

// The demonstration signal: a steady tone for the oscilloscope and the peak readout, a weaker
// second tone beside it in the spectrum, and a slow sweep that draws a slanting line through
// the waterfall. Amplitudes in sample steps; their sum stays within 127.
constexpr float DemoToneHz = 440.0f;
constexpr int64_t DemoToneAmplitude = 55;
constexpr float DemoSecondToneHz = 1250.0f;
constexpr int64_t DemoSecondToneAmplitude = 25;
constexpr float DemoSweepStartHz = 200.0f;
constexpr float DemoSweepEndHz = 2600.0f;
constexpr float DemoSweepSeconds = 8.0f;
constexpr int64_t DemoSweepAmplitude = 40;
constexpr int64_t DemoAmplitude = DemoToneAmplitude + DemoSecondToneAmplitude + DemoSweepAmplitude;
static_assert(DemoAmplitude <= MaxSignalAmplitude);

constexpr SignalWord Words[] = {
    {"sine", "sine:FREQ[:AMP]", "a cosine tone", false},
    {"square", "square:FREQ[:AMP]", "a square wave, 128 +/- AMP", false},
    {"sweep", "sweep:F1:F2:SECONDS[:AMP]", "a tone gliding from F1 to F2 in SECONDS, repeating",
     false},
    {"noise", "noise[:AMP]", "white noise, the same in every run", false},
    {"const", "const:VALUE", "every sample VALUE (0-255)", false},
    {"silence", "silence", "every sample 128", false},
    {"file", "file:PATH",
     "an audio file (WAV, FLAC, Ogg, MP3; with FFmpeg also M4A/AAC, MP4, MKV, WebM, WMA), its "
     "first channel, played once in real time (--loop repeats it); file:- is standard input; a "
     "pipe or FIFO is read as its sound comes",
     false},
    {"raw", "raw:RATE[:FORMAT]:PATH",
     "headerless samples, one channel, RATE a second; FORMAT u8 s8 s16 (default) s24 s32 f32 "
     "f64, little-endian (raw:44100:s16:- for standard input)",
     false},
    {"capture", "capture[:DEVICE]",
     "live audio input; DEVICE is a number or a name from 'ombravel devices' (default: the "
     "default input)",
     true},
    {"demo", "demo", "tones and a sweep that show every panel at work (the default)", false},
};

// "expected sine, square, ... or demo", for the parser's messages.
std::string KnownSignalsText() {
  std::string text = "expected ";
  const size_t count = std::size(Words);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += i + 1 == count ? " or " : ", ";
    text += Words[i].word;
  }
  return text;
}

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

// raw:RATE[:FORMAT]:PATH — the path is the rest after the rate and the optional format word.
bool ParseRaw(Parser& p, ParsedSignal& parsed) {
  constexpr const char* Usage = "raw:RATE[:FORMAT]:PATH";
  parsed.kind = SignalKind::File;
  std::string_view rest = p.Rest();
  const size_t colon = rest.find(':');
  if (rest.empty() || colon == std::string_view::npos || colon + 1 == rest.size()) {
    return p.Fail(std::string("raw: the rate and the path are needed (") + Usage + ")");
  }
  const std::string_view rate = rest.substr(0, colon);
  if (!ParseWhole(rate, 1, static_cast<unsigned>(MaxSourceRate), parsed.raw_rate)) {
    return p.Fail("raw: the rate must be a whole number of frames a second from 1 to " +
                  std::to_string(static_cast<long>(MaxSourceRate)) + ", not " + Quoted(rate));
  }
  rest = rest.substr(colon + 1);
  parsed.raw_format = "s16";
  // A field that looks like a format word (a letter and digits) before the path is the format.
  const size_t format_end = rest.find(':');
  if (format_end != std::string_view::npos && format_end + 1 < rest.size()) {
    const std::string_view word = rest.substr(0, format_end);
    const bool format_like = word.size() >= 2 && word.size() <= 4 && word[0] >= 'a' &&
                             word[0] <= 'z' &&
                             word.find_first_not_of("0123456789", 1) == std::string_view::npos;
    if (format_like) {
      if (!RawFormatNamed(word)) {
        return p.Fail("raw: unknown sample format " + Quoted(word) + " (" + RawFormatWords + ")");
      }
      parsed.raw_format = std::string(word);
      rest = rest.substr(format_end + 1);
    }
  }
  parsed.path = std::string(rest);
  return true;
}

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
    if (!CheckSoundFile(parsed, error)) {
      p.Fail(error);
      return std::nullopt;
    }
    return parsed;
  }
  if (word == "raw") {
    if (!ParseRaw(p, parsed)) return std::nullopt;
    std::string error;
    if (!CheckSoundFile(parsed, error)) {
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
    p.Fail("no signal named (" + KnownSignalsText() + ")");
  } else {
    p.Fail("unknown signal " + Quoted(word) + " (" + KnownSignalsText() + ")");
  }
  return std::nullopt;
}

// ---- Generators ----

uint8_t SampleFromSteps(int64_t steps) {
  const int64_t sample = int64_t{SignalZeroLine} + steps;
  return static_cast<uint8_t>(std::clamp<int64_t>(sample, 0, 255));
}

// The samples of one wave of `amplitude` at `phases`: each level rounded from the fast cosine,
// or from the exact one where the fast level lies near a rounding edge. `levels` is scratch.
void OneWaveSamples(int64_t amplitude, const Phase* phases, size_t count, int64_t* levels,
                    uint8_t* out) {
  AddFastWaves(amplitude, phases, count, levels);
  for (size_t i = 0; i < count; ++i) {
    if (!FastLevelRounds(levels[i], amplitude)) levels[i] = amplitude * CosineQ56(phases[i]);
    out[i] = SampleFromSteps(RoundQ56(levels[i]));
  }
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

struct DemoNumbers {
  Dyadic tone = DyadicOf(DemoToneHz);
  Dyadic second_tone = DyadicOf(DemoSecondToneHz);
  Dyadic sweep_start = DyadicOf(DemoSweepStartHz);
  Dyadic sweep_end = DyadicOf(DemoSweepEndHz);
  Dyadic sweep_seconds = DyadicOf(DemoSweepSeconds);
};

const DemoNumbers& Demo() {
  static const DemoNumbers demo;
  return demo;
}

// The phases that make one sample: a tone (sine, square, the demonstration's first tone), the
// demonstration's second tone, and a sweep.
struct Phases {
  Phase tone{};
  Phase second_tone{};
  Phase sweep{};
};

// A tone whose samples repeat within Limit: its exact cosines over one repetition, worked out
// once, and where the next sample's is.
struct ToneCycle {
  static constexpr size_t Limit = 2048;
  size_t length = 0;  // 0: the tone takes its counter
  size_t at = 0;
  int64_t cosine[Limit] = {};
};

// Fills `cycle` from a copy of the counter `c` (at its first sample) where its tone repeats
// soon enough.
void StartCycle(const ToneCounter& c, ToneCycle& cycle) {
  const uint64_t length = RepeatLength(c);
  if (length == 0 || length > ToneCycle::Limit) return;
  ToneCounter counter = c;
  cycle.length = static_cast<size_t>(length);
  for (size_t k = 0; k < cycle.length; ++k) cycle.cosine[k] = CosineQ56(NextPhase(counter));
}

// The exact cosine of the cycle's next sample.
int64_t NextCosine(ToneCycle& cycle) {
  const int64_t cosine = cycle.cosine[cycle.at];
  cycle.at = cycle.at + 1 == cycle.length ? 0 : cycle.at + 1;
  return cosine;
}

// The state of one generator: what it makes, its numbers in exact form, and how far Next()
// has come (the counters, or the tones' cycles where they have one, follow next_index).
struct GeneratorState {
  ParsedSignal parsed{};
  double rate = 0.0;
  ExactRate exact_rate{};
  Dyadic frequency{};      // sine, square; the sweep's start frequency
  Dyadic end_frequency{};  // the sweep's end frequency
  Dyadic sweep_seconds{};  // the sweep's period
  uint64_t next_index = 0;
  ToneCounter tone{};
  ToneCounter second_tone{};
  SweepCounter sweep{};
  ToneCycle tone_cycle{};  // sine and the demonstration's tones
  ToneCycle second_tone_cycle{};
};

uint8_t SampleOf(const ParsedSignal& s, const Phases& p) {
  const int64_t amplitude = s.amplitude;
  switch (s.kind) {
    case SignalKind::Sine: {
      const Wave wave{amplitude, p.tone};
      return SampleFromSteps(LevelSteps(&wave, 1));
    }
    case SignalKind::Square: {
      // cos(2 pi x) >= 0 exactly where the fraction of x lies in [0, 1/4] or [3/4, 1).
      const uint64_t quarter = uint64_t{1} << 62;
      const bool high = p.tone.turn < quarter || (p.tone.turn == quarter && p.tone.exact) ||
                        p.tone.turn >= 3 * quarter;
      return SampleFromSteps(high ? amplitude : -amplitude);
    }
    case SignalKind::Sweep: {
      const Wave wave{amplitude, p.sweep};
      return SampleFromSteps(LevelSteps(&wave, 1));
    }
    case SignalKind::Const:
      return s.value;
    case SignalKind::Demo: {
      const Wave waves[] = {{DemoToneAmplitude, p.tone},
                            {DemoSecondToneAmplitude, p.second_tone},
                            {DemoSweepAmplitude, p.sweep}};
      return SampleFromSteps(LevelSteps(waves, std::size(waves)));
    }
    case SignalKind::Silence:
    case SignalKind::Noise:
    case SignalKind::File:
    case SignalKind::Capture:
      break;
  }
  return SignalZeroLine;
}

class GeneratorSource final : public SignalSource {
 public:
  GeneratorSource(const ParsedSignal& parsed, double rate) {
    GeneratorState& s = state_;
    s.parsed = parsed;
    s.rate = rate;
    s.exact_rate = RateOf(rate);
    if (parsed.kind == SignalKind::Demo) {
      const DemoNumbers& demo = Demo();
      s.tone = StartTone(demo.tone, s.exact_rate);
      s.second_tone = StartTone(demo.second_tone, s.exact_rate);
      StartCycle(s.tone, s.tone_cycle);
      StartCycle(s.second_tone, s.second_tone_cycle);
      s.sweep = StartSweep(demo.sweep_start, demo.sweep_end, demo.sweep_seconds, s.exact_rate);
      return;
    }
    s.frequency = DyadicOf(parsed.frequency_hz);
    s.end_frequency = DyadicOf(parsed.end_frequency_hz);
    s.sweep_seconds = DyadicOf(parsed.sweep_seconds);
    if (parsed.kind == SignalKind::Sine || parsed.kind == SignalKind::Square) {
      s.tone = StartTone(s.frequency, s.exact_rate);
      if (parsed.kind == SignalKind::Sine) StartCycle(s.tone, s.tone_cycle);
    } else if (parsed.kind == SignalKind::Sweep) {
      s.sweep = StartSweep(s.frequency, s.end_frequency, s.sweep_seconds, s.exact_rate);
    }
  }

  // A time that is a sample instant n / rate (the double nearest to it) gives sample n, the
  // same as Next(); any other time is taken at its exact value. Times before 0 read as 0.
  uint8_t SampleAt(double t_seconds) override {
    if (!std::isfinite(t_seconds)) return SignalZeroLine;
    const double t = t_seconds > 0.0 ? t_seconds : 0.0;
    if (state_.parsed.kind == SignalKind::Noise) {
      return NoiseSample(NoiseIndexOfTime(t, state_.rate), state_.parsed.amplitude);
    }
    uint64_t index = 0;
    return SampleOf(state_.parsed, PhasesAt(IndexOfTime(t, state_.exact_rate, index)
                                                ? IndexTime(index, state_.exact_rate)
                                                : DoubleTime(t)));
  }

  void Next(uint8_t* out, size_t count) override {
    GeneratorState& s = state_;
    switch (s.parsed.kind) {
      case SignalKind::Noise:
        for (size_t i = 0; i < count; ++i) out[i] = NoiseSample(s.next_index++, s.parsed.amplitude);
        return;
      case SignalKind::Sine:
      case SignalKind::Square:
      case SignalKind::Sweep:
      case SignalKind::Demo:
        for (size_t done = 0; done < count; done += Block) {
          NextBlock(out + done, std::min(Block, count - done));
        }
        return;
      default:
        std::fill(out, out + count, SampleOf(s.parsed, Phases{}));
        s.next_index += count;
        return;
    }
  }

 private:
  // The samples of one block in three passes: every wave's phases, then the levels through the
  // fast cosine, then the rounding, through the exact cosine where the fast level lies near a
  // rounding edge.
  static constexpr size_t Block = 256;

  void NextBlock(uint8_t* out, size_t count) {
    GeneratorState& s = state_;
    s.next_index += count;
    if (s.parsed.kind == SignalKind::Demo && s.tone_cycle.length != 0 &&
        s.second_tone_cycle.length != 0) {
      NextDemoOfCycles(out, count);
      return;
    }
    Phase* tone = tone_;
    Phase* second_tone = second_tone_;
    Phase* sweep = sweep_;
    int64_t levels[Block] = {};
    const int64_t amplitude = s.parsed.amplitude;
    switch (s.parsed.kind) {
      case SignalKind::Square:
        NextPhases(s.tone, tone, count);
        for (size_t i = 0; i < count; ++i) {
          Phases p;
          p.tone = tone[i];
          out[i] = SampleOf(s.parsed, p);
        }
        return;
      case SignalKind::Sine:
        if (s.tone_cycle.length != 0) {
          for (size_t i = 0; i < count; ++i) {
            out[i] = SampleFromSteps(RoundQ56(amplitude * NextCosine(s.tone_cycle)));
          }
          return;
        }
        NextPhases(s.tone, tone, count);
        OneWaveSamples(amplitude, tone, count, levels, out);
        return;
      case SignalKind::Sweep:
        NextPhases(s.sweep, sweep, count);
        OneWaveSamples(amplitude, sweep, count, levels, out);
        return;
      case SignalKind::Demo:
        NextPhases(s.tone, tone, count);
        NextPhases(s.second_tone, second_tone, count);
        NextPhases(s.sweep, sweep, count);
        AddFastWaves(DemoToneAmplitude, tone, count, levels);
        AddFastWaves(DemoSecondToneAmplitude, second_tone, count, levels);
        AddFastWaves(DemoSweepAmplitude, sweep, count, levels);
        for (size_t i = 0; i < count; ++i) {
          if (!FastLevelRounds(levels[i], DemoAmplitude)) {
            levels[i] = DemoToneAmplitude * CosineQ56(tone[i]) +
                        DemoSecondToneAmplitude * CosineQ56(second_tone[i]) +
                        DemoSweepAmplitude * CosineQ56(sweep[i]);
          }
          out[i] = SampleFromSteps(RoundQ56(levels[i]));
        }
        return;
      default:
        return;
    }
  }

  // The demonstration's samples where both tones repeat soon: their exact cosines from their
  // cycles, the sweep's through the fast cosine (and the exact one near a rounding edge).
  void NextDemoOfCycles(uint8_t* out, size_t count) {
    GeneratorState& s = state_;
    Phase* sweep = sweep_;
    int64_t tones[Block];
    TwoCycles(s.tone_cycle, DemoToneAmplitude, s.second_tone_cycle, DemoSecondToneAmplitude, tones,
              count);
    int64_t levels[Block];
    std::copy_n(tones, count, levels);
    NextPhases(s.sweep, sweep, count);
    AddFastWaves(DemoSweepAmplitude, sweep, count, levels);
    for (size_t i = 0; i < count; ++i) {
      int64_t level = levels[i];
      if (!FastLevelRounds(level, DemoSweepAmplitude)) {
        level = tones[i] + DemoSweepAmplitude * CosineQ56(sweep[i]);
      }
      out[i] = SampleFromSteps(RoundQ56(level));
    }
  }

  // out[i] = a_amplitude * (a's next exact cosine) + b_amplitude * (b's), for i < count: the
  // stretches where neither cycle starts again, each without a look at where the cycles end.
  static void TwoCycles(ToneCycle& a, int64_t a_amplitude, ToneCycle& b, int64_t b_amplitude,
                        int64_t* out, size_t count) {
    for (size_t done = 0; done < count;) {
      const size_t run = std::min({count - done, a.length - a.at, b.length - b.at});
      const int64_t* a_cosine = a.cosine + a.at;
      const int64_t* b_cosine = b.cosine + b.at;
      for (size_t i = 0; i < run; ++i) {
        out[done + i] = a_amplitude * a_cosine[i] + b_amplitude * b_cosine[i];
      }
      done += run;
      a.at = a.at + run == a.length ? 0 : a.at + run;
      b.at = b.at + run == b.length ? 0 : b.at + run;
    }
  }

  Phases PhasesAt(const ExactTime& t) const {
    const GeneratorState& s = state_;
    Phases p;
    switch (s.parsed.kind) {
      case SignalKind::Sine:
      case SignalKind::Square:
        p.tone = TonePhase(s.frequency, t);
        break;
      case SignalKind::Sweep:
        p.sweep = SweepPhase(s.frequency, s.end_frequency, s.sweep_seconds, t);
        break;
      case SignalKind::Demo: {
        const DemoNumbers& demo = Demo();
        p.tone = TonePhase(demo.tone, t);
        p.second_tone = TonePhase(demo.second_tone, t);
        p.sweep = SweepPhase(demo.sweep_start, demo.sweep_end, demo.sweep_seconds, t);
        break;
      }
      default:
        break;
    }
    return p;
  }

  GeneratorState state_;
  // A block's phases, a row for each wave: kept here, so that a block writes them without
  // setting them first.
  Phase tone_[Block];
  Phase second_tone_[Block];
  Phase sweep_[Block];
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
  // A float times 127 is exact in a double; nearbyint rounds half to even.
  const double steps = std::clamp(static_cast<double>(level) * MaxSignalAmplitude,
                                  -double{MaxSignalAmplitude}, double{MaxSignalAmplitude});
  return SampleFromSteps(static_cast<int64_t>(std::nearbyint(steps)));
}

std::span<const SignalWord> SignalWords() {
  return Words;
}

// The raw formats' words (the parser's, and the decoder's in sound_sndfile.cpp).
std::optional<RawFormat> RawFormatNamed(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, RawFormat>, 7> Words{{
      {"u8", RawFormat::U8},
      {"s8", RawFormat::S8},
      {"s16", RawFormat::S16},
      {"s24", RawFormat::S24},
      {"s32", RawFormat::S32},
      {"f32", RawFormat::F32},
      {"f64", RawFormat::F64},
  }};
  for (const auto& [name, format] : Words) {
    if (word == name) return format;
  }
  return std::nullopt;
}

std::optional<ParsedSignal> ParseSignal(std::string_view text, std::string& error) {
  std::string message;
  Parser parser(text, message);
  ParsedSignal parsed;
  std::optional<ParsedSignal> result = ParseInto(parser, parsed);
  if (!result) error = message;
  return result;
}

uint64_t SignalSource::Skip(uint64_t count) {
  uint8_t dropped[4096];
  uint64_t passed = 0;
  while (passed < count) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(count - passed, sizeof dropped));
    const size_t got = Take(dropped, want);
    passed += got;
    if (got < want) break;
  }
  return passed;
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
      return MakeFileSource(parsed, rate, loop, error);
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
std::string HertzText(double hz) {
  char text[48];
  const double whole = std::nearbyint(hz);
  if (std::fabs(hz - whole) < 0.05) {
    std::snprintf(text, sizeof text, "%.0f", whole);
  } else {
    std::snprintf(text, sizeof text, "%.1f", hz);
  }
  return text;
}

// Where a frequency shows after sampling at `rate`: its distance to the nearest multiple.
double AliasOf(double hz, double rate) {
  return std::fabs(hz - rate * std::nearbyint(hz / rate));
}

}  // namespace

std::string AliasNote(const ParsedSignal& parsed, double rate) {
  const double half = rate / 2.0;
  const double f1 = parsed.frequency_hz;
  const double f2 = parsed.end_frequency_hz;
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
