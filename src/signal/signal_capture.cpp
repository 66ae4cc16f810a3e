// capture[:DEVICE] — live audio input through SDL2's audio capture.
//
// SDL's audio thread hands over blocks of mono float samples at the device's rate; the
// callback resamples them to the source's rate (libsoxr, streaming) and pushes the 8-bit
// samples into a single-producer, single-consumer ring. Next() takes them out in order. The
// device delivers in bursts (a block every 20 ms or so) while the host asks for a few samples
// at a time, so Next() first lets a short reserve build up and plays from it; when the input
// lags it holds the last sample and builds the reserve again, and when the input runs ahead
// (the two clocks drift) it drops the oldest samples so that the delay stays short.
//
// SampleAt() (the simulated board) reads the same ring at positions that follow the board's
// virtual time: position = t × rate + offset, so that reads 1 / rate apart take the samples one
// after the other, as they would from a file. The offset is set so that the first read lies a
// reserve behind the newest sample; a read that would reach past the newest sample (the input
// lags) or fall more than the longest delay behind it (the board's time stood still) sets it
// anew.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <vector>

#include "signal/number.h"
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
// The converter for live input: libsoxr's 16-bit quality, fast enough for the audio thread,
// still band-limited.
constexpr unsigned long CaptureQuality = SOXR_16_BITQ;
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

// The state of a capture source. The audio thread writes `ring` and `write_pos` and uses
// `converter` and `converted`; the caller of Next() or SampleAt() owns `read_pos`, `playing`,
// `held`, `anchored` and `offset`.
struct CaptureState {
  SDL_AudioDeviceID device = 0;
  bool audio_started = false;
  soxr_t converter = nullptr;
  std::vector<float> converted;
  std::vector<uint8_t> ring;
  size_t mask = 0;
  std::atomic<size_t> write_pos{0};
  std::atomic<size_t> read_pos{0};
  double rate = 1.0;
  size_t reserve = 1;
  size_t max_delay = 1;
  bool playing = false;
  uint8_t held = SignalZeroLine;
  bool anchored = false;     // SampleAt: the offset is set
  long double offset = 0.0;  // SampleAt: ring position = t × rate + offset
  // The program is ending: the callback converts no more (ExitStop, set under the device's lock).
  std::atomic<bool> ending{false};
  ExitStop exit_stop;
};

// Waits for a running callback (SDL runs each under the device's lock) and keeps the next
// ones from converting.
void StopConvertingAtExit(void* state) {
  auto& s = *static_cast<CaptureState*>(state);
  SDL_LockAudioDevice(s.device);
  s.ending.store(true, std::memory_order_release);
  SDL_UnlockAudioDevice(s.device);
}

// Starts SDL's audio (and with it SDL's events). SDL would otherwise catch SIGINT and SIGTERM
// and turn them into a quit event that nobody reads: the programs give these signals their own
// meanings (Ctrl-Break, the default end), so SDL installs no handlers of its own.
bool StartAudio() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

// The audio system, started for as long as the object lives.
struct AudioSystem {
  bool started = false;
  AudioSystem() { started = StartAudio(); }
  ~AudioSystem() {
    if (started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;
};

std::vector<std::string> DeviceNames() {
  std::vector<std::string> names;
  const int count = SDL_GetNumAudioDevices(1);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 1);
    names.emplace_back(name != nullptr ? name : "");
  }
  return names;
}

std::string ListOf(const std::vector<std::string>& names) {
  if (names.empty()) return "there are none";
  std::string list = "there are ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(i) + " '" + names[i] + "'";
  }
  return list;
}

// capture:N or capture:NAME as the name that SDL opens; false with `error` naming the devices
// there are when it is none of them.
bool ResolveDevice(const std::string& device, std::string& name, std::string& error) {
  const std::vector<std::string> names = DeviceNames();
  const bool number = !device.empty() && device.size() <= 6 &&
                      std::all_of(device.begin(), device.end(), [](char c) {
                        return std::isdigit(static_cast<unsigned char>(c));
                      });
  if (number) {
    const size_t index = std::stoul(device);
    if (index < names.size()) {
      name = names[index];
      return true;
    }
    error = "capture: cannot open audio input device " + device + ": there is no such number (" +
            ListOf(names) + ")";
    return false;
  }
  if (std::find(names.begin(), names.end(), device) != names.end()) {
    name = device;
    return true;
  }
  error = "capture: cannot open audio input device '" + device + "': there is no such device (" +
          ListOf(names) + ")";
  return false;
}

class CaptureSource final : public SignalSource {
 public:
  ~CaptureSource() override {
    UnlistForExit(state_.exit_stop);
    // Closing the device waits for a running callback to return.
    if (state_.device != 0) SDL_CloseAudioDevice(state_.device);
    if (state_.converter != nullptr) soxr_delete(state_.converter);
    if (state_.audio_started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool Open(const std::string& device, double rate, std::string& error) {
    QuietAudioProbe quiet;
    if (!StartAudio()) {
      error = std::string("capture: no audio input device: ") + SDL_GetError();
      return false;
    }
    state_.audio_started = true;
    std::string name;
    if (!device.empty() && !ResolveDevice(device, name, error)) return false;

    SDL_AudioSpec want{};
    want.freq = CaptureDeviceRateHz;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = CaptureBlockFrames;
    want.callback = &CaptureSource::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    state_.device =
        SDL_OpenAudioDevice(device.empty() ? nullptr : name.c_str(), 1, &want, &have,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (state_.device == 0) {
      error = device.empty()
                  ? std::string("capture: no audio input device: ") + SDL_GetError()
                  : "capture: cannot open audio input device '" + device + "': " + SDL_GetError();
      return false;
    }
    if (have.freq <= 0) {
      error = "capture: cannot resample the input's " + std::to_string(have.freq) + " Hz to " +
              FormatDecimal(rate) + " samples per second";
      return false;
    }
    state_.rate = rate;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(CaptureQuality, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t failure = nullptr;
    state_.converter = soxr_create(have.freq, rate, 1, &failure, &io, &quality, &runtime);
    if (state_.converter == nullptr || failure != nullptr) {
      error = std::string("capture: cannot resample: ") + (failure != nullptr ? failure : "");
      return false;
    }
    state_.converted.assign(CaptureOutputChunk, 0.0f);
    state_.ring.assign(RoundUpToPowerOfTwo(static_cast<size_t>(rate * CaptureRingSeconds) + 1),
                       SignalZeroLine);
    state_.mask = state_.ring.size() - 1;
    state_.reserve = std::max<size_t>(1, static_cast<size_t>(rate * CaptureReserveSeconds));
    state_.max_delay =
        std::max<size_t>(state_.reserve + 1, static_cast<size_t>(rate * CaptureMaxDelaySeconds));
    state_.exit_stop.stop = StopConvertingAtExit;
    state_.exit_stop.owner = &state_;
    EnlistForExit(state_.exit_stop);
    SDL_PauseAudioDevice(state_.device, 0);
    return true;
  }

  uint8_t SampleAt(double t_seconds) override {
    const size_t written = state_.write_pos.load(std::memory_order_acquire);
    // Until a reserve has come in there is nothing steady to read.
    if (!state_.anchored && written < state_.reserve) return SignalZeroLine;
    const long double at = static_cast<long double>(t_seconds) * state_.rate;
    long double position = at + state_.offset;
    const auto newest = static_cast<long double>(written);
    if (!state_.anchored || !(position < newest) ||
        position < newest - static_cast<long double>(state_.max_delay)) {
      // Half a sample in, so that reads whose instants jitter by a little keep their sample.
      state_.offset = newest - static_cast<long double>(state_.reserve) + 0.5L - at;
      state_.anchored = true;
      position = at + state_.offset;
    }
    const auto index = static_cast<size_t>(std::max(0.0L, floorl(position)));
    // Everything before the position may be written over now.
    state_.read_pos.store(index, std::memory_order_release);
    return state_.ring[index & state_.mask];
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
    if (state_.ending.load(std::memory_order_acquire)) return;
    while (true) {
      size_t used = 0;
      size_t generated = 0;
      if (soxr_process(state_.converter, in, frames, &used, state_.converted.data(),
                       state_.converted.size(), &generated) != nullptr) {
        return;
      }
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
    const size_t kept = std::min(generated, room);
    for (size_t i = 0; i < kept; ++i) {
      state_.ring[(write++) & state_.mask] = SampleFromLevel(state_.converted[i]);
    }
    state_.write_pos.store(write, std::memory_order_release);
  }

  CaptureState state_;
};

}  // namespace

std::optional<std::vector<std::string>> CaptureDevices(std::string& error) {
  AudioSystem audio;
  if (!audio.started) {
    error = std::string("no audio system: ") + SDL_GetError();
    return std::nullopt;
  }
  return DeviceNames();
}

std::unique_ptr<SignalSource> MakeCaptureSource(const std::string& device, double rate,
                                                std::string& error) {
  auto source = std::make_unique<CaptureSource>();
  if (!source->Open(device, rate, error)) return nullptr;
  return source;
}

}  // namespace signals
