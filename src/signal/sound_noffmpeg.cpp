// A build without FFmpeg's libraries: libsndfile reads every sound.
#include "signal/sound_decoder.h"

namespace signals {

bool FfmpegBuilt() {
  return false;
}

std::unique_ptr<SoundDecoder> OpenFfmpegDecoder(SoundInput& /*input*/, std::string& error) {
  error = "this build reads no more formats (built without FFmpeg)";
  return nullptr;
}

}  // namespace signals
