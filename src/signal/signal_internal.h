// What the signal modules share among themselves: the sample conversion and the makers of the
// sources that reach outside the process (sound files, audio capture). Not for other modules.
#pragma once

#include <sys/types.h>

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

// The programs end by std::exit, with their sources open: a file source's producer may still
// be resampling ahead, the capture's audio callback converting. libsoxr's generic path (the
// one arm64 takes; x86-64 takes it under SOXR_USE_SIMD64=0 or SOXR_USE_SIMD32=0) keeps its
// transform's tables once for the whole process and frees them in an exit handler that it
// registers when a resampler first needs them; a thread that resampled on would read freed or
// null tables. So each such source enlists a stop for its thread right after making its
// resampler: EnlistForExit registers the handler that runs the stops, and exit runs the
// handlers newest first, so the stops come before libsoxr's. `stop(owner)` returns once the
// thread no longer resamples, and is not run again after UnlistForExit (the source's end).
struct ExitStop {
  void (*stop)(void* owner) = nullptr;
  void* owner = nullptr;
  ExitStop* next = nullptr;
  ExitStop* prev = nullptr;
  pid_t process = 0;  // the process whose thread it is
};
void EnlistForExit(ExitStop& entry);
void UnlistForExit(ExitStop& entry);

}  // namespace signals
