// file:PATH — a sound file, decoded by libsndfile and resampled by libsamplerate, whole, when
// the source is made. Only the first channel is kept. The band-limited sinc converter filters
// out what lies above half the target rate before it decimates, so a 4 kHz tone in the file
// does not fold down to 1550 Hz at 5550 samples per second.
#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "signal/signal_internal.h"

namespace signals {
namespace {

// The converter: the medium sinc keeps 90 % of the band and rejects aliases by about 97 dB;
// it takes about 0.8 s per minute of 44.1 kHz sound (the best sinc takes four times as long).
constexpr int FileConverter = SRC_SINC_MEDIUM_QUALITY;
// Frames read from the file and converted at a time.
constexpr size_t FileChunkFrames = 4096;
// Output room per converter call, in samples at the target rate.
constexpr size_t FileOutputChunk = 4096;

std::string SoundFileError(const char* what, const std::string& path, SNDFILE* file) {
  return std::string("file: ") + what + " '" + path + "': " + sf_strerror(file);
}

// Owns an open sound file.
struct SoundFile {
  SNDFILE* handle = nullptr;
  SF_INFO info{};
  ~SoundFile() {
    if (handle != nullptr) sf_close(handle);
  }
};

// Owns a converter.
struct Converter {
  SRC_STATE* state = nullptr;
  ~Converter() {
    if (state != nullptr) src_delete(state);
  }
};

// Opens the sound file at `path`, which must be a regular file: it is opened without waiting
// (a FIFO would hold the open until someone writes to it, and its bytes could not be read
// twice) and refused unless it is one.
bool OpenSound(const std::string& path, SoundFile& file, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "file: cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    error = "file: cannot open '" + path + "': not a regular file";
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The library closes the descriptor with the file, also when it cannot read it.
  file.handle = sf_open_fd(fd, SFM_READ, &file.info, SF_TRUE);
  if (file.handle == nullptr) {
    error = SoundFileError("cannot open", path, nullptr);
    return false;
  }
  return true;
}

bool LoadSound(const std::string& path, double rate, std::vector<uint8_t>& samples,
               std::string& error) {
  SoundFile file;
  if (!OpenSound(path, file, error)) return false;
  const SF_INFO& info = file.info;
  if (info.channels < 1 || info.samplerate < 1) {
    error = "file: '" + path + "' has no channels or no sampling rate";
    return false;
  }
  const double ratio = rate / info.samplerate;
  if (src_is_valid_ratio(ratio) == 0) {
    error = "file: cannot resample '" + path + "' from " + std::to_string(info.samplerate) +
            " Hz to " + std::to_string(rate) + " samples per second";
    return false;
  }

  Converter converter;
  int src_error = 0;
  converter.state = src_new(FileConverter, 1, &src_error);
  if (converter.state == nullptr) {
    error = std::string("file: cannot resample: ") + src_strerror(src_error);
    return false;
  }

  const auto channels = static_cast<size_t>(info.channels);
  std::vector<float> frames(FileChunkFrames * channels);
  std::vector<float> first(FileChunkFrames);
  std::vector<float> out(FileOutputChunk);
  if (info.frames > 0) {
    const long double expected = static_cast<long double>(info.frames) * ratio + 16.0L;
    if (expected < static_cast<long double>(MaxFileSamples)) {
      samples.reserve(static_cast<size_t>(expected));
    }
  }

  size_t in_pos = 0;
  size_t in_avail = 0;
  bool end_of_input = false;
  while (true) {
    if (in_avail == 0 && !end_of_input) {
      const sf_count_t got =
          sf_readf_float(file.handle, frames.data(), static_cast<sf_count_t>(FileChunkFrames));
      if (got <= 0) {
        if (sf_error(file.handle) != SF_ERR_NO_ERROR) {
          error = SoundFileError("cannot read", path, file.handle);
          return false;
        }
        end_of_input = true;
      } else {
        in_avail = static_cast<size_t>(got);
        for (size_t i = 0; i < in_avail; ++i) first[i] = frames[i * channels];
        in_pos = 0;
      }
    }
    SRC_DATA data{};
    data.data_in = first.data() + in_pos;
    data.input_frames = static_cast<long>(in_avail);
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.end_of_input = end_of_input ? 1 : 0;
    data.src_ratio = ratio;
    src_error = src_process(converter.state, &data);
    if (src_error != 0) {
      error = std::string("file: cannot resample '") + path + "': " + src_strerror(src_error);
      return false;
    }
    in_pos += static_cast<size_t>(data.input_frames_used);
    in_avail -= static_cast<size_t>(data.input_frames_used);
    const auto generated = static_cast<size_t>(data.output_frames_gen);
    if (samples.size() + generated > MaxFileSamples) {
      error = "file: '" + path + "' is too long (more than " +
              std::to_string(static_cast<long>(static_cast<double>(MaxFileSamples) / rate)) +
              " seconds)";
      return false;
    }
    for (size_t i = 0; i < generated; ++i) samples.push_back(SampleFromLevel(out[i]));
    if (end_of_input && generated == 0) break;
  }
  samples.shrink_to_fit();
  return true;
}

// The state of a file source: the whole sound at the target rate, and how far Next() has come.
struct FileSourceState {
  std::vector<uint8_t> samples;
  double rate = 0.0;
  bool loop = false;
  uint64_t next_index = 0;
};

class FileSource final : public SignalSource {
 public:
  explicit FileSource(FileSourceState state) : state_(std::move(state)) {}

  uint8_t SampleAt(double t_seconds) override {
    const size_t size = state_.samples.size();
    if (!std::isfinite(t_seconds) || size == 0) return SignalZeroLine;
    long double index = nearbyintl(static_cast<long double>(t_seconds) * state_.rate);
    if (index < 0.0L) return SignalZeroLine;
    if (index >= static_cast<long double>(size)) {
      if (!state_.loop) return SignalZeroLine;
      index = fmodl(index, static_cast<long double>(size));
    }
    return state_.samples[static_cast<size_t>(index)];
  }

  void Next(uint8_t* out, size_t count) override {
    const uint64_t size = state_.samples.size();
    while (count > 0) {
      const uint64_t n = state_.next_index;
      if (size == 0 || (n >= size && !state_.loop)) {
        std::memset(out, SignalZeroLine, count);
        state_.next_index += count;
        return;
      }
      const uint64_t at = n % size;
      const size_t run = static_cast<size_t>(std::min<uint64_t>(count, size - at));
      std::memcpy(out, state_.samples.data() + at, run);
      out += run;
      count -= run;
      state_.next_index += run;
    }
  }

  double EndSeconds() const override {
    if (state_.loop) return std::numeric_limits<double>::infinity();
    return static_cast<double>(state_.samples.size()) / state_.rate;
  }

 private:
  FileSourceState state_;
};

}  // namespace

bool CheckSoundFile(const std::string& path, std::string& error) {
  SoundFile file;
  return OpenSound(path, file, error);
}

std::unique_ptr<SignalSource> MakeFileSource(const std::string& path, double rate, bool loop,
                                             std::string& error) {
  FileSourceState state;
  state.rate = rate;
  state.loop = loop;
  if (!LoadSound(path, rate, state.samples, error)) return nullptr;
  return std::make_unique<FileSource>(std::move(state));
}

}  // namespace signals
