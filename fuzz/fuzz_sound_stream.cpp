// A sound stream on standard input (file:- and raw:RATE:FORMAT:-) on any bytes: whatever the
// decoders make of them, the source either says in one line why it cannot play them or plays
// them to the stream's end, after which its length is known and the samples are silence; a
// loop of a stream is refused.
//
// Input: one byte of choices, then the stream's bytes. Bit 0 asks for a loop; bit 1 reads the
// bytes as raw samples, of the format in bits 2-4 at the rate in bits 5-6.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "signal/signals.h"

namespace {

constexpr double Rate = 5550.0;
// The most samples taken from one stream (a header may claim a rate of 1 Hz).
constexpr size_t MostSamples = 200000;

const char* const RawFormats[] = {"u8", "s8", "s16", "s24", "s32", "f32", "f64", "s16"};
const char* const RawRates[] = {"8000", "44100", "5550", "1000"};

// Standard input becomes a pipe that holds `data` and then ends.
void FeedStandardInput(const uint8_t* data, size_t size) {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  // The inputs are shorter than a pipe's buffer (fuzz/run's -max_len), so one write fits.
  if (size > 0 && write(ends[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  close(ends[1]);
  if (dup2(ends[0], STDIN_FILENO) < 0) std::abort();
  close(ends[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 60000) return 0;
  const uint8_t choice = data[0];
  const bool loop = (choice & 1) != 0;
  const bool raw = (choice & 2) != 0;
  FeedStandardInput(data + 1, size - 1);
  const std::string text = raw ? std::string("raw:") + RawRates[(choice >> 5) & 3] + ":" +
                                     RawFormats[(choice >> 2) & 7] + ":-"
                               : "file:-";
  std::string error;
  std::optional<signals::ParsedSignal> parsed = signals::ParseSignal(text, error);
  if (!parsed) std::abort();  // standard input is a pipe: nothing to refuse before reading
  std::unique_ptr<signals::SignalSource> source = signals::MakeSource(*parsed, Rate, loop, error);
  if (!source) {
    if (error.empty() || error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  if (loop) std::abort();  // a stream cannot go back to its start
  if (!source->EndPending() || std::isfinite(source->EndSeconds())) std::abort();
  uint8_t samples[4096];
  size_t taken = 0;
  while (taken < MostSamples) {
    const size_t got = source->Take(samples, sizeof samples);
    for (size_t n = 0; n < got; ++n) {
      if (samples[n] == 0) std::abort();  // levels are clipped to 1..255
    }
    taken += got;
    if (got < sizeof samples) break;
  }
  if (taken < MostSamples) {
    // The stream has ended: its length is what was taken, and silence follows.
    if (source->EndPending()) std::abort();
    if (std::fabs(source->EndSeconds() * Rate - static_cast<double>(taken)) > 0.5) std::abort();
    if (source->Take(samples, 1) != 0) std::abort();
    source->Next(samples, 16);
    for (size_t n = 0; n < 16; ++n) {
      if (samples[n] != 128) std::abort();
    }
  }
  source->SampleAt(-1.0);
  source->SampleAt(std::nan(""));
  return 0;
}
