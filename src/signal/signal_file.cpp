// file:PATH and raw:RATE[:FORMAT]:PATH — a sound decoded and resampled as a stream: blocks
// come from the decoder (sound_decoder.h), are cleaned (a level that is not a number or is
// infinite counts as 0, one beyond full scale as full scale), go through libsoxr's streaming
// resampler and become 8-bit samples in a bounded ring, as Next() and SampleAt() ask for them.
// Nothing grows with the sound's length: start-up reads one block, memory is the blocks and
// the ring.
//
// The resampler is libsoxr's high quality (20-bit) linear-phase filter: flat to 91.3 % of half
// the target rate (2534 Hz at 5550 samples per second), stopping from half the rate (2775 Hz)
// on by at least 120 dB, so that a 4 kHz tone in the file does not fold down to 1550 Hz. It
// computes in double precision: its inner loops use each machine's vector unit, so its last
// bits differ between machines, and in single precision such a difference moved an 8-bit
// sample across a rounding step now and then (arm64 against x86-64); in double precision the
// differences lie some 40 bits below a step, and the 8-bit samples, which the programs see and
// the tests pin, are the same on every machine.
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "signal/signal_internal.h"
#include "signal/sound_decoder.h"

namespace signals {
namespace {

// Frames taken from the decoder at a time.
constexpr size_t InputBlockFrames = 4096;
// Samples at the target rate made per resampler call at most.
constexpr size_t OutputBlockSamples = 4096;
// The samples kept behind the newest one, for SampleAt's look back (a power of two).
constexpr size_t HistorySamples = size_t{1} << 16;

// A level as the resampler takes it: not a number and infinities as 0, clipped to full scale.
double CleanLevel(float level) {
  if (!std::isfinite(level)) return 0.0;
  return std::clamp(static_cast<double>(level), -1.0, 1.0);
}

// A resampled level as an 8-bit sample: 128 + round(127 x), half to even, clipped to 1..255.
uint8_t SampleFromResampled(double level) {
  if (!std::isfinite(level)) return SignalZeroLine;
  const double steps = std::clamp(level * MaxSignalAmplitude, -double{MaxSignalAmplitude},
                                  double{MaxSignalAmplitude});
  return static_cast<uint8_t>(SignalZeroLine + std::lrint(steps));
}

struct Resampler {
  soxr_t handle = nullptr;
  ~Resampler() {
    if (handle != nullptr) soxr_delete(handle);
  }
};

bool MakeResampler(double in_rate, double out_rate, Resampler& resampler, std::string& error) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t quality =
      soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE | SOXR_DOUBLE_PRECISION);
  // One thread: the resampler runs in the caller's.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t failure = nullptr;
  resampler.handle = soxr_create(in_rate, out_rate, 1, &failure, &io, &quality, &runtime);
  if (resampler.handle == nullptr || failure != nullptr) {
    error = std::string("cannot resample from ") + std::to_string(static_cast<long>(in_rate)) +
            " Hz: " + (failure != nullptr ? failure : "no resampler");
    return false;
  }
  return true;
}

// The state of a file source: the input, its decoder and resampler, the ring of the newest
// samples, and how far the sound and Next() have come.
struct FileSourceState {
  SoundInput input;
  std::unique_ptr<SoundDecoder> decoder;
  Resampler resampler;
  double rate = 0.0;
  bool loop = false;
  std::optional<uint64_t> length;  // samples of the sound at the rate, once known
  bool length_known = false;       // known in advance (a regular file that says its length)
  std::vector<float> decoded = std::vector<float>(InputBlockFrames);
  std::vector<double> in = std::vector<double>(InputBlockFrames);
  std::vector<double> out = std::vector<double>(OutputBlockSamples);
  size_t in_used = 0;  // of the block in `in`
  size_t in_held = 0;
  bool input_ended = false;
  bool ended = false;        // every sample of the sound has been made
  bool interrupted = false;  // the wait check ended a wait: the sound holds still from here
  std::vector<uint8_t> history = std::vector<uint8_t>(HistorySamples);
  uint64_t made = 0;  // samples of the sound made since its start (or the last rewind)
  uint64_t next = 0;  // Next()'s sample, counted across loops
  uint8_t last = SignalZeroLine;
};

void Keep(FileSourceState& s, uint8_t sample) {
  s.history[static_cast<size_t>(s.made & (HistorySamples - 1))] = sample;
  s.last = sample;
  ++s.made;
}

// Makes at least one more sample of the sound, or finds its end; false when nothing more will
// come (the end, a failure, an ended wait).
bool MakeMore(FileSourceState& s) {
  if (s.ended || s.interrupted) return false;
  const uint64_t cap = s.length.value_or(std::numeric_limits<uint64_t>::max());
  while (true) {
    if (s.made >= cap) {
      s.ended = true;
      return false;
    }
    if (s.in_used == s.in_held && !s.input_ended) {
      std::string error;
      s.in_held = s.decoder->Read(s.decoded.data(), s.decoded.size(), error);
      s.in_used = 0;
      if (s.in_held == 0) {
        if (s.input.interrupted()) {
          s.interrupted = true;
          return false;
        }
        if (!error.empty()) {
          std::fprintf(stderr, "ombravel: file: cannot read %s: %s; the sound ends there\n",
                       s.input.name().c_str(), error.c_str());
        }
        s.input_ended = true;
      }
      for (size_t i = 0; i < s.in_held; ++i) s.in[i] = CleanLevel(s.decoded[i]);
    }
    size_t used = 0;
    size_t made = 0;
    const double* in = s.input_ended ? nullptr : s.in.data() + s.in_used;
    soxr_process(s.resampler.handle, in, s.in_held - s.in_used, &used, s.out.data(), s.out.size(),
                 &made);
    s.in_used += used;
    const auto room = static_cast<size_t>(std::min<uint64_t>(made, cap - s.made));
    for (size_t i = 0; i < room; ++i) Keep(s, SampleFromResampled(s.out[i]));
    if (room > 0) return true;
    if (s.input_ended && made == 0) {
      // The resampler has given its last sample; a sound of known length is filled up to it.
      if (!s.length || s.made >= *s.length) {
        s.length = s.made;
        s.ended = true;
        return false;
      }
      Keep(s, SignalZeroLine);
      return true;
    }
  }
}

// Back to the sound's first sample, as when the source was made.
bool Restart(FileSourceState& s) {
  std::string error;
  if (!s.decoder->Rewind(error)) return false;
  soxr_clear(s.resampler.handle);
  s.in_used = s.in_held = 0;
  s.input_ended = false;
  s.ended = false;
  s.made = 0;
  return true;
}

// Sample `index` of the sound (from its start), or the zero line past its end.
uint8_t SoundSample(FileSourceState& s, uint64_t index) {
  if (index + HistorySamples < s.made && !Restart(s)) return SignalZeroLine;
  while (s.made <= index) {
    if (!MakeMore(s)) return s.interrupted ? s.last : SignalZeroLine;
  }
  return s.history[static_cast<size_t>(index & (HistorySamples - 1))];
}

class FileSource final : public SignalSource {
 public:
  explicit FileSource(std::unique_ptr<FileSourceState> state) : s_(std::move(state)) {}

  uint8_t SampleAt(double t_seconds) override {
    if (!std::isfinite(t_seconds)) return SignalZeroLine;
    const long double index = nearbyintl(static_cast<long double>(t_seconds) * s_->rate);
    if (index < 0.0L || index >= 1.8e19L) return SignalZeroLine;
    return At(static_cast<uint64_t>(index));
  }

  void Next(uint8_t* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) out[i] = At(s_->next++);
  }

  size_t Take(uint8_t* out, size_t count) override {
    FileSourceState& s = *s_;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t sample = At(s.next);
      if (!s.loop && s.ended && s.length && s.next >= *s.length) return i;
      out[i] = sample;
      ++s.next;
    }
    return count;
  }

  double EndSeconds() const override {
    if (s_->loop || !(s_->length_known || s_->ended)) {
      return std::numeric_limits<double>::infinity();
    }
    return static_cast<double>(*s_->length) / s_->rate;
  }

  bool EndPending() const override { return !s_->loop && !s_->length_known && !s_->ended; }

 private:
  uint8_t At(uint64_t index) {
    FileSourceState& s = *s_;
    if (s.loop && s.length) {
      if (*s.length == 0) return SignalZeroLine;
      return SoundSample(s, index % *s.length);
    }
    if (s.ended && s.length && index >= *s.length) return SignalZeroLine;
    return SoundSample(s, index);
  }

  std::unique_ptr<FileSourceState> s_;
};

// What a sound that libsndfile cannot read seems to be, from its first bytes; empty when its
// bytes say nothing known.
std::string ContainerName(SoundInput& input) {
  uint8_t head[16] = {};
  if (!input.Seek(0) || input.Read(head, sizeof head) < 12) return "";
  const auto at = [&](size_t offset, const char* text) {
    return std::memcmp(head + offset, text, std::strlen(text)) == 0;
  };
  if (at(4, "ftyp")) return "MP4/M4A (AAC, ALAC)";
  if (head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3) {
    return "Matroska/WebM";
  }
  if (head[0] == 0x30 && head[1] == 0x26 && head[2] == 0xB2 && head[3] == 0x75) return "WMA/ASF";
  if (head[0] == 0xFF && (head[1] & 0xF6) == 0xF0) return "AAC (ADTS)";
  if (at(0, "RIFF") && at(8, "AVI ")) return "AVI";
  return "";
}

// After libsndfile: FFmpeg's libraries, from the input's first byte again; in a build without
// them, a line that names the format and how to convert it.
std::unique_ptr<SoundDecoder> OpenFfmpegFallback(SoundInput& input, std::string& error) {
  if (FfmpegBuilt()) {
    if (!input.Seek(0)) return nullptr;
    std::string reason;
    std::unique_ptr<SoundDecoder> decoder = OpenFfmpegDecoder(input, reason);
    if (decoder == nullptr && !input.interrupted()) {
      error = "neither libsndfile (" + error + ") nor FFmpeg (" + reason + ") reads it";
    }
    return decoder;
  }
  const std::string format = ContainerName(input);
  if (!format.empty()) {
    error = "it is " + format +
            ", which this build cannot decode (built without FFmpeg); convert it first, "
            "e.g. ffmpeg -i IN -vn OUT.wav";
  }
  return nullptr;
}

// The decoder for `input`: libsndfile, then FFmpeg's libraries (which start again from the
// input's first byte).
std::unique_ptr<SoundDecoder> OpenDecoder(SoundInput& input, const ParsedSignal& parsed,
                                          std::string& error) {
  if (parsed.raw_rate > 0) {
    const std::optional<RawFormat> format = RawFormatNamed(parsed.raw_format);
    if (!format) {
      error = "unknown raw format '" + parsed.raw_format + "' (" + RawFormatWords + ")";
      return nullptr;
    }
    return OpenRawDecoder(input, parsed.raw_rate, *format, error);
  }
  std::unique_ptr<SoundDecoder> decoder = OpenSndfileDecoder(input, error);
  if (decoder != nullptr || input.interrupted()) return decoder;
  return OpenFfmpegFallback(input, error);
}

}  // namespace

bool CheckSoundFile(const ParsedSignal& parsed, std::string& error) {
  SoundInput input;
  if (!input.Open(parsed.path, error)) return false;
  // A stream's bytes can be read once only: the source reads them.
  if (input.stream()) return true;
  std::string reason;
  if (OpenDecoder(input, parsed, reason) == nullptr) {
    error = "file: cannot open " + input.name() + ": " + reason;
    return false;
  }
  return true;
}

std::unique_ptr<SignalSource> MakeFileSource(const ParsedSignal& parsed, double rate, bool loop,
                                             std::string& error) {
  auto state = std::make_unique<FileSourceState>();
  FileSourceState& s = *state;
  s.rate = rate;
  s.loop = loop;
  if (!s.input.Open(parsed.path, error)) return nullptr;
  if (loop && s.input.stream()) {
    error = "file: " + s.input.name() +
            " is a stream, which cannot go back to its start: --loop needs a regular file";
    return nullptr;
  }
  std::string reason;
  s.decoder = OpenDecoder(s.input, parsed, reason);
  if (s.decoder == nullptr) {
    error = s.input.interrupted() ? "file: the wait for " + s.input.name() + " was ended"
                                  : "file: cannot open " + s.input.name() + ": " + reason;
    return nullptr;
  }
  if (!MakeResampler(s.decoder->Rate(), rate, s.resampler, reason)) {
    error = "file: " + s.input.name() + ": " + reason;
    return nullptr;
  }
  if (const std::optional<uint64_t> frames = s.decoder->Frames()) {
    s.length = static_cast<uint64_t>(
        floorl(static_cast<long double>(*frames) * rate / s.decoder->Rate() + 0.5L));
    s.length_known = true;
  }
  return std::make_unique<FileSource>(std::move(state));
}

}  // namespace signals
