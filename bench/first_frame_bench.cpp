// bench_first_frame: how long `ombravel analyze --source sine:1000` takes from its start to the
// end of the window's first frame (the snapshot of frame 1, written as the frame ends), on an X
// server of its own (Xvfb with a window manager). Reported, never asserted: a busy machine
// changes it; the goal (100 ms) holds for an idle one. Each repetition is one start.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <string>

#include "desktop_util.h"
#include "run.h"

namespace {

desktop_test::XServer* server = nullptr;

double RealtimeSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ModifiedSeconds(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

void FirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    testing_support::TempDir dir;
    const std::string snapshot = dir / "first.png";
    const double start = RealtimeSeconds();
    desktop_test::Background host(testing_support::Program("ombravel"),
                                  {"analyze", "--source", "sine:1000"},
                                  {{"DISPLAY", server->display()},
                                   {"OMBRAVEL_SNAPSHOT", "1:" + snapshot},
                                   {"OMBRAVEL_KEYS", "2:Esc"}});
    if (host.Wait(desktop_test::HangLimit) != std::optional<int>(0)) {
      state.SkipWithError(("the analyzer failed: " + host.Err()).c_str());
      return;
    }
    const double end = ModifiedSeconds(snapshot);
    if (end < 0) {
      state.SkipWithError("the analyzer wrote no snapshot of frame 1");
      return;
    }
    state.SetIterationTime(end - start);
  }
}

BENCHMARK(FirstFrame)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!desktop_test::BuiltWithWindow()) {
    std::printf("bench_first_frame: this build has no window backend; nothing to measure\n");
    return 0;
  }
  desktop_test::XServer x;
  if (!x.ok()) {
    std::fprintf(stderr, "bench_first_frame: %s\n", x.why().c_str());
    return 1;
  }
  server = &x;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  server = nullptr;
  return 0;
}
