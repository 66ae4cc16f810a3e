// The signal words with their samples: any text as a SIGNAL, and for every generator that it
// names, samples at a fuzzed rate through Next and SampleAt. The samples keep to the word's
// amplitude, Next gives what SampleAt gives at the sample instants, and SampleAt takes any
// time at all (negative, huge, not a number).
//
// Input: one byte choosing the rate, eight bytes of a time, then the SIGNAL text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "signal/signals.h"

namespace {

constexpr double Rates[] = {5550.0, 5549.68, 8000.0, 44100.0, 1.0, 0.25, 1000000.0, 333.333};
constexpr size_t SampleCount = 2048;

// How far from the zero line the word lets a sample go.
int Reach(const signals::ParsedSignal& s) {
  switch (s.kind) {
    case signals::SignalKind::Sine:
    case signals::SignalKind::Square:
    case signals::SignalKind::Sweep:
    case signals::SignalKind::Noise:
      return s.amplitude;
    case signals::SignalKind::Demo:
      return 120;
    default:
      return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const double rate = Rates[data[0] % (sizeof Rates / sizeof Rates[0])];
  double t = 0.0;
  std::memcpy(&t, data + 1, sizeof t);
  const std::string_view text(reinterpret_cast<const char*>(data + 9), size - 9);

  std::string error;
  std::optional<signals::ParsedSignal> parsed = signals::ParseSignal(text, error);
  if (!parsed) {
    // One line, unless the text itself brought a line end into the quote.
    if (error.empty() ||
        (error.find('\n') != std::string::npos && text.find('\n') == std::string::npos)) {
      std::abort();
    }
    return 0;
  }
  // Sound files and the audio input reach outside; they have fuzz targets and tests of their own.
  if (parsed->kind == signals::SignalKind::File || parsed->kind == signals::SignalKind::Capture) {
    return 0;
  }
  std::unique_ptr<signals::SignalSource> source = signals::MakeSource(*parsed, rate, false, error);
  if (!source) std::abort();
  std::unique_ptr<signals::SignalSource> twin = signals::MakeSource(*parsed, rate, false, error);
  uint8_t samples[SampleCount];
  source->Next(samples, 100);
  source->Next(samples + 100, SampleCount - 100);
  const int reach = Reach(*parsed);
  for (size_t n = 0; n < SampleCount; ++n) {
    if (parsed->kind == signals::SignalKind::Const) {
      if (samples[n] != parsed->value) std::abort();
    } else if (std::abs(static_cast<int>(samples[n]) - 128) > reach) {
      std::abort();
    }
    if (twin->SampleAt(static_cast<double>(n) / rate) != samples[n]) std::abort();
  }
  const uint8_t at_t = twin->SampleAt(t);
  if (parsed->kind != signals::SignalKind::Const &&
      std::abs(static_cast<int>(at_t) - 128) > reach) {
    std::abort();
  }
  return 0;
}
