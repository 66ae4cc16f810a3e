// bench_render: `ombravel render` of a 60 s recording (a 44.1 kHz WAV: a sweep from 200 to
// 2500 Hz under a steady 440 Hz tone), run as a user runs it, with the strip. The whole run
// counts: decoding and resampling the file, 3,600 lock-step frames, saving the PNGs. The
// counter `time_over_length` is the run's wall time over the recording's length; a render must
// stay at or below 1/30 (0.033: a minute in two seconds). The same run with the demonstration
// signal, which needs no decoding, shows what the frames alone take.
//
// `VersusSox` renders a 60 s and a 60 min 44.1 kHz WAV (no strip) and, in the same run, sox's
// spectrogram of the same file (`sox FILE -n spectrogram -x 3600`): counters `ombravel_s` and
// `sox_s` (wall times, medians of 3 runs for the minute, 1 for the hour), `ombravel_cpu_s` and
// `sox_cpu_s` (the CPU time, user and system, of the same runs, medians) and `ratio` (ombravel
// over sox, wall times; the goal is at most 1, better 0.5). Without sox on the PATH it is
// skipped.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "programs.h"

extern char** environ;

namespace {

constexpr double RecordingSeconds = 60.0;
constexpr int RecordingRate = 44100;

std::string Folder() {
  static const std::string folder = bench::MakeTemporaryFolder("ombravel-bench-");
  return folder;
}

// A recording of `seconds` written as `name`: a sweep from 200 to 2500 Hz over its length
// under a steady 440 Hz tone, written a minute at a time.
std::string MakeRecording(const std::string& name, double seconds) {
  const std::string wav = Folder() + "/" + name;
  SF_INFO info{};
  info.samplerate = RecordingRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(wav.c_str(), SFM_WRITE, &info);
  if (file == nullptr) std::abort();
  const auto count = static_cast<size_t>(seconds * RecordingRate);
  std::vector<short> samples(60 * RecordingRate);
  for (size_t from = 0; from < count; from += samples.size()) {
    const size_t run = std::min(samples.size(), count - from);
    for (size_t i = 0; i < run; ++i) {
      const double t = static_cast<double>(from + i) / RecordingRate;
      const double sweep_phase = 200 * t + 0.5 * (2300 / seconds) * t * t;
      samples[i] =
          static_cast<short>(std::lround(14000 * std::sin(2 * std::numbers::pi * sweep_phase) +
                                         6000 * std::sin(2 * std::numbers::pi * 440 * t)));
    }
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(run));
  }
  sf_close(file);
  return wav;
}

std::string Recording() {
  static const std::string path = MakeRecording("minute.wav", RecordingSeconds);
  return path;
}

using bench::Ombravel;

// Runs `program` (found on the PATH) with `args`; false when it does not end with exit code 0.
// `cpu_seconds`, when given, receives the CPU time (user and system) the program took.
bool RunProgram(std::vector<std::string> strings, double* cpu_seconds = nullptr) {
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  // What it prints (sox's version) stays out of the benchmark's table.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (failed != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  if (cpu_seconds != nullptr) {
    *cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `ombravel render` with `args`; false when it does not end with exit code 0.
bool RunRender(const std::vector<std::string>& args) {
  std::vector<std::string> strings{Ombravel(), "render"};
  strings.insert(strings.end(), args.begin(), args.end());
  return RunProgram(strings);
}

// The medians of `runs` runs of `program`: wall time and CPU time, in seconds.
struct Medians {
  double wall = -1.0;  // negative when a run failed
  double cpu = -1.0;
};

Medians MedianSeconds(const std::vector<std::string>& program, int runs) {
  std::vector<double> walls;
  std::vector<double> cpus;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    double cpu = 0;
    if (!RunProgram(program, &cpu)) return {};
    walls.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpus.push_back(cpu);
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

// ombravel's render and sox's spectrogram of one recording, in the same run.
void VersusSox(benchmark::State& state, double seconds) {
  if (!RunProgram({"sox", "--version"})) {
    state.SkipWithError("sox is not installed");
    return;
  }
  const std::string wav =
      seconds == RecordingSeconds ? Recording() : MakeRecording("hour.wav", seconds);
  const int runs = seconds > 600 ? 1 : 3;
  Medians ours;
  Medians sox;
  for (auto _ : state) {
    ours = MedianSeconds(
        {Ombravel(), "render", "--source", "file:" + wav, "--out", Folder() + "/end.png"}, runs);
    sox = MedianSeconds(
        {"sox", wav, "-n", "spectrogram", "-x", "3600", "-o", Folder() + "/sox.png"}, runs);
    if (ours.wall < 0 || sox.wall < 0) {
      state.SkipWithError("a run failed");
      return;
    }
    state.SetIterationTime(ours.wall);
  }
  state.counters["ombravel_s"] = ours.wall;
  state.counters["sox_s"] = sox.wall;
  state.counters["ombravel_cpu_s"] = ours.cpu;
  state.counters["sox_cpu_s"] = sox.cpu;
  state.counters["ratio"] = ours.wall / sox.wall;
  if (seconds > 600) std::filesystem::remove(wav);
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
BENCHMARK_CAPTURE(VersusSox, minute, 60.0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(VersusSox, hour, 3600.0)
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
