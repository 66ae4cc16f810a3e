// Signal sources of the stand-in host and of the simulated board.
//
// A SIGNAL text (the value of `ombravel --source` and of OMBRAVEL_BOARD=sim:) names where the
// samples come from. Samples are unsigned 8-bit, 128 the zero line; AMP is in sample steps
// (1-127, default 100); frequencies are in hertz and may have decimals.
//
//   sine:FREQ[:AMP]            128 + round(AMP cos(2 pi FREQ t))
//   square:FREQ[:AMP]          128 + AMP where cos(2 pi FREQ t) >= 0, else 128 - AMP
//   sweep:F1:F2:SECONDS[:AMP]  a sine whose frequency glides linearly from F1 to F2 in SECONDS,
//                              then starts again at F1 with its phase running on
//   noise[:AMP]                white noise, uniform over 128 - AMP .. 128 + AMP, always the
//                              same samples (fixed seed)
//   const:VALUE                every sample VALUE (0-255)
//   silence                    every sample 128
//   file:PATH                  a sound file (WAV, FLAC, Ogg, MP3, ... through libsndfile; M4A,
//                              AAC, MP4, MKV, WebM, WMA through FFmpeg's libraries when built
//                              with them), first channel, decoded and resampled to the rate as a
//                              stream, played once and then silence (or looped); -1..1 maps to
//                              128 -/+ 127, clipped; NaN and infinities count as 0. PATH "-" is
//                              standard input; a pipe or FIFO is read as its data comes, and
//                              its end is the sound's end
//   raw:RATE[:FORMAT]:PATH     headerless samples, one channel, RATE frames a second, FORMAT
//                              u8, s8, s16 (default), s24, s32, f32 or f64, little-endian;
//                              PATH as for file:
//   capture[:DEVICE]           live audio input (SDL2 audio capture), resampled to the rate
//   demo                       440 Hz (amplitude 55) + 1250 Hz (25) + a sweep 200 -> 2600 Hz
//                              over 8 s (40), repeating
//
// round() is half to even. Every generator except capture is a pure function of time, so the
// same run gives the same samples.
//
// Typical use (the host filling its rings at 5550 samples per second):
//   std::string error;
//   auto parsed = signals::ParseSignal(text, error);
//   auto source = parsed ? signals::MakeSource(*parsed, 5550.0, loop, error) : nullptr;
//   if (!source) { report error; }
//   source->Next(chunk, chunk_size);   // again and again, in real time
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace signals {

// The zero line of an unsigned 8-bit sample.
constexpr uint8_t SignalZeroLine = 128;
// The amplitude in sample steps when a SIGNAL text gives none.
constexpr uint8_t DefaultSignalAmplitude = 100;
// The largest amplitude in sample steps (128 + 127 = 255, 128 - 127 = 1).
constexpr uint8_t MaxSignalAmplitude = 127;
// The largest frequency in hertz that a SIGNAL text may name (far above every sampling rate
// here; the bound keeps the phase arithmetic meaningful).
constexpr float MaxSignalFrequencyHz = 1000000.0f;
// The longest sweep period in seconds that a SIGNAL text may name.
constexpr float MaxSweepSeconds = 1000000.0f;

// The signal words, in the order the help lists them: the one table from which the host's help
// and the parser's messages are made, and against which a test checks the manual page, the
// shell completion and the README.
struct SignalWord {
  std::string_view word;      // "sine"
  std::string_view synopsis;  // "sine:FREQ[:AMP]"
  std::string_view summary;   // what it gives, in a few words
  bool live;                  // live input, which a render cannot take
};
std::span<const SignalWord> SignalWords();

enum class SignalKind { Sine, Square, Sweep, Noise, Const, Silence, File, Capture, Demo };

// The parsed form of a SIGNAL text. Members that a kind does not use keep their initial values.
struct ParsedSignal {
  SignalKind kind = SignalKind::Silence;
  float frequency_hz = 0.0f;                   // sine, square; the sweep's start frequency F1
  float end_frequency_hz = 0.0f;               // the sweep's end frequency F2
  float sweep_seconds = 0.0f;                  // the sweep's period
  uint8_t amplitude = DefaultSignalAmplitude;  // sine, square, sweep, noise: 1-127
  uint8_t value = SignalZeroLine;              // const
  std::string path;                            // file, raw ("-": standard input)
  unsigned raw_rate = 0;                       // raw: frames a second (0: not raw)
  std::string raw_format;                      // raw: the sample format word
  std::string device;                          // capture; empty: the default input device
};

// Parses a SIGNAL text. On failure returns std::nullopt and sets `error` to one line, e.g.
// "unknown signal 'xyz' (...)", "sine: frequency must be a number of hertz above 0 and at most
// 1000000, written as digits with at most one point (such as 2.5), not 'abc'",
// "file: cannot open 'a.wav': <reason>". For file:PATH the whole rest of the text is the path
// (colons included), and the file is opened once to check that it is readable audio; for
// capture:DEVICE the rest of the text is the device name. `error` is left alone on success.
std::optional<ParsedSignal> ParseSignal(std::string_view text, std::string& error);

// For a sine, square or sweep whose frequency lies above half of `rate` (samples per second):
// one line saying that it will show as its alias, e.g. "sine: 4000 Hz lies above half the
// sampling rate (2775 Hz) and will show as its alias, 1550 Hz". Empty for every other signal.
std::string AliasNote(const ParsedSignal& parsed, double rate);

// One source of samples for one run. Not thread-safe: one caller.
class SignalSource {
 public:
  virtual ~SignalSource() = default;
  // The sample at time t_seconds (t >= 0, non-decreasing in practice), for the simulated board.
  // Generators: a pure function of t. file: sample round(t * rate) of the resampled sound
  // (128 outside it unless looped). capture: the captured sound at the rate, read at t's
  // position a short, bounded delay behind the newest sample (so that reads 1 / rate apart
  // get the samples one after the other).
  virtual uint8_t SampleAt(double t_seconds) = 0;
  // Writes the next `count` samples to out[0..count-1], sample n (counted from 0 across calls)
  // being the one at t = n / rate; for the generators the same as SampleAt(n / rate).
  // capture: the captured samples in order, held at the last one while the input lags.
  virtual void Next(uint8_t* out, size_t count) = 0;
  // As Next(), but stopping at the source's end: returns how many samples it gave, fewer than
  // `count` only when the source ended (a stream's end is found so).
  virtual size_t Take(uint8_t* out, size_t count) {
    Next(out, count);
    return count;
  }
  // Moves on by `count` samples without giving them, as Take() into nowhere would: returns how
  // many it passed, fewer only when the source ended. A sound file goes there by a seek (its
  // cost does not grow with `count`); the generators make the samples and drop them.
  virtual uint64_t Skip(uint64_t count);
  // When the source ends, in seconds from its start: the length of a file that is not looped
  // (after it the samples are silence); infinity for every source that never ends, and for a
  // stream whose end has not come yet.
  virtual double EndSeconds() const { return std::numeric_limits<double>::infinity(); }
  // Whether the source will end at a moment not known yet (a stream, a file of unknown length,
  // not looped): EndSeconds() turns finite once Next() or SampleAt() has reached the end.
  virtual bool EndPending() const { return false; }
};

// A check that every wait for a stream's data asks about every 20 ms and after each signal:
// when it returns true the wait ends, and the source holds its last sample from there on (the
// program is about to act on a Ctrl-C or a stop). Set by the program; none by default. Any
// thread may wait; the check must be safe to call from each.
void SetStreamWaitCheck(bool (*check)());

// The audio capture devices' names, in the order of their numbers (capture:N); nullopt with
// `error` set to one line when the audio system cannot be asked.
std::optional<std::vector<std::string>> CaptureDevices(std::string& error);

// Makes the source for `parsed`. `rate` is the sampling rate of Next() in samples per second
// (it also sets the resampling of file and capture and the sample index of noise); `loop`
// repeats a file instead of ending in silence (other kinds ignore it; a stream cannot be
// looped). All memory is taken here: file opens the sound and its decoder (for a stream,
// waiting for its first bytes) and decodes and resamples it block by block later, in a
// bounded buffer; capture opens the device and starts
// it (capture:N is the device numbered N by CaptureDevices, capture:NAME the one so named; one
// that is not there is an error that names those that are). Next() and SampleAt() allocate
// nothing. On failure returns nullptr and sets `error` to one line ("file: cannot open
// 'a.wav': ...", "capture: no audio input device: ...").
std::unique_ptr<SignalSource> MakeSource(const ParsedSignal& parsed, double rate, bool loop,
                                         std::string& error);

}  // namespace signals
