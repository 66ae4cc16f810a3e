// ombravel render's transforms ahead: while the analyzer draws frame N, two more threads work
// out the transforms of the frames after it, so that the frame's own thread mostly only draws.
//
// The host reads the samples of the coming frames from the source before it feeds them (the
// record still gets each frame's samples at that frame's end, as before), keeps a copy of the
// record that is those frames ahead, and posts the 1024 samples that the analyzer's spectrum
// copy will find there for each coming frame into a slot. Each worker thread runs an engine of
// its own over the earliest posted slot at the FftSize that the analyzer last asked for. When the
// analyzer's engine asks for the transform of the frame in hand (SetPreparedTransformLookup),
// the slot of that frame is offered if it is done; the engine takes it only when its length
// and samples are exactly the frame's, else it computes as always. The frame's thread never
// waits for the workers (but in the check mode below); they sleep on a condition variable when
// every posted slot is done.
//
// OMBRAVEL_RENDER_AHEAD chooses: unset or `on`, the above; `off`, every transform is computed
// in the frame (as on a build without threads); `check`, the frame waits for its slot to be
// done and the render ends with one line on stderr, "ombravel: N of M transforms prepared
// ahead", for the tests that hold the pictures of the three the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_record_writer.h"

namespace host {

enum class AheadMode { Off, On, Check };

// The mode that OMBRAVEL_RENDER_AHEAD names; false with `error` for any other word.
bool ReadAheadMode(AheadMode& mode, const char*& error);

// The frames posted ahead at most, and how few left make the host read ahead again (once for a
// batch of frames, so that the workers are woken once for them).
inline constexpr int AheadFrames = 16;
inline constexpr int AheadRefill = AheadFrames / 2;

// Starts the workers. `record` is the record that the analyzer reads, as its first
// frame, `frame`, finds it. Off: does nothing, and the rest does nothing.
void StartTransformsAhead(AheadMode mode, const HostRecord& record, int frame);

// Whether the samples of the coming frames come through here (a started pipeline).
bool TransformsAheadRunning();

// The samples that come into the record before frame `frame` (one call a frame, in order, for
// every frame after the first): kept for TakeSamplesAhead and posted as that frame's block.
// `ended` says the source ended with them.
void PostFrameAhead(int frame, const uint8_t* samples, size_t count, bool ended);

// Wakes the workers for the frames posted.
void WakeTransformsAhead();

// The samples kept ahead, oldest first, up to `count`; how many were given.
size_t TakeSamplesAhead(uint8_t* into, size_t count);
// How many samples are kept ahead.
size_t SamplesAhead();
// Whether the source ended after the samples kept ahead.
bool SourceEndedAhead();
// The last frame posted (the first frame when none was).
int LastFrameAhead();

// The analyzer now draws `frame`: the slot offered to its engine is that frame's.
void DrawingFrame(int frame);

// Stops the workers and withdraws the lookup; in the check mode writes its line.
void StopTransformsAhead();

}  // namespace host
