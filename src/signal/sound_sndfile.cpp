// The libsndfile decoder, reading through the library's virtual I/O from a SoundInput, so
// that a stream is read as it comes and its waits can be ended.
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

#include "signal/sound_decoder.h"

namespace signals {
namespace {

// Frames read from the library at a time (all channels).
constexpr size_t SndfileBlockFrames = 4096;

sf_count_t InputLength(void* user) {
  return static_cast<SoundInput*>(user)->Length();
}

// Any whence but SEEK_CUR and SEEK_END counts the offset from the start. At position 100, an
// offset of -40 with SEEK_CUR asks for 60. A stream refuses SEEK_END with offset 0, since that
// target lies far past its head, and the library gets -1.
sf_count_t InputSeek(sf_count_t offset, int whence, void* user) {
  auto* input = static_cast<SoundInput*>(user);
  int64_t target = offset;
  if (whence == SEEK_CUR) target = input->Tell() + offset;
  if (whence == SEEK_END) target = input->Length() + offset;
  if (!input->Seek(target)) return -1;
  return input->Tell();
}

sf_count_t InputRead(void* into, sf_count_t count, void* user) {
  // A negative count cast to size_t would become a huge size, so it stops here.
  if (count <= 0) return 0;
  return static_cast<sf_count_t>(
      static_cast<SoundInput*>(user)->Read(into, static_cast<size_t>(count)));
}

sf_count_t InputWrite(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t InputTell(void* user) {
  return static_cast<SoundInput*>(user)->Tell();
}

// The entries stand in the order of the fields of SF_VIRTUAL_IO. The user pointer each receives is
// the SoundInput that Open passes along.
SF_VIRTUAL_IO InputCalls{InputLength, InputSeek, InputRead, InputWrite, InputTell};

// Whether libsndfile's seek lands on the very frame asked for, so that reading on gives the
// frames that reading from the start would: samples stored one after the other (PCM, floats,
// mu-law, A-law) in the containers that hold them plainly, and FLAC, whose decoder seeks to a
// frame exactly. Compressed formats (Ogg, MP3, ADPCM) are read from the start instead.
bool LandsExactly(int format) {
  const int container = format & SF_FORMAT_TYPEMASK;
  if (container == SF_FORMAT_FLAC) return true;
  constexpr int Containers[] = {SF_FORMAT_WAV,  SF_FORMAT_WAVEX, SF_FORMAT_W64, SF_FORMAT_RF64,
                                SF_FORMAT_AIFF, SF_FORMAT_AU,    SF_FORMAT_RAW, SF_FORMAT_CAF};
  constexpr int Encodings[] = {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16,
                               SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT,
                               SF_FORMAT_DOUBLE, SF_FORMAT_ULAW,   SF_FORMAT_ALAW};
  // Both parts must match: WAV with 16-bit PCM passes, WAV with ADPCM fails on its encoding. The
  // masks drop the byte order, which makes no difference here.
  const int encoding = format & SF_FORMAT_SUBMASK;
  return std::find(std::begin(Containers), std::end(Containers), container) !=
             std::end(Containers) &&
         std::find(std::begin(Encodings), std::end(Encodings), encoding) != std::end(Encodings);
}

// Owns the library's handle but only borrows the SoundInput, which must outlive it because the
// library reads through it.
class SndfileDecoder final : public SoundDecoder {
 public:
  SndfileDecoder(SoundInput& input, SNDFILE* file, const SF_INFO& info)
      : input_(input), file_(file), info_(info) {
    // The library writes whole frames, so stereo needs 4096 * 2 = 8192 floats.
    block_.resize(SndfileBlockFrames * static_cast<size_t>(info.channels));
  }
  ~SndfileDecoder() override { sf_close(file_); }

  double Rate() const override { return info_.samplerate; }

  std::optional<uint64_t> Frames() const override {
    // A stream's length is made up, so a frame count resting on it would mean nothing.
    if (input_.stream() || info_.frames < 0) return std::nullopt;
    return static_cast<uint64_t>(info_.frames);
  }

  // Gives the first channel only, and at most 4096 frames a call however large `most` is, so a
  // caller wanting more calls again. At a plain end it returns 0 and leaves `error` as it was.
  size_t Read(float* out, size_t most, std::string& error) override {
    const auto channels = static_cast<size_t>(info_.channels);
    const size_t want = std::min(most, SndfileBlockFrames);
    const sf_count_t got = sf_readf_float(file_, block_.data(), static_cast<sf_count_t>(want));
    if (got <= 0) {
      // After an ended wait the library's own error is passed over, since the stop was asked for.
      if (!input_.interrupted() && sf_error(file_) != SF_ERR_NO_ERROR) {
        error = sf_strerror(file_);
      } else if (!input_.failure().empty()) {
        error = input_.failure();
      }
      return 0;
    }
    const auto frames = static_cast<size_t>(got);
    // Samples are interleaved: in stereo, frame 3 of the first channel is block_[6].
    for (size_t i = 0; i < frames; ++i) out[i] = block_[i * channels];
    return frames;
  }

  bool Rewind(std::string& error) override {
    if (input_.stream() || sf_seek(file_, 0, SEEK_SET) != 0) {
      error = "it cannot seek back to its start";
      return false;
    }
    return true;
  }

  bool SeekExact(uint64_t frame) override {
    // The limit is checked before the cast below, which would turn a larger frame number negative.
    if (input_.stream() || !LandsExactly(info_.format) ||
        frame > static_cast<uint64_t>(std::numeric_limits<sf_count_t>::max())) {
      return false;
    }
    const auto target = static_cast<sf_count_t>(frame);
    return sf_seek(file_, target, SEEK_SET) == target;
  }

 private:
  SoundInput& input_;
  SNDFILE* file_;
  SF_INFO info_;
  std::vector<float> block_;
};

// `info` is a copy that the library fills in while opening. On success the handle passes to the
// decoder.
std::unique_ptr<SoundDecoder> Open(SoundInput& input, SF_INFO info, std::string& error) {
  SNDFILE* file = sf_open_virtual(&InputCalls, SFM_READ, &info, &input);
  if (file == nullptr) {
    // Without a handle, sf_strerror(nullptr) gives the reason the last open failed.
    error = input.interrupted() ? "the wait for its data was ended" : sf_strerror(nullptr);
    return nullptr;
  }
  // The decoder sizes its block by the channel count, so this must come before it is built; no
  // decoder owns the handle yet, hence the close.
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(file);
    error = "it has no channels or no sampling rate";
    return nullptr;
  }
  return std::make_unique<SndfileDecoder>(input, file, info);
}

}  // namespace

std::unique_ptr<SoundDecoder> OpenSndfileDecoder(SoundInput& input, std::string& error) {
  // A zeroed format lets the library find the format from the header.
  return Open(input, SF_INFO{}, error);
}

// Raw samples have no header, so rate, channel count and encoding must all be filled in before the
// open; the sound is taken as one channel.
std::unique_ptr<SoundDecoder> OpenRawDecoder(SoundInput& input, unsigned rate, RawFormat format,
                                             std::string& error) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  int subtype = SF_FORMAT_PCM_16;
  switch (format) {
    case RawFormat::U8:
      subtype = SF_FORMAT_PCM_U8;
      break;
    case RawFormat::S8:
      subtype = SF_FORMAT_PCM_S8;
      break;
    case RawFormat::S16:
      subtype = SF_FORMAT_PCM_16;
      break;
    case RawFormat::S24:
      subtype = SF_FORMAT_PCM_24;
      break;
    case RawFormat::S32:
      subtype = SF_FORMAT_PCM_32;
      break;
    case RawFormat::F32:
      subtype = SF_FORMAT_FLOAT;
      break;
    case RawFormat::F64:
      subtype = SF_FORMAT_DOUBLE;
      break;
  }
  // Container, encoding and byte order occupy separate bits; naming little-endian keeps the
  // reading the same on every host.
  info.format = SF_FORMAT_RAW | subtype | SF_ENDIAN_LITTLE;
  return Open(input, info, error);
}

}  // namespace signals
