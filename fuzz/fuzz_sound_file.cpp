// The audio file source on any bytes as a file: whatever the sound file library makes of them,
// the source either says in one line why it cannot play them or plays them: its samples, its
// end, and silence after the end.
//
// Input: one byte whose lowest bit asks for a loop, then the file's bytes.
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

char sound_folder[] = "/tmp/ombravel-fuzz-sound-XXXXXX";

void RemoveSoundFolder() {
  unlink((std::string(sound_folder) + "/sound").c_str());
  rmdir(sound_folder);
}

// The file that the inputs are written to, in a folder of its own that goes when the fuzzer
// ends.
const std::string& SoundPath() {
  static const std::string path = [] {
    if (mkdtemp(sound_folder) == nullptr) std::abort();
    std::atexit(RemoveSoundFolder);
    return std::string(sound_folder) + "/sound";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool loop = (data[0] & 1) != 0;
  const int fd = open(SoundPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) std::abort();
  close(fd);

  std::string error;
  std::optional<signals::ParsedSignal> parsed = signals::ParseSignal("file:" + SoundPath(), error);
  std::unique_ptr<signals::SignalSource> source =
      parsed ? signals::MakeSource(*parsed, Rate, loop, error) : nullptr;
  if (!source) {
    if (error.empty() || error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  // A sound whose length only its end tells (FFmpeg's formats) has no end yet.
  const bool pending = source->EndPending();
  if (loop && (pending || !std::isinf(source->EndSeconds()))) std::abort();
  if (!loop && pending != std::isinf(source->EndSeconds())) std::abort();
  uint8_t samples[4096];
  source->Next(samples, sizeof samples);
  const double end = source->EndSeconds();
  if (!loop && !source->EndPending() && !(end >= 0.0 && std::isfinite(end))) std::abort();
  for (size_t n = 0; n < sizeof samples; ++n) {
    if (samples[n] == 0) std::abort();  // levels are clipped to 1..255
    if (!loop && static_cast<double>(n) >= end * Rate + 1.0 && samples[n] != 128) std::abort();
    if (source->SampleAt(static_cast<double>(n) / Rate) != samples[n]) std::abort();
  }
  source->SampleAt(-1.0);
  source->SampleAt(1e300);
  source->SampleAt(std::nan(""));
  return 0;
}
