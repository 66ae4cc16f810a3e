// capture[:DEVICE] in a build without SDL2: there is no audio input to open.
#include "signal/signal_internal.h"

namespace signals {

std::unique_ptr<SignalSource> MakeCaptureSource(const std::string& /*device*/, double /*rate*/,
                                                std::string& error) {
  error = "capture: no audio input device: this build has no audio input (built without SDL2)";
  return nullptr;
}

}  // namespace signals

namespace signals {

std::optional<std::vector<std::string>> CaptureDevices(std::string& error) {
  error = "this build has no audio input (built without SDL2)";
  return std::nullopt;
}

}  // namespace signals
