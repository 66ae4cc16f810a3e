// bench_render: `ombravel render` of a 60 s recording (a 44.1 kHz WAV: a sweep from 200 to
// 2500 Hz under a steady 440 Hz tone), run as a user runs it, with the strip. The whole run
// counts: decoding and resampling the file, 3,600 lock-step frames, saving the PNGs. The
// counter `time_over_length` is the run's wall time over the recording's length; a render must
// stay at or below 1/30 (0.033: a minute in two seconds). The same run with the demonstration
// signal, which needs no decoding, shows what the frames alone take.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double RecordingSeconds = 60.0;
constexpr int RecordingRate = 44100;

std::string Folder() {
  static const std::string folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ombravel-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

std::string Recording() {
  static const std::string path = [] {
    const std::string wav = Folder() + "/minute.wav";
    SF_INFO info{};
    info.samplerate = RecordingRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(wav.c_str(), SFM_WRITE, &info);
    if (file == nullptr) std::abort();
    const auto count = static_cast<size_t>(RecordingSeconds * RecordingRate);
    std::vector<short> samples(count);
    for (size_t n = 0; n < count; ++n) {
      const double t = static_cast<double>(n) / RecordingRate;
      const double sweep_phase = 200 * t + 0.5 * (2300 / RecordingSeconds) * t * t;
      samples[n] =
          static_cast<short>(std::lround(14000 * std::sin(2 * std::numbers::pi * sweep_phase) +
                                         6000 * std::sin(2 * std::numbers::pi * 440 * t)));
    }
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(count));
    sf_close(file);
    return wav;
  }();
  return path;
}

std::string Ombravel() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) std::abort();
  buffer[n] = '\0';
  return (std::filesystem::path(buffer).parent_path() / "ombravel").string();
}

// Runs `ombravel render` with `args`; false when it does not end with exit code 0.
bool RunRender(const std::vector<std::string>& args) {
  std::vector<std::string> strings{Ombravel(), "render"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void RenderOneMinute(benchmark::State& state, bool recording) {
  const std::string source = recording ? "file:" + Recording() : "demo";
  const std::vector<std::string> args = {"--source",  source,
                                         "--seconds", "60",
                                         "--out",     Folder() + "/end.png",
                                         "--strip",   Folder() + "/strip.png"};
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!RunRender(args)) {
      state.SkipWithError("ombravel render failed");
      return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  state.counters["time_over_length"] =
      total / static_cast<double>(state.iterations()) / RecordingSeconds;
}

BENCHMARK_CAPTURE(RenderOneMinute, recording, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderOneMinute, demo_signal, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return 0;
}
