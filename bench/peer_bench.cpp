// Our programs against their peers on the same files, in the same run, each repetition running
// ours and then the peer so that both see the same load:
//   - ResampleAgainstSox: a 60 s 44.1 kHz WAV (a sweep from 200 to 2500 Hz under a 440 Hz
//     tone, as bench_render's) through our file source (decoded and resampled to 5,550 Hz by
//     libsoxr, in this process) against `sox FILE -r 5550 -n`;
//   - VersionAgainstSox: `ombravel --version` against `sox --version`, the wall time of each
//     (the median of 11 runs) and the shared objects each loads (the dynamic linker's list);
//   - DemoSignalMinute: a minute of the demonstration signal at 5,550 Hz, and beside it the
//     wall time of `ombravel render --source demo --seconds 60` (counter render_s).
// Counters ours_s and sox_s are wall times; without sox ours run alone and sox_missing is 1.
// (The render against sox's spectrogram is bench_render's VersusSox.)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "programs.h"
#include "signal/signals.h"

extern char** environ;

namespace {

constexpr int RecordingRate = 44100;
constexpr int MinuteSeconds = 60;

struct Folder {
  std::string path;
  Folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ombravel-bench-peers-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

const std::string& Dir() {
  static const Folder folder;
  return folder.path;
}

std::vector<short> MinuteSamples() {
  const auto count = static_cast<size_t>(MinuteSeconds * RecordingRate);
  std::vector<short> samples(count);
  for (size_t n = 0; n < count; ++n) {
    const double t = static_cast<double>(n) / RecordingRate;
    const double sweep_phase = 200 * t + 0.5 * (2300.0 / MinuteSeconds) * t * t;
    samples[n] =
        static_cast<short>(std::lround(14000 * std::sin(2 * std::numbers::pi * sweep_phase) +
                                       6000 * std::sin(2 * std::numbers::pi * 440 * t)));
  }
  return samples;
}

// A 16-bit mono WAV of the minute.
std::string Recording() {
  const std::string path = Dir() + "/minute.wav";
  if (std::filesystem::exists(path)) return path;
  static const std::vector<short> minute = MinuteSamples();
  SF_INFO info{};
  info.samplerate = RecordingRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) std::abort();
  sf_write_short(file, minute.data(), static_cast<sf_count_t>(minute.size()));
  sf_close(file);
  return path;
}

using bench::Ombravel;

// sox on PATH, or empty.
std::string Sox() {
  static const std::string sox = [] {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      const std::string candidate = dirs.substr(start, end - start) + "/sox";
      if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
    return std::string();
  }();
  return sox;
}

struct Timed {
  bool ok = false;
  double wall = 0;
  double cpu = 0;  // the child's user and system time
};

// Runs `args` with standard output and error into `err_path` (or /dev/null) and `extra_env`
// added; its wall and CPU time, ok when it ended with exit code 0.
Timed Run(std::vector<std::string> args, const std::string& err_path = "/dev/null",
          const std::vector<std::string>& extra_env = {}) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Timed timed;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return timed;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return timed;
  timed.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  timed.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  timed.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return timed;
}

// Without sox ours is measured alone, and the counter sox_missing says why sox's figures are
// not there.
bool HaveSox(benchmark::State& state) {
  if (!Sox().empty()) return true;
  state.counters["sox_missing"] = 1;
  return false;
}

void ResampleAgainstSox(benchmark::State& state) {
  const bool have_sox = HaveSox(state);
  const std::string wav = Recording();
  const std::vector<std::string> sox = {Sox(), wav, "-r", "5550", "-n"};
  std::vector<uint8_t> block(4096);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    const auto parsed = signals::ParseSignal("file:" + wav, error);
    auto source = parsed ? signals::MakeSource(*parsed, 5550.0, false, error) : nullptr;
    if (!source) {
      state.SkipWithError(("the file source failed: " + error).c_str());
      return;
    }
    size_t samples = 0;
    for (size_t got = block.size(); got == block.size();) {
      got = source->Take(block.data(), block.size());
      samples += got;
    }
    source.reset();
    const double ours =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Timed theirs = have_sox ? Run(sox) : Timed{true, 0, 0};
    if (!theirs.ok) {
      state.SkipWithError("sox -r 5550 failed");
      return;
    }
    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    if (have_sox) state.counters["sox_s"] = theirs.wall;
    state.counters["samples"] = static_cast<double>(samples);
  }
}

// The shared objects that `args` loads, as the dynamic linker lists them (LD_DEBUG=files).
std::set<std::string> LoadedObjects(const std::vector<std::string>& args) {
  const std::string log = Dir() + "/ld.log";
  Run(args, log, {"LD_DEBUG=files"});
  std::ifstream in(log);
  std::set<std::string> objects;
  std::string line;
  while (std::getline(in, line)) {
    const auto file = line.find("file=");
    if (file == std::string::npos || line.find("generating link map") == std::string::npos) {
      continue;
    }
    const auto end = line.find(' ', file);
    objects.insert(line.substr(file + 5, end - file - 5));
  }
  return objects;
}

size_t MediaObjects(const std::set<std::string>& objects) {
  static constexpr std::array<const char*, 12> Media = {
      "libSDL2",   "libpulse", "libasound", "libwayland", "libX11",  "libxcb",
      "libdbus-1", "libdecor", "libGL",     "libEGL",     "libXext", "libpipewire"};
  size_t count = 0;
  for (const std::string& object : objects) {
    const std::string name = std::filesystem::path(object).filename().string();
    for (const char* media : Media) {
      if (name.rfind(media, 0) == 0) {
        ++count;
        break;
      }
    }
  }
  return count;
}

void VersionAgainstSox(benchmark::State& state) {
  const bool have_sox = HaveSox(state);
  const std::vector<std::string> ours = {Ombravel(), "--version"};
  const std::vector<std::string> sox = {Sox(), "--version"};
  constexpr int Runs = 11;
  for (auto _ : state) {
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < Runs; ++i) {
      const Timed x = Run(ours);
      const Timed y = have_sox ? Run(sox) : Timed{true, 0, 0};
      if (!x.ok || !y.ok) {
        state.SkipWithError(!x.ok ? "ombravel --version failed" : "sox --version failed");
        return;
      }
      a.push_back(x.wall);
      b.push_back(y.wall);
    }
    std::nth_element(a.begin(), a.begin() + Runs / 2, a.end());
    std::nth_element(b.begin(), b.begin() + Runs / 2, b.end());
    state.SetIterationTime(a[Runs / 2]);
    state.counters["ours_s"] = a[Runs / 2];
    if (have_sox) state.counters["sox_s"] = b[Runs / 2];
  }
  const std::set<std::string> our_objects = LoadedObjects(ours);
  state.counters["ours_objects"] = static_cast<double>(our_objects.size());
  state.counters["ours_media_objects"] = static_cast<double>(MediaObjects(our_objects));
  if (have_sox) state.counters["sox_objects"] = static_cast<double>(LoadedObjects(sox).size());
}

void DemoSignalMinute(benchmark::State& state) {
  const Timed render = Run({Ombravel(), "render", "--source", "demo", "--seconds", "60", "--out",
                            Dir() + "/demo.png", "--strip", Dir() + "/demo-strip.png"});
  if (!render.ok) {
    state.SkipWithError("ombravel render --source demo failed");
    return;
  }
  std::string error;
  const auto parsed = signals::ParseSignal("demo", error);
  std::vector<uint8_t> block(5550);
  for (auto _ : state) {
    auto source = parsed ? signals::MakeSource(*parsed, 5550.0, false, error) : nullptr;
    if (!source) {
      state.SkipWithError(("the demonstration signal failed: " + error).c_str());
      return;
    }
    for (int second = 0; second < MinuteSeconds; ++second) source->Next(block.data(), block.size());
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["render_s"] = render.wall;
}

BENCHMARK(ResampleAgainstSox)
    ->Iterations(1)
    ->Repetitions(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(VersionAgainstSox)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DemoSignalMinute)->Iterations(3)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace
