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
// An audio level in -1..1 as an 8-bit sample: 128 + round(127 x), clipped to 1..255; a value
// that is not a number reads as the zero line.
uint8_t SampleFromLevel(float level);

// Opens the sound of a file: or raw: signal with its decoder and closes it again; false with
// "file: cannot open 'PATH': <reason>" in `error` when it is not readable audio. A stream
// (standard input, a pipe, a FIFO) is only opened: its bytes can be read once, by the source.
bool CheckSoundFile(const ParsedSignal& parsed, std::string& error);

// file:PATH or raw:RATE[:FORMAT]:PATH, decoded and resampled to `rate` as Next() and
// SampleAt() ask for it.
std::unique_ptr<SignalSource> MakeFileSource(const ParsedSignal& parsed, double rate, bool loop,
                                             std::string& error);

// capture[:DEVICE]: opens the audio input (the default one when `device` is empty) and starts it.
std::unique_ptr<SignalSource> MakeCaptureSource(const std::string& device, double rate,
                                                std::string& error);

}  // namespace signals
