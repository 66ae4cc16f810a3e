// bench_startup: how long `ombravel render` takes to its first second of frames, and its peak
// memory, for recordings of 1 minute, 1 hour and 4 hours (44.1 kHz 16-bit WAV files of
// silence, made sparse so that the 4-hour one takes no room), and the same through a pipe from
// `cat`. Side by side the figures show that start-up and memory do not grow with the length:
// the sound is decoded and resampled as the frames ask for it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "programs.h"

namespace {

constexpr uint32_t Rate = 44100;

std::string Folder() {
  static const std::string folder = bench::MakeTemporaryFolder("ombravel-bench-start-");
  return folder;
}

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A mono 16-bit WAV of `seconds` of silence: the header, then a hole as long as the data.
std::string SilentWav(int seconds) {
  const std::string path = Folder() + "/" + std::to_string(seconds) + "s.wav";
  if (std::filesystem::exists(path)) return path;
  const uint32_t data = static_cast<uint32_t>(seconds) * Rate * 2;
  std::vector<uint8_t> header;
  for (const char* tag : {"RIFF"}) header.insert(header.end(), tag, tag + 4);
  PutLe(header, 36 + data, 4);
  for (const char* tag : {"WAVEfmt "}) header.insert(header.end(), tag, tag + 8);
  PutLe(header, 16, 4);
  PutLe(header, 1, 2);  // PCM
  PutLe(header, 1, 2);  // one channel
  PutLe(header, Rate, 4);
  PutLe(header, Rate * 2, 4);
  PutLe(header, 2, 2);
  PutLe(header, 16, 2);
  for (const char* tag : {"data"}) header.insert(header.end(), tag, tag + 4);
  PutLe(header, data, 4);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, header.data(), header.size()) != static_cast<ssize_t>(header.size()) ||
      ftruncate(fd, static_cast<off_t>(header.size() + data)) != 0) {
    std::abort();
  }
  close(fd);
  return path;
}

using bench::Ombravel;

// Runs `ombravel render` of the first second of `wav` (through a pipe from cat when `piped`);
// its peak memory in kilobytes, or -1 when it failed.
long RenderFirstSecond(const std::string& wav, bool piped) {
  const std::string out = Folder() + "/first.png";
  const std::string ombravel = Ombravel();
  int feed[2] = {-1, -1};
  pid_t cat = -1;
  if (piped) {
    if (pipe(feed) != 0) return -1;
    cat = fork();
    if (cat == 0) {
      dup2(feed[1], STDOUT_FILENO);
      close(feed[0]);
      close(feed[1]);
      execl("/bin/cat", "cat", wav.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  const std::string source = piped ? "file:-" : "file:" + wav;
  const pid_t pid = fork();
  if (pid == 0) {
    if (piped) {
      dup2(feed[0], STDIN_FILENO);
      close(feed[0]);
      close(feed[1]);
    }
    execl(ombravel.c_str(), ombravel.c_str(), "render", "--source", source.c_str(), "--seconds",
          "1", "--out", out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (piped) {
    close(feed[0]);
    close(feed[1]);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  if (cat > 0) {
    kill(cat, SIGTERM);
    waitpid(cat, nullptr, 0);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

void FirstSecond(benchmark::State& state, bool piped) {
  const auto seconds = static_cast<int>(state.range(0));
  const std::string wav = SilentWav(seconds);
  long peak = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const long rss = RenderFirstSecond(wav, piped);
    if (rss < 0) {
      state.SkipWithError("ombravel render failed");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peak = std::max(peak, rss);
  }
  state.counters["source_s"] = seconds;
  state.counters["peak_rss_kb"] = static_cast<double>(peak);
}

BENCHMARK_CAPTURE(FirstSecond, file, false)
    ->Arg(60)
    ->Arg(3600)
    ->Arg(14400)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstSecond, pipe, true)
    ->Arg(60)
    ->Arg(3600)
    ->Arg(14400)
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
