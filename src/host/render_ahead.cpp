#include "host/render_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "analyzer/host_samples.h"
#include "pc/bios/host_record_layout.h"
#include "spectral/engine.h"

namespace host {
namespace {

using host_record::SpectrumPosOffset;
using host_record::SpectrumRingOffset;
using host_record::SpectrumRingSize;

// A slot for each frame posted ahead.
constexpr int Depth = AheadFrames;
// The threads that work the slots out: two, so that the transforms keep ahead of the frames
// (each a little faster than a frame's drawing) also on a machine that is busy.
constexpr int Workers = 2;
// Samples read from the source and not fed yet: Depth frames of at most 93, and the slack of a
// frame's feed.
constexpr size_t QueueSize = 4096;
static_assert(QueueSize >= (Depth + 2) * 93);

// A slot's state. Free and Done: the host's to write or read; Posted: anyone's to claim (a
// worker to work it out, the host to take it back for a newer frame); Working: that worker's.
enum SlotState : int { Free, Posted, Working, Done };

struct Slot {
  std::atomic<int> state{Free};
  std::atomic<int> frame{0};
  uint8_t block[SpectrumRingSize] = {};
  PreparedTransform prepared;
};

struct Pipeline {
  AheadMode mode = AheadMode::Off;
  bool running = false;
  // The host's side (the frame's thread only).
  HostRecord ahead;          // the record as the last frame posted finds it
  int last_posted = 0;       // that frame
  int drawing = 0;           // the frame the analyzer draws now
  uint8_t queue[QueueSize];  // samples read, not fed: queue[(head + i) % QueueSize]
  size_t head = 0;
  size_t queued = 0;
  bool source_ended = false;
  const HostRecord* live = nullptr;  // the record that the analyzer reads
  uint64_t asked = 0;                // check mode: transforms the engine asked for
  uint64_t taken = 0;                // of them, prepared ahead of these very samples
  // Shared.
  Slot slots[Depth];
  std::atomic<int16_t> fft_size{0};  // the FftSize the analyzer last asked for
  std::atomic<int> passed{0};        // frames up to this one need no working out
  std::mutex mutex;
  std::condition_variable posted;  // the workers wait on it for a posted slot (or the stop)
  std::condition_variable done;    // the check mode's frame waits on it for its slot
  bool stop = false;               // under mutex
  std::thread workers[Workers];
  // Each worker's own.
  AnalyzerEngine engines[Workers];

  ~Pipeline() { Stop(); }

  void Stop() {
    if (!workers[0].joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    posted.notify_all();
    for (std::thread& worker : workers) worker.join();
  }

  // The posted slot of the earliest frame still to come, or nullptr.
  Slot* EarliestPosted() {
    Slot* earliest = nullptr;
    int earliest_frame = 0;
    const int after = passed.load(std::memory_order_relaxed);
    for (Slot& slot : slots) {
      if (slot.state.load(std::memory_order_acquire) != Posted) continue;
      const int frame = slot.frame.load(std::memory_order_relaxed);
      if (frame > after && (earliest == nullptr || frame < earliest_frame)) {
        earliest = &slot;
        earliest_frame = frame;
      }
    }
    return earliest;
  }

  void Work(AnalyzerEngine& engine) {
    while (true) {
      Slot* slot = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex);
        posted.wait(lock, [&] { return stop || (slot = EarliestPosted()) != nullptr; });
        if (stop) return;
      }
      int expected = Posted;
      if (!slot->state.compare_exchange_strong(expected, Working, std::memory_order_acq_rel)) {
        continue;  // the host took it back for a newer frame
      }
      slot->prepared.FftSize = 0;
      if (slot->frame.load(std::memory_order_relaxed) > passed.load(std::memory_order_relaxed)) {
        const int16_t size = fft_size.load(std::memory_order_relaxed);
        if (size != engine.FftSize) {
          engine.FftSize = size;
          engine.SetAnalysisParameters();
        }
        engine.PrepareTransform(slot->block, slot->prepared);
      }
      slot->state.store(Done, std::memory_order_release);
      if (mode == AheadMode::Check) {
        { const std::lock_guard<std::mutex> lock(mutex); }
        done.notify_one();
      }
    }
  }
};

Pipeline pipeline;

// The engine's question: the prepared transform of the frame in hand, when it is done.
const PreparedTransform* LookUpPrepared(int16_t fft_size) {
  Pipeline& p = pipeline;
  p.fft_size.store(fft_size, std::memory_order_relaxed);
  Slot& slot = p.slots[p.drawing % Depth];
  const PreparedTransform* found = nullptr;
  if (slot.frame.load(std::memory_order_relaxed) == p.drawing) {
    if (p.mode == AheadMode::Check) {
      std::unique_lock<std::mutex> lock(p.mutex);
      p.done.wait(lock, [&] {
        const int state = slot.state.load(std::memory_order_acquire);
        return state == Done || state == Free;
      });
    }
    if (slot.state.load(std::memory_order_acquire) == Done && slot.prepared.FftSize == fft_size) {
      found = &slot.prepared;
    }
  }
  if (p.mode == AheadMode::Check) {
    // The samples the analyzer copied are the live record's, which the slot must hold.
    uint8_t block[SpectrumRingSize];
    CopySpectrumSamplesOf(p.live->bytes.data(), block);
    ++p.asked;
    if (found != nullptr && std::memcmp(found->Block, block, static_cast<size_t>(fft_size)) == 0) {
      ++p.taken;
    }
  }
  // Whatever the engine does with it, the worker need not work this frame out any more.
  p.passed.store(p.drawing, std::memory_order_relaxed);
  return found;
}

}  // namespace

bool ReadAheadMode(AheadMode& mode, const char*& error) {
  const char* word = std::getenv("OMBRAVEL_RENDER_AHEAD");
  mode = AheadMode::On;
  if (word == nullptr || std::strcmp(word, "") == 0 || std::strcmp(word, "on") == 0) return true;
  if (std::strcmp(word, "off") == 0) {
    mode = AheadMode::Off;
    return true;
  }
  if (std::strcmp(word, "check") == 0) {
    mode = AheadMode::Check;
    return true;
  }
  error = "OMBRAVEL_RENDER_AHEAD takes on, off or check";
  return false;
}

void StartTransformsAhead(AheadMode mode, const HostRecord& record, int frame) {
  Pipeline& p = pipeline;
  p.mode = mode;
  if (mode == AheadMode::Off) return;
  p.live = &record;
  p.ahead = record;
  p.last_posted = frame;
  p.drawing = frame;
  p.passed.store(frame, std::memory_order_relaxed);
  p.fft_size.store(AnalyzerForm::LongestFft, std::memory_order_relaxed);
  p.running = true;
  for (int w = 0; w < Workers; ++w) {
    p.workers[w] = std::thread([w] { pipeline.Work(pipeline.engines[w]); });
  }
  SetPreparedTransformLookup(LookUpPrepared);
}

bool TransformsAheadRunning() {
  return pipeline.running;
}

void PostFrameAhead(int frame, const uint8_t* samples, size_t count, bool ended) {
  Pipeline& p = pipeline;
  for (size_t i = 0; i < count; ++i) {
    PutSample(p.ahead, samples[i]);
    p.queue[(p.head + p.queued + i) % QueueSize] = samples[i];
  }
  p.queued += count;
  p.source_ended = p.source_ended || ended;
  p.last_posted = frame;
  // The slot last held a frame that is drawn now or was before: the host's again, unless the
  // worker is on it (this frame then goes without).
  Slot& slot = p.slots[frame % Depth];
  if (p.mode == AheadMode::Check) {
    // The check posts every frame: a worker still on the slot's earlier frame finishes first.
    std::unique_lock<std::mutex> lock(p.mutex);
    p.done.wait(lock, [&] { return slot.state.load(std::memory_order_acquire) != Working; });
  }
  int state = slot.state.load(std::memory_order_acquire);
  if (state == Posted && !slot.state.compare_exchange_strong(state, Free)) return;
  if (state == Working) return;
  slot.frame.store(frame, std::memory_order_relaxed);
  CopySpectrumSamplesOf(p.ahead.bytes.data(), slot.block);
  slot.state.store(Posted, std::memory_order_release);
}

size_t TakeSamplesAhead(uint8_t* into, size_t count) {
  Pipeline& p = pipeline;
  const size_t given = std::min(count, p.queued);
  for (size_t i = 0; i < given; ++i) into[i] = p.queue[(p.head + i) % QueueSize];
  p.head = (p.head + given) % QueueSize;
  p.queued -= given;
  return given;
}

size_t SamplesAhead() {
  return pipeline.queued;
}

bool SourceEndedAhead() {
  return pipeline.source_ended;
}

int LastFrameAhead() {
  return pipeline.last_posted;
}

void WakeTransformsAhead() {
  Pipeline& p = pipeline;
  { const std::lock_guard<std::mutex> lock(p.mutex); }
  p.posted.notify_all();
}

void DrawingFrame(int frame) {
  pipeline.drawing = frame;
  // A frame whose analysis is frozen asks for nothing: the ones before this need no work.
  pipeline.passed.store(frame - 1, std::memory_order_relaxed);
}

void StopTransformsAhead() {
  Pipeline& p = pipeline;
  if (!p.running) return;
  SetPreparedTransformLookup(nullptr);
  p.Stop();
  p.running = false;
  if (p.mode == AheadMode::Check) {
    std::fprintf(stderr, "ombravel: %llu of %llu transforms prepared ahead\n",
                 static_cast<unsigned long long>(p.taken),
                 static_cast<unsigned long long>(p.asked));
  }
}

}  // namespace host
