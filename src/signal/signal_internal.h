// What the signal modules share among themselves: the sample conversion and the makers of the
// sources that reach outside the process (sound files, audio capture). Not for other modules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "signal/signals.h"

namespace signals {

// The largest sampling rate that MakeSource accepts, in samples per second.
constexpr double MaxSourceRate = 1000000.0;
// A sound file may last at most this many samples once resampled (a bound on the memory
// that file: takes: 128 MiB, over six hours at 5550 samples per second).
constexpr uint64_t MaxFileSamples = uint64_t{1} << 27;

// An audio level in -1..1 as an 8-bit sample: 128 + round(127 x), clipped to 1..255; a value
// that is not a number reads as the zero line.
uint8_t SampleFromLevel(float level);

// Opens `path` with the sound file library and closes it again; false with
// "file: cannot open 'PATH': <reason>" in `error` when it is not readable audio.
bool CheckSoundFile(const std::string& path, std::string& error);

// file:PATH, decoded and resampled to `rate` now, whole.
std::unique_ptr<SignalSource> MakeFileSource(const std::string& path, double rate, bool loop,
                                             std::string& error);

// capture[:DEVICE]: opens the audio input (the default one when `device` is empty) and starts it.
std::unique_ptr<SignalSource> MakeCaptureSource(const std::string& device, double rate,
                                                std::string& error);

}  // namespace signals
