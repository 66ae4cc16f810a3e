// file:PATH in the web page: the browser has decoded the sound and resampled it to the host's
// rate already (the page cannot reach a sound library), and the page has put its first channel
// into the page's file system at PATH as 32-bit little-endian floats, -1..1. Here the levels
// become samples as a sound file's do, and the source plays them once (or looped).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "signal/signal_internal.h"

namespace signals {
namespace {

constexpr size_t LevelBytes = sizeof(float);
// The page holds a sound whole, at the host's rate: at most this many samples (128 MiB, over
// six hours).
constexpr uint64_t MaxFileSamples = uint64_t{1} << 27;

bool ReadLevels(const std::string& path, std::vector<float>& levels, std::string& error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = "file: cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "file: cannot open '" + path + "': not a regular file";
    return false;
  }
  const auto count = static_cast<uint64_t>(info.st_size) / LevelBytes;
  if (count > MaxFileSamples) {
    error = "file: '" + path + "' is too long";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "file: cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  levels.resize(static_cast<size_t>(count));
  const size_t got = std::fread(levels.data(), LevelBytes, levels.size(), file);
  std::fclose(file);
  if (got != levels.size()) {
    error = "file: cannot read '" + path + "'";
    return false;
  }
  return true;
}

// The whole sound at the host's rate, and how far Next() has come.
struct DecodedSoundState {
  std::vector<uint8_t> samples;
  double rate = 0.0;
  bool loop = false;
  uint64_t next_index = 0;
};

class DecodedSound final : public SignalSource {
 public:
  explicit DecodedSound(DecodedSoundState state) : state_(std::move(state)) {}

  uint8_t SampleAt(double t_seconds) override {
    const uint64_t size = state_.samples.size();
    if (!std::isfinite(t_seconds) || t_seconds < 0 || size == 0) return SignalZeroLine;
    auto index = static_cast<uint64_t>(std::nearbyint(t_seconds * state_.rate));
    if (index >= size) {
      if (!state_.loop) return SignalZeroLine;
      index %= size;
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
      const auto run = static_cast<size_t>(std::min<uint64_t>(count, size - at));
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
  DecodedSoundState state_;
};

}  // namespace

void SetStreamWaitCheck(bool (*)()) {
  // The page's sounds are whole files that the browser decoded: nothing waits for a stream.
}

bool CheckSoundFile(const ParsedSignal& parsed, std::string& error) {
  const std::string& path = parsed.path;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = "file: cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

std::unique_ptr<SignalSource> MakeFileSource(const ParsedSignal& parsed, double rate, bool loop,
                                             std::string& error) {
  const std::string& path = parsed.path;
  std::vector<float> levels;
  if (!ReadLevels(path, levels, error)) return nullptr;
  DecodedSoundState state;
  state.rate = rate;
  state.loop = loop;
  state.samples.reserve(levels.size());
  for (float level : levels) state.samples.push_back(SampleFromLevel(level));
  return std::make_unique<DecodedSound>(std::move(state));
}

}  // namespace signals
