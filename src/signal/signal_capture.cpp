// capture[:DEVICE] — live audio input through SDL2's audio capture.
//
// SDL's audio thread hands over blocks of mono float samples at the device's rate; the
// callback resamples them to the source's rate (libsamplerate, streaming) and pushes the 8-bit
// samples into a single-producer, single-consumer ring. Next() takes them out in order. The
// device delivers in bursts (a block every 20 ms or so) while the host asks for a few samples
// at a time, so Next() first lets a short reserve build up and plays from it; when the input
// lags it holds the last sample and builds the reserve again, and when the input runs ahead
// (the two clocks drift) it drops the oldest samples so that the delay stays short.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <samplerate.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "signal/signal_internal.h"

namespace signals {
namespace {

// The device rate we ask for; SDL may give another, which the converter absorbs.
constexpr int CaptureDeviceRateHz = 48000;
// Frames per SDL callback that we ask for.
constexpr Uint16 CaptureBlockFrames = 1024;
// The reserve that Next() waits for before it plays, in seconds.
constexpr double CaptureReserveSeconds = 0.1;
// More than this many seconds waiting in the ring and Next() drops the oldest.
constexpr double CaptureMaxDelaySeconds = 0.5;
// The ring holds this many seconds (rounded up to a power of two samples).
constexpr double CaptureRingSeconds = 2.0;
// The converter for live input: fast enough for the audio thread, still band-limited.
constexpr int CaptureConverter = SRC_SINC_FASTEST;
// Converter output room per call, in samples at the source's rate.
constexpr size_t CaptureOutputChunk = 1024;

// While the audio input is looked for, the audio libraries keep their own complaints to
// themselves (ALSA prints a line for every configuration step that finds no card); what
// matters reaches the user as our one line. SDL's log and ALSA's error printer are both
// silenced for the while and given back afterwards. ALSA is reached through the loader, as SDL
// reaches it, so that nothing depends on its headers.
class QuietAudioProbe {
 public:
  QuietAudioProbe() {
    SDL_LogGetOutputFunction(&sdl_log_, &sdl_log_data_);
    SDL_LogSetOutputFunction(SilentSdlLog, nullptr);
    alsa_ = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (alsa_ != nullptr) {
      set_alsa_handler_ =
          reinterpret_cast<SetAlsaHandler>(dlsym(alsa_, "snd_lib_error_set_handler"));
    }
    if (set_alsa_handler_ != nullptr) set_alsa_handler_(SilentAlsaError);
  }
  ~QuietAudioProbe() {
    // A null handler is ALSA's own printer again.
    if (set_alsa_handler_ != nullptr) set_alsa_handler_(nullptr);
    if (alsa_ != nullptr) dlclose(alsa_);
    SDL_LogSetOutputFunction(sdl_log_, sdl_log_data_);
  }
  QuietAudioProbe(const QuietAudioProbe&) = delete;
  QuietAudioProbe& operator=(const QuietAudioProbe&) = delete;

 private:
  // ALSA's error printer: file, line, function, error number, printf format and its values.
  using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetAlsaHandler = int (*)(AlsaErrorHandler);

  static void SilentSdlLog(void*, int, SDL_LogPriority, const char*) {}
  static void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

  SDL_LogOutputFunction sdl_log_ = nullptr;
  void* sdl_log_data_ = nullptr;
  void* alsa_ = nullptr;
  SetAlsaHandler set_alsa_handler_ = nullptr;
};

size_t RoundUpToPowerOfTwo(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// The state of a capture source. The audio thread writes `ring`, `write_pos`, `newest` and
// uses `converter` and `converted`; the caller of Next() owns `read_pos`, `playing` and `held`.
struct CaptureState {
  SDL_AudioDeviceID device = 0;
  bool audio_started = false;
  SRC_STATE* converter = nullptr;
  double ratio = 1.0;
  std::vector<float> converted;
  std::vector<uint8_t> ring;
  size_t mask = 0;
  std::atomic<size_t> write_pos{0};
  std::atomic<size_t> read_pos{0};
  std::atomic<uint8_t> newest{SignalZeroLine};
  size_t reserve = 1;
  size_t max_delay = 1;
  bool playing = false;
  uint8_t held = SignalZeroLine;
};

class CaptureSource final : public SignalSource {
 public:
  ~CaptureSource() override {
    // Closing the device waits for a running callback to return.
    if (state_.device != 0) SDL_CloseAudioDevice(state_.device);
    if (state_.converter != nullptr) src_delete(state_.converter);
    if (state_.audio_started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool Open(const std::string& device, double rate, std::string& error) {
    QuietAudioProbe quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      error = std::string("capture: no audio input device: ") + SDL_GetError();
      return false;
    }
    state_.audio_started = true;

    SDL_AudioSpec want{};
    want.freq = CaptureDeviceRateHz;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = CaptureBlockFrames;
    want.callback = &CaptureSource::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    state_.device =
        SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 1, &want, &have,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (state_.device == 0) {
      error = device.empty()
                  ? std::string("capture: no audio input device: ") + SDL_GetError()
                  : "capture: cannot open audio input device '" + device + "': " + SDL_GetError();
      return false;
    }
    if (have.freq <= 0 || src_is_valid_ratio(rate / have.freq) == 0) {
      error = "capture: cannot resample the input's " + std::to_string(have.freq) + " Hz to " +
              std::to_string(rate) + " samples per second";
      return false;
    }
    state_.ratio = rate / have.freq;
    int src_error = 0;
    state_.converter = src_new(CaptureConverter, 1, &src_error);
    if (state_.converter == nullptr) {
      error = std::string("capture: cannot resample: ") + src_strerror(src_error);
      return false;
    }
    state_.converted.assign(CaptureOutputChunk, 0.0f);
    state_.ring.assign(RoundUpToPowerOfTwo(static_cast<size_t>(rate * CaptureRingSeconds) + 1),
                       SignalZeroLine);
    state_.mask = state_.ring.size() - 1;
    state_.reserve = std::max<size_t>(1, static_cast<size_t>(rate * CaptureReserveSeconds));
    state_.max_delay =
        std::max<size_t>(state_.reserve + 1, static_cast<size_t>(rate * CaptureMaxDelaySeconds));
    SDL_PauseAudioDevice(state_.device, 0);
    return true;
  }

  uint8_t SampleAt(double /*t_seconds*/) override {
    return state_.newest.load(std::memory_order_relaxed);
  }

  void Next(uint8_t* out, size_t count) override {
    const size_t written = state_.write_pos.load(std::memory_order_acquire);
    size_t read = state_.read_pos.load(std::memory_order_relaxed);
    size_t waiting = written - read;
    if (!state_.playing && waiting >= state_.reserve) state_.playing = true;
    size_t taken = 0;
    if (state_.playing) {
      if (waiting > state_.max_delay) {
        read = written - state_.reserve;
        waiting = state_.reserve;
      }
      taken = std::min(waiting, count);
      for (size_t i = 0; i < taken; ++i) out[i] = state_.ring[(read + i) & state_.mask];
      read += taken;
      state_.read_pos.store(read, std::memory_order_release);
      if (taken > 0) state_.held = out[taken - 1];
      if (taken < count) state_.playing = false;
    }
    std::fill(out + taken, out + count, state_.held);
  }

 private:
  static void SDLCALL Callback(void* userdata, Uint8* stream, int len) {
    auto* self = static_cast<CaptureSource*>(userdata);
    self->Capture(reinterpret_cast<const float*>(stream), static_cast<size_t>(len) / sizeof(float));
  }

  // Runs on SDL's audio thread.
  void Capture(const float* in, size_t frames) {
    while (true) {
      SRC_DATA data{};
      data.data_in = in;
      data.input_frames = static_cast<long>(frames);
      data.data_out = state_.converted.data();
      data.output_frames = static_cast<long>(state_.converted.size());
      data.src_ratio = state_.ratio;
      if (src_process(state_.converter, &data) != 0) return;
      const auto used = static_cast<size_t>(data.input_frames_used);
      const auto generated = static_cast<size_t>(data.output_frames_gen);
      in += used;
      frames -= used;
      Push(generated);
      if (used == 0 && generated == 0) return;
      if (frames == 0 && generated < state_.converted.size()) return;
    }
  }

  void Push(size_t generated) {
    if (generated == 0) return;
    size_t write = state_.write_pos.load(std::memory_order_relaxed);
    const size_t read = state_.read_pos.load(std::memory_order_acquire);
    const size_t room = state_.ring.size() - (write - read);
    uint8_t sample = SignalZeroLine;
    for (size_t i = 0; i < generated; ++i) {
      sample = SampleFromLevel(state_.converted[i]);
      // With nobody taking samples out, the newest still reaches SampleAt().
      if (i < room) state_.ring[(write++) & state_.mask] = sample;
    }
    state_.write_pos.store(write, std::memory_order_release);
    state_.newest.store(sample, std::memory_order_relaxed);
  }

  CaptureState state_;
};

}  // namespace

std::unique_ptr<SignalSource> MakeCaptureSource(const std::string& device, double rate,
                                                std::string& error) {
  auto source = std::make_unique<CaptureSource>();
  if (!source->Open(device, rate, error)) return nullptr;
  return source;
}

}  // namespace signals
