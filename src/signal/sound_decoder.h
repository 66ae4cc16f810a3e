// Decoders of sound files and streams: each gives the first channel of its input as float
// levels (full scale -1..1) in blocks, at the input's own rate. libsndfile reads WAV, FLAC,
// Ogg (Vorbis, Opus), MP3, AIFF, AU and raw samples of a stated format; FFmpeg's libraries,
// when the build has them, read what libsndfile cannot (MP4/M4A with AAC, Matroska and WebM
// soundtracks, WMA and others).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "signal/sound_input.h"

namespace signals {

class SoundDecoder {
 public:
  virtual ~SoundDecoder() = default;
  // Frames a second of the input.
  virtual double Rate() const = 0;
  // The input's length in frames, when it is known before its end (a regular file).
  virtual std::optional<uint64_t> Frames() const = 0;
  // Up to `most` frames of the first channel into `out`; 0 at the end, and also when decoding
  // fails (`error` then says why, in words that follow "cannot read NAME: ").
  virtual size_t Read(float* out, size_t most, std::string& error) = 0;
  // Goes back to the first frame; false with `error` set when the input cannot.
  virtual bool Rewind(std::string& error) = 0;
  // Goes to frame `frame` when the input can land there exactly (a regular file of
  // uncompressed samples or FLAC); false when it cannot, and nothing moved: the caller then
  // reads its way there.
  virtual bool SeekExact(uint64_t frame) {
    (void)frame;
    return false;
  }
};

// The frames that the file sources of this process have taken from their decoders, for the
// tests (a seek reads what it skips only where the decoder cannot land exactly).
uint64_t FramesDecoded();

// The sample formats of raw input (little-endian, one channel).
enum class RawFormat { U8, S8, S16, S24, S32, F32, F64 };
// "u8", "s8", "s16", "s24", "s32", "f32" or "f64".
std::optional<RawFormat> RawFormatNamed(std::string_view word);
inline constexpr const char* RawFormatWords = "u8, s8, s16, s24, s32, f32 or f64";

// libsndfile on `input`, which must outlive the decoder. nullptr with `error` set (the
// library's reason) when it cannot read it.
std::unique_ptr<SoundDecoder> OpenSndfileDecoder(SoundInput& input, std::string& error);
// Raw samples of `format` at `rate` frames a second, one channel.
std::unique_ptr<SoundDecoder> OpenRawDecoder(SoundInput& input, unsigned rate, RawFormat format,
                                             std::string& error);
// FFmpeg's libraries on `input`: its first audio stream. nullptr with `error` set when they
// cannot read it, or when the build has none (FfmpegBuilt()).
std::unique_ptr<SoundDecoder> OpenFfmpegDecoder(SoundInput& input, std::string& error);
bool FfmpegBuilt();

}  // namespace signals
