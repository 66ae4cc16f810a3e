// file:PATH and raw:RATE[:FORMAT]:PATH — a sound decoded and resampled as a stream: blocks
// come from the decoder (sound_decoder.h), are cleaned (a level that is not a number or is
// infinite counts as 0, one beyond full scale as full scale), go through libsoxr's streaming
// resampler and become 8-bit samples in a bounded ring, as Next() and SampleAt() ask for them.
// Nothing grows with the sound's length: start-up reads one block, memory is the blocks and
// the rings. The resampled sound is defined in chunks (ChunkPlan) that a fresh resampler makes
// each, so that a seek (render's --start, a loop's return) lands on the very samples that a
// read from the start gives, at the cost of one chunk.
//
// The resampler is libsoxr's high quality (20-bit) linear-phase filter: flat to 91.3 % of half
// the target rate (2534 Hz at 5550 samples per second), stopping from half the rate (2775 Hz)
// on by at least 120 dB, so that a 4 kHz tone in the file does not fold down to 1550 Hz. It
// computes in double precision: its inner loops use each machine's vector unit, so its last
// bits differ between machines, and in single precision such a difference moved an 8-bit
// sample across a rounding step now and then (arm64 against x86-64); in double precision the
// differences lie some 40 bits below a step, and the 8-bit samples, which the programs see and
// the tests pin, are the same on every machine.
//
// A program that ends with the source open stops its producer first (EnlistForExit), before
// libsoxr's exit handler frees what the producer may be resampling with.
#include <soxr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "signal/signal_internal.h"
#include "signal/sound_decoder.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace signals {
namespace {

// Frames taken from the decoder at a time.
constexpr size_t InputBlockFrames = 4096;
// Samples at the target rate made per resampler call at most.
constexpr size_t OutputBlockSamples = 4096;
// The producer publishes what it made after a block of samples: the first block after the
// start or a seek this long, each next one as long as all before it, up to OutputBlockSamples,
// so that the first samples asked for (a render's first frame) wait for little more than
// themselves.
constexpr uint64_t FirstPublishedSamples = 256;
// The samples kept behind the newest one asked for, for SampleAt's look back (a power of two).
constexpr size_t HistorySamples = size_t{1} << 16;
// The ring of samples made (a power of two): the look back, and what the producer makes ahead
// of the samples asked for (some 12 s at 5550 Hz, a chunk and a bit).
constexpr size_t RingSamples = size_t{1} << 17;
// How far the newest sample asked for moves before the producer hears of it.
constexpr uint64_t ReadingStep = 4096;
// How often a wait for a stream's samples asks the program's check.
constexpr auto WaitSlice = std::chrono::milliseconds(20);
// A chunk holds about this much of the sound, in seconds at the target rate.
constexpr uint64_t ChunkSeconds = 10;
// Rates whose exact period (the samples after which input frames and samples meet again) is
// longer than this, in seconds at the target rate, are resampled as one stream.
constexpr uint64_t LongestPeriodSeconds = 20;
// The pre-roll of a chunk, in samples of the lower of the two rates. The filter reaches some
// 60 of them to each side (at 44.1 kHz to 5550 Hz, chunks with a pre-roll of 882 frames give a
// continuous stream's levels to the last bits, with 588 frames to 3e-5); 512 leaves room.
constexpr uint64_t PreRollSamplesOfLowerRate = 512;
// The longest pre-roll, in input frames, that a chunk may have (its buffer holds two).
constexpr uint64_t MostPreRollFrames = uint64_t{1} << 17;
constexpr uint64_t Never = std::numeric_limits<uint64_t>::max();

std::atomic<uint64_t> frames_decoded{0};

// A level as the resampler takes it: not a number and infinities as 0, clipped to full scale.
double CleanLevel(float level) {
  if (!std::isfinite(level)) return 0.0;
  return std::clamp(static_cast<double>(level), -1.0, 1.0);
}

// CleanLevel of `count` levels, four at a time in lanes where the processor has them (clipped
// as floats: -1 and 1 are floats, and each float is a double exactly).
void CleanLevels(const float* levels, double* out, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
  const __m128 low = _mm_set1_ps(-1.0F);
  const __m128 high = _mm_set1_ps(1.0F);
  for (; i + 4 <= count; i += 4) {
    const __m128 level = _mm_loadu_ps(levels + i);
    // Not a number and the infinities fail the comparison: their lanes become 0.
    const __m128 finite = _mm_cmple_ps(_mm_and_ps(level, magnitude), largest);
    const __m128 clean = _mm_and_ps(_mm_min_ps(_mm_max_ps(level, low), high), finite);
    _mm_storeu_pd(out + i, _mm_cvtps_pd(clean));
    _mm_storeu_pd(out + i + 2, _mm_cvtps_pd(_mm_movehl_ps(clean, clean)));
  }
#endif
  for (; i < count; ++i) out[i] = CleanLevel(levels[i]);
}

// A resampled level as an 8-bit sample: 128 + round(127 x), half to even, clipped to 1..255.
uint8_t SampleFromResampled(double level) {
  if (!std::isfinite(level)) return SignalZeroLine;
  const double steps = std::clamp(level * MaxSignalAmplitude, -double{MaxSignalAmplitude},
                                  double{MaxSignalAmplitude});
  return static_cast<uint8_t>(SignalZeroLine + std::lrint(steps));
}

struct Resampler {
  soxr_t handle = nullptr;
  ~Resampler() {
    if (handle != nullptr) soxr_delete(handle);
  }
};

bool MakeResampler(double in_rate, double out_rate, Resampler& resampler, std::string& error) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t quality =
      soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE | SOXR_DOUBLE_PRECISION);
  // One thread: the resampler runs in the caller's.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t failure = nullptr;
  resampler.handle = soxr_create(in_rate, out_rate, 1, &failure, &io, &quality, &runtime);
  if (resampler.handle == nullptr || failure != nullptr) {
    error = std::string("cannot resample from ") + std::to_string(static_cast<long>(in_rate)) +
            " Hz: " + (failure != nullptr ? failure : "no resampler");
    return false;
  }
  return true;
}

// How the sound is cut into chunks that are resampled each on its own. Chunk k holds the
// samples [k B, (k + 1) B); B is a whole number of the rates' periods, so that its first
// sample falls on an input frame, k Pin. Its resampler starts afresh `pre_roll` frames before
// that frame (chunk 0 at the first frame, as a continuous stream does), its first
// `pre_roll_out` samples are dropped, and it is fed up to `pre_roll` frames past the chunk's
// end (or the input's end) and then flushed. The filter does not reach across the pre-roll,
// so the samples kept are a continuous stream's; and since every chunk depends on its own
// input frames alone, a chunk can be made anywhere, in any order, with the same bits.
// Rates that do not meet within LongestPeriodSeconds (a target rate that is not a whole
// number) make one chunk of the whole sound.
struct ChunkPlan {
  uint64_t samples = Never;  // B
  uint64_t frames = Never;   // Pin
  uint64_t period_frames = 1;
  uint64_t period_samples = 1;
  uint64_t pre_roll = 0;
};

ChunkPlan MakeChunkPlan(double in_rate, double out_rate) {
  ChunkPlan plan;
  constexpr double Largest = 1e9;
  if (in_rate != std::floor(in_rate) || out_rate != std::floor(out_rate) || in_rate < 1.0 ||
      out_rate < 1.0 || in_rate > Largest || out_rate > Largest) {
    return plan;
  }
  const auto in = static_cast<uint64_t>(in_rate);
  const auto out = static_cast<uint64_t>(out_rate);
  const uint64_t common = std::gcd(in, out);
  const uint64_t p = in / common;
  const uint64_t q = out / common;
  if (q > out * LongestPeriodSeconds) return plan;
  const uint64_t periods = std::max<uint64_t>(1, (out * ChunkSeconds + q / 2) / q);
  plan.samples = periods * q;
  plan.frames = periods * p;
  plan.period_frames = p;
  plan.period_samples = q;
  const uint64_t lower = std::min(in, out);
  const uint64_t reach = (PreRollSamplesOfLowerRate * in + lower - 1) / lower;
  const uint64_t pre_roll = (reach + p - 1) / p * p;
  // An input rate far beyond any sound card's (a damaged header says millions of frames a
  // second) would want a pre-roll that no bounded buffer holds: such a sound is one chunk.
  if (pre_roll > MostPreRollFrames) return ChunkPlan{};
  plan.pre_roll = pre_roll;
  return plan;
}

bool Chunked(const ChunkPlan& plan) {
  return plan.samples != Never;
}

// The first input frame that chunk k's resampler is fed.
uint64_t ChunkFirstFrame(const ChunkPlan& plan, uint64_t k) {
  if (!Chunked(plan)) return 0;
  const uint64_t at = k * plan.frames;
  return at > plan.pre_roll ? at - plan.pre_roll : 0;
}

// The input frame after the last one that chunk k's resampler is fed.
uint64_t ChunkEndFrame(const ChunkPlan& plan, uint64_t k) {
  if (!Chunked(plan)) return Never;
  return (k + 1) * plan.frames + plan.pre_roll;
}

// The samples that chunk k's resampler makes before the chunk's first sample.
uint64_t ChunkDropped(const ChunkPlan& plan, uint64_t k) {
  if (!Chunked(plan)) return 0;
  return (k * plan.frames - ChunkFirstFrame(plan, k)) / plan.period_frames * plan.period_samples;
}

// The state of a file source: the input, its decoder and resampler, the newest decoded frames,
// the chunk in hand, the ring of the newest samples, and how far the sound and Next() have
// come. A thread of its own (the producer) decodes and resamples ahead of the samples asked
// for; the caller's thread (the consumer) takes them from the ring. The producer's part is
// its alone; what they share is under `mutex` or atomic.
struct FileSourceState {
  SoundInput input;
  std::unique_ptr<SoundDecoder> decoder;
  Resampler resampler;
  ChunkPlan plan;
  double rate = 0.0;
  double in_rate = 0.0;
  bool loop = false;
  std::optional<uint64_t> length;  // samples of the sound at the rate, once known
  // The input: a ring of the newest decoded frames (enough for the next chunk's pre-roll),
  // frames [held_from, decoded) of it valid.
  std::vector<float> frames;
  uint64_t decoded = 0;
  uint64_t held_from = 0;
  std::optional<uint64_t> input_end;  // the frames of the input, once its end was seen
  // The chunk in hand: its resampler has been fed up to `fed` and made `chunk_made` samples.
  uint64_t chunk = 0;
  uint64_t fed = 0;
  uint64_t chunk_made = 0;
  bool flushing = false;
  bool padding = false;  // the input ended inside the chunk: the zero line up to the length
  std::vector<double> in = std::vector<double>(InputBlockFrames);
  std::vector<double> out = std::vector<double>(OutputBlockSamples);
  bool ended = false;        // every sample of the sound has been made
  bool interrupted = false;  // the wait check ended a wait: the sound holds still from here
  std::vector<uint8_t> history = std::vector<uint8_t>(RingSamples);
  uint64_t history_from = 0;  // the first sample that the history holds (since a seek)
  uint64_t made = 0;          // samples of the sound made, counted from its start

  // Shared by the producer and the consumer.
  std::mutex mutex;
  std::condition_variable produced;       // the producer made samples, sought or stopped
  std::condition_variable wanted;         // the consumer asked for more, for a seek, or for the end
  std::atomic<uint64_t> published{0};     // samples made and in the ring
  std::atomic<uint64_t> valid_from{0};    // the first of them that the ring holds for sure
  std::atomic<uint64_t> known_length{0};  // the length + 1, once known
  std::atomic<uint64_t> reading{0};       // the newest sample asked for, as the producer knows it
  std::atomic<bool> end_waits{false};     // the producer's waits for a stream end
  std::optional<uint64_t> seek_to;        // a chunk that the consumer asked for
  uint64_t seeks_done = 0;
  bool seek_failed = false;  // the last seek could not be made
  bool done = false;         // the producer has made all it will (the end, a failure)
  bool held = false;         // an ended wait: the sound holds still
  bool asked = false;        // the consumer asked for a sample: the producer may begin
  bool stop = false;
  std::thread producer;
  ExitStop exit_stop;  // the producer's stop at the program's exit

  // The consumer's own.
  uint64_t newest = 0;            // the newest sample asked for since the last seek
  uint64_t next = 0;              // Next()'s sample, counted across loops
  uint8_t last = SignalZeroLine;  // the last sample given
  bool still = false;             // the consumer holds its last sample (an ended wait)
};

void Keep(FileSourceState& s, uint8_t sample) {
  s.history[static_cast<size_t>(s.made & (RingSamples - 1))] = sample;
  ++s.made;
}

// The input has ended after `frames` frames: a sound whose length was not known has it now.
void TakeInputEnd(FileSourceState& s, uint64_t frames) {
  s.input_end = frames;
  if (!s.length) {
    s.length =
        static_cast<uint64_t>(floorl(static_cast<long double>(frames) * s.rate / s.in_rate + 0.5L));
  }
  s.known_length.store(*s.length + 1);
}

// Decodes the next block of frames into the ring; false at the input's end (or where an
// earlier pass found it), on a failure (which ends the sound there) and on an ended wait.
bool DecodeBlock(FileSourceState& s) {
  const uint64_t end = s.input_end.value_or(Never);
  if (s.decoded >= end) return false;
  const size_t ring = s.frames.size();
  const auto at = static_cast<size_t>(s.decoded & (ring - 1));
  const auto most = static_cast<size_t>(std::min<uint64_t>(ring - at, end - s.decoded));
  std::string error;
  // Straight into the ring, a block at most.
  const size_t got = s.decoder->Read(s.frames.data() + at, std::min(most, InputBlockFrames), error);
  frames_decoded.fetch_add(got, std::memory_order_relaxed);
  if (got == 0) {
    if (s.input.interrupted()) {
      s.interrupted = true;
      return false;
    }
    if (!error.empty()) {
      std::fprintf(stderr, "ombravel: file: cannot read %s: %s; the sound ends there\n",
                   s.input.name().c_str(), error.c_str());
    }
    TakeInputEnd(s, s.decoded);
    return false;
  }
  s.decoded += got;
  if (s.decoded - s.held_from > ring) s.held_from = s.decoded - ring;
  return true;
}

// Starts chunk k, whose first frame the ring holds.
void StartChunk(FileSourceState& s, uint64_t k) {
  soxr_clear(s.resampler.handle);
  s.chunk = k;
  s.fed = ChunkFirstFrame(s.plan, k);
  s.chunk_made = 0;
  s.flushing = false;
  s.padding = false;
}

// Puts the input at `frame`: the ring's frames from there on, a seek of the decoder where it
// lands exactly, or a read from where the decoder is (or from the start) that drops what comes
// before. False when the input cannot go there (a stream behind its position, an ended wait).
bool PlaceInput(FileSourceState& s, uint64_t frame) {
  if (frame >= s.held_from && frame <= s.decoded) return true;
  if (s.input_end && frame >= *s.input_end) {
    s.decoded = s.held_from = frame;
    return true;
  }
  if (s.decoder->SeekExact(frame)) {
    s.decoded = s.held_from = frame;
    return true;
  }
  if (frame < s.decoded) {
    std::string error;
    if (!s.decoder->Rewind(error)) return false;
    s.decoded = s.held_from = 0;
  }
  while (s.decoded < frame) {
    if (!DecodeBlock(s)) {
      if (s.interrupted) return false;
      s.decoded = s.held_from = frame;
      return true;
    }
  }
  return true;
}

// Makes at least one more sample of the sound, or finds its end; false when nothing more will
// come (the end, a failure, an ended wait).
bool MakeMore(FileSourceState& s) {
  if (s.ended || s.interrupted) return false;
  while (true) {
    const uint64_t cap = s.length.value_or(Never);
    if (s.made >= cap) {
      s.ended = true;
      return false;
    }
    if (s.padding) {
      Keep(s, SignalZeroLine);
      return true;
    }
    const uint64_t chunk_end =
        std::min(ChunkEndFrame(s.plan, s.chunk), s.input_end.value_or(Never));
    if (!s.flushing && s.fed >= chunk_end) s.flushing = true;
    if (!s.flushing && s.fed == s.decoded && !DecodeBlock(s)) {
      if (s.interrupted) return false;
      continue;
    }
    const double* in = nullptr;
    size_t count = 0;
    if (!s.flushing) {
      const size_t ring = s.frames.size();
      const auto at = static_cast<size_t>(s.fed & (ring - 1));
      count = static_cast<size_t>(
          std::min<uint64_t>({s.decoded - s.fed, chunk_end - s.fed, ring - at, s.in.size()}));
      CleanLevels(s.frames.data() + at, s.in.data(), count);
      in = s.in.data();
    }
    size_t used = 0;
    size_t made = 0;
    soxr_process(s.resampler.handle, in, count, &used, s.out.data(), s.out.size(), &made);
    s.fed += used;
    // The chunk's samples lie after the dropped ones, B of them.
    const uint64_t dropped = ChunkDropped(s.plan, s.chunk);
    const uint64_t chunk_first = Chunked(s.plan) ? s.chunk * s.plan.samples : 0;
    const uint64_t chunk_last = Chunked(s.plan) ? chunk_first + s.plan.samples : Never;
    bool kept = false;
    for (size_t i = 0; i < made; ++i) {
      const uint64_t o = s.chunk_made + i;
      if (o < dropped || s.made >= std::min(cap, chunk_last)) continue;
      Keep(s, SampleFromResampled(s.out[i]));
      kept = true;
    }
    s.chunk_made += made;
    if (kept) return true;
    if (s.flushing && made == 0) {
      // The chunk's resampler has given its last sample: on to the next chunk, or, when the
      // input ended inside this one, the zero line up to the sound's length.
      if (s.made == chunk_last) {
        StartChunk(s, s.chunk + 1);
        if (s.fed < s.held_from && !PlaceInput(s, s.fed)) return false;
      } else {
        if (!s.input_end) TakeInputEnd(s, s.fed);
        s.padding = true;
      }
    }
  }
}

// ---- The producer ----

// The producer makes samples up to this one (not included): the ring keeps the look back
// behind the newest sample asked for.
uint64_t MakeLimit(const FileSourceState& s) {
  return s.reading.load() + (RingSamples - HistorySamples);
}

void Publish(FileSourceState& s) {
  s.published.store(s.made, std::memory_order_release);
  s.produced.notify_all();
}

// The producer's thread: seeks when asked, else makes samples in blocks, as far as the ring
// has room ahead of the consumer.
void Produce(FileSourceState& s) {
  std::unique_lock lock(s.mutex);
  while (true) {
    s.wanted.wait(
        lock, [&] { return s.stop || s.seek_to || (s.asked && !s.done && s.made < MakeLimit(s)); });
    if (s.stop) {
      // Nothing more comes: a consumer that still waits (at the program's end, on a thread
      // other than the one that ends it) gets the zero line.
      if (s.seek_to) {
        s.seek_to.reset();
        s.seek_failed = true;
        ++s.seeks_done;
      }
      s.done = true;
      Publish(s);
      return;
    }
    if (s.seek_to) {
      const uint64_t k = *s.seek_to;
      s.seek_to.reset();
      lock.unlock();
      const bool placed = PlaceInput(s, ChunkFirstFrame(s.plan, k));
      if (placed) {
        StartChunk(s, k);
        s.made = s.history_from = Chunked(s.plan) ? k * s.plan.samples : 0;
        s.ended = false;
      }
      lock.lock();
      s.seek_failed = !placed;
      s.done = !placed;
      s.held = s.interrupted;
      s.valid_from.store(s.history_from, std::memory_order_release);
      ++s.seeks_done;
      Publish(s);
      continue;
    }
    const uint64_t block =
        std::clamp<uint64_t>(s.made - s.history_from, FirstPublishedSamples, OutputBlockSamples);
    const uint64_t target = std::min(MakeLimit(s), s.made + block);
    lock.unlock();
    bool more = true;
    while (more && s.made < target) more = MakeMore(s);
    lock.lock();
    s.done = !more;
    s.held = s.interrupted;
    Publish(s);
  }
}

// ---- The consumer ----

// The producer hears that the newest sample asked for is `index`.
void TellReading(FileSourceState& s, uint64_t index) {
  {
    const std::lock_guard lock(s.mutex);
    s.reading.store(index);
    s.asked = true;
  }
  s.wanted.notify_one();
}

uint8_t Give(FileSourceState& s, uint64_t index) {
  if (index > s.newest) {
    s.newest = index;
    if (index >= s.reading.load(std::memory_order_relaxed) + ReadingStep) TellReading(s, index);
  }
  s.last = s.history[static_cast<size_t>(index & (RingSamples - 1))];
  return s.last;
}

// Sample `index` of the sound (from its start), or the zero line past its end, as the ring
// holds it or once the producer has made it. A sample behind the look back, or beyond the
// next chunk, is found by a seek to its chunk.
uint8_t SoundSample(FileSourceState& s, uint64_t index) {
  if (s.still) return s.last;
  const uint64_t from = s.valid_from.load(std::memory_order_acquire);
  if (index >= from && index < s.published.load(std::memory_order_acquire) &&
      index + HistorySamples >= s.newest) {
    return Give(s, index);
  }
  std::unique_lock lock(s.mutex);
  while (true) {
    const uint64_t made = s.published.load();
    const bool behind = index < s.valid_from.load() || index + HistorySamples < s.newest;
    // No sound is as long as the last chunks that the frame counts could name.
    const uint64_t chunk =
        Chunked(s.plan) ? std::min(index / s.plan.samples, Never / 4 / s.plan.frames) : 0;
    const bool far = Chunked(s.plan) && chunk > made / s.plan.samples + 1;
    if (behind || (far && !s.done)) {
      s.seek_to = chunk;
      const uint64_t serial = s.seeks_done;
      s.newest = index;
      s.reading.store(index);
      s.asked = true;
      s.wanted.notify_one();
      s.produced.wait(lock, [&] { return s.seeks_done != serial; });
      if (s.seek_failed) return SignalZeroLine;
      continue;
    }
    if (index < made) {
      lock.unlock();
      return Give(s, index);
    }
    if (s.done) {
      if (!s.held) return SignalZeroLine;
      s.still = true;
      return s.last;
    }
    s.newest = std::max(s.newest, index);
    if (index > s.reading.load() || !s.asked) {
      s.reading.store(std::max(index, s.reading.load()));
      s.asked = true;
      s.wanted.notify_one();
    }
    // A stream may keep the producer waiting: the program's check is asked meanwhile, and
    // when it ends the wait, the sound holds still from here (the program acts on a Ctrl-C).
    s.produced.wait_for(lock, WaitSlice);
    if (s.input.stream() && s.published.load() <= index && !s.done && StreamWaitShouldEnd()) {
      s.end_waits.store(true);
      s.still = true;
      return s.last;
    }
  }
}

// Stops the producer and waits for it (at once when it has stopped already): it finishes the
// block in hand, an ended wait for a stream's bytes included.
void StopProducer(FileSourceState& s) {
  {
    const std::lock_guard lock(s.mutex);
    s.stop = true;
    s.end_waits.store(true);
  }
  s.wanted.notify_all();
  if (s.producer.joinable()) s.producer.join();
}

void StopProducerAtExit(void* state) {
  StopProducer(*static_cast<FileSourceState*>(state));
}

class FileSource final : public SignalSource {
 public:
  // `state` holds its resampler already.
  explicit FileSource(std::unique_ptr<FileSourceState> state) : s_(std::move(state)) {
    FileSourceState& s = *s_;
    s.input.EndWaitsWith(&s.end_waits);
    s.producer = std::thread(Produce, std::ref(s));
    s.exit_stop.stop = StopProducerAtExit;
    s.exit_stop.owner = &s;
    EnlistForExit(s.exit_stop);
  }

  ~FileSource() override {
    FileSourceState& s = *s_;
    UnlistForExit(s.exit_stop);
    StopProducer(s);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  uint8_t SampleAt(double t_seconds) override {
    if (!std::isfinite(t_seconds)) return SignalZeroLine;
    const long double index = nearbyintl(static_cast<long double>(t_seconds) * s_->rate);
    if (index < 0.0L || index >= 1.8e19L) return SignalZeroLine;
    return At(static_cast<uint64_t>(index));
  }

  void Next(uint8_t* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) out[i] = At(s_->next++);
  }

  size_t Take(uint8_t* out, size_t count) override {
    FileSourceState& s = *s_;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t sample = At(s.next);
      const std::optional<uint64_t> length = Length();
      if (!s.loop && length && s.next >= *length) return i;
      out[i] = sample;
      ++s.next;
    }
    return count;
  }

  // Moves on without the samples: the next one is found by a seek to its chunk.
  uint64_t Skip(uint64_t count) override {
    FileSourceState& s = *s_;
    uint64_t target = count > Never - s.next ? Never : s.next + count;
    if (!s.loop) {
      // A sound whose length is not known yet is read up to the target, or its end.
      if (!Length() && target > s.next) At(target - 1);
      if (const std::optional<uint64_t> length = Length()) {
        target = std::max(s.next, std::min(target, *length));
      }
    }
    const uint64_t skipped = target - s.next;
    s.next = target;
    return skipped;
  }

  double EndSeconds() const override {
    const std::optional<uint64_t> length = Length();
    if (s_->loop || !length) return std::numeric_limits<double>::infinity();
    return static_cast<double>(*length) / s_->rate;
  }

  bool EndPending() const override { return !s_->loop && !Length(); }

 private:
  // The sound's length, once known (from its header, or found at its end by the producer).
  std::optional<uint64_t> Length() const {
    const uint64_t known = s_->known_length.load();
    if (known == 0) return std::nullopt;
    return known - 1;
  }

  uint8_t At(uint64_t index) {
    FileSourceState& s = *s_;
    std::optional<uint64_t> length = Length();
    if (!length) {
      const uint8_t sample = SoundSample(s, index);
      // A length found on the way (the end came before `index`) makes `index` a loop's.
      length = Length();
      if (!length || index < *length) return sample;
    }
    if (s.loop) return *length == 0 ? SignalZeroLine : SoundSample(s, index % *length);
    return index < *length ? SoundSample(s, index) : SignalZeroLine;
  }

  std::unique_ptr<FileSourceState> s_;
};

// What a sound that libsndfile cannot read seems to be, from its first bytes; empty when its
// bytes say nothing known.
std::string ContainerName(SoundInput& input) {
  uint8_t head[16] = {};
  if (!input.Seek(0) || input.Read(head, sizeof head) < 12) return "";
  const auto at = [&](size_t offset, const char* text) {
    return std::memcmp(head + offset, text, std::strlen(text)) == 0;
  };
  if (at(4, "ftyp")) return "MP4/M4A (AAC, ALAC)";
  if (head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3) {
    return "Matroska/WebM";
  }
  if (head[0] == 0x30 && head[1] == 0x26 && head[2] == 0xB2 && head[3] == 0x75) return "WMA/ASF";
  if (head[0] == 0xFF && (head[1] & 0xF6) == 0xF0) return "AAC (ADTS)";
  if (at(0, "RIFF") && at(8, "AVI ")) return "AVI";
  return "";
}

// After libsndfile: FFmpeg's libraries, from the input's first byte again; in a build without
// them, a line that names the format and how to convert it.
std::unique_ptr<SoundDecoder> OpenFfmpegFallback(SoundInput& input, std::string& error) {
  if (FfmpegBuilt()) {
    if (!input.Seek(0)) return nullptr;
    std::string reason;
    std::unique_ptr<SoundDecoder> decoder = OpenFfmpegDecoder(input, reason);
    if (decoder == nullptr && !input.interrupted()) {
      error = "neither libsndfile (" + error + ") nor FFmpeg (" + reason + ") reads it";
    }
    return decoder;
  }
  const std::string format = ContainerName(input);
  if (!format.empty()) {
    error = "it is " + format +
            ", which this build cannot decode (built without FFmpeg); convert it first, "
            "e.g. ffmpeg -i IN -vn OUT.wav";
  }
  return nullptr;
}

// The decoder for `input`: libsndfile, then FFmpeg's libraries (which start again from the
// input's first byte).
std::unique_ptr<SoundDecoder> OpenDecoder(SoundInput& input, const ParsedSignal& parsed,
                                          std::string& error) {
  if (parsed.raw_rate > 0) {
    const std::optional<RawFormat> format = RawFormatNamed(parsed.raw_format);
    if (!format) {
      error = "unknown raw format '" + parsed.raw_format + "' (" + RawFormatWords + ")";
      return nullptr;
    }
    return OpenRawDecoder(input, parsed.raw_rate, *format, error);
  }
  std::unique_ptr<SoundDecoder> decoder = OpenSndfileDecoder(input, error);
  if (decoder != nullptr || input.interrupted()) return decoder;
  return OpenFfmpegFallback(input, error);
}

}  // namespace

bool CheckSoundFile(const ParsedSignal& parsed, std::string& error) {
  SoundInput input;
  if (!input.Open(parsed.path, error)) return false;
  // A stream's bytes can be read once only: the source reads them.
  if (input.stream()) return true;
  std::string reason;
  if (OpenDecoder(input, parsed, reason) == nullptr) {
    error = "file: cannot open " + input.name() + ": " + reason;
    return false;
  }
  return true;
}

std::unique_ptr<SignalSource> MakeFileSource(const ParsedSignal& parsed, double rate, bool loop,
                                             std::string& error) {
  auto state = std::make_unique<FileSourceState>();
  FileSourceState& s = *state;
  s.rate = rate;
  s.loop = loop;
  if (!s.input.Open(parsed.path, error)) return nullptr;
  if (loop && s.input.stream()) {
    error = "file: " + s.input.name() +
            " is a stream, which cannot go back to its start: --loop needs a regular file";
    return nullptr;
  }
  std::string reason;
  s.decoder = OpenDecoder(s.input, parsed, reason);
  if (s.decoder == nullptr) {
    error = s.input.interrupted() ? "file: the wait for " + s.input.name() + " was ended"
                                  : "file: cannot open " + s.input.name() + ": " + reason;
    return nullptr;
  }
  if (!MakeResampler(s.decoder->Rate(), rate, s.resampler, reason)) {
    error = "file: " + s.input.name() + ": " + reason;
    return nullptr;
  }
  s.in_rate = s.decoder->Rate();
  s.plan = MakeChunkPlan(s.in_rate, rate);
  s.frames.resize(static_cast<size_t>(std::bit_ceil(2 * s.plan.pre_roll + 2 * InputBlockFrames)));
  if (const std::optional<uint64_t> frames = s.decoder->Frames()) {
    s.length =
        static_cast<uint64_t>(floorl(static_cast<long double>(*frames) * rate / s.in_rate + 0.5L));
    s.known_length.store(*s.length + 1);
  }
  return std::make_unique<FileSource>(std::move(state));
}

uint64_t FramesDecoded() {
  return frames_decoded.load(std::memory_order_relaxed);
}

}  // namespace signals
