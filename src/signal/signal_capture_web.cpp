// capture in the web page: the microphone, taken by the page through getUserMedia into an audio
// context that runs at the host's rate (the browser resamples). The page keeps the samples that
// arrived in a queue; Next() takes them in order and holds the last one while the input lags.
#include <emscripten.h>

#include <algorithm>
#include <array>

#include "signal/signal_internal.h"

namespace signals {
namespace {

// The page's queue: copies up to `most` levels into `out`, returns how many.
EM_JS(int, TakeCapturedLevels, (float* out, int most),
      { return Module.ombravelTakeCaptured ? Module.ombravelTakeCaptured(out, most) : 0; });

EM_JS(int, CaptureRate, (),
      { return Module.ombravelCaptureRate ? Module.ombravelCaptureRate() : 0; });

constexpr size_t LevelChunk = 512;

// What the source keeps: the last sample given, while the input lags.
struct PageCaptureState {
  uint8_t last = SignalZeroLine;
  std::array<float, LevelChunk> levels{};
};

class PageCapture final : public SignalSource {
 public:
  uint8_t SampleAt(double) override {
    Next(&state_.last, 1);
    return state_.last;
  }

  void Next(uint8_t* out, size_t count) override {
    while (count > 0) {
      const size_t most = std::min(count, LevelChunk);
      const auto got =
          static_cast<size_t>(TakeCapturedLevels(state_.levels.data(), static_cast<int>(most)));
      for (size_t i = 0; i < got; ++i) out[i] = SampleFromLevel(state_.levels[i]);
      if (got > 0) state_.last = out[got - 1];
      if (got < most) {
        std::fill(out + got, out + count, state_.last);
        return;
      }
      out += got;
      count -= got;
    }
  }

 private:
  PageCaptureState state_;
};

}  // namespace

std::unique_ptr<SignalSource> MakeCaptureSource(const std::string& device, double rate,
                                                std::string& error) {
  if (!device.empty()) {
    error = "capture: the page takes the microphone that the browser offers; no device names";
    return nullptr;
  }
  const int page_rate = CaptureRate();
  if (page_rate == 0) {
    error = "capture: no microphone: the browser gave no audio input";
    return nullptr;
  }
  if (page_rate != static_cast<int>(rate)) {
    error = "capture: the audio context runs at " + std::to_string(page_rate) +
            " samples a second, not " + std::to_string(static_cast<int>(rate));
    return nullptr;
  }
  return std::make_unique<PageCapture>();
}

std::optional<std::vector<std::string>> CaptureDevices(std::string& error) {
  error = "the page takes the microphone that the browser offers";
  return std::nullopt;
}

}  // namespace signals
