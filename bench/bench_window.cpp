// bench_window: the analyzer's real-time figures in a window under an X server of its own (Xvfb
// with a window manager, no GPU), reported and never asserted: a busy machine changes them.
//   - the frame rate over 600 frames at the window's 60 Hz, over 150 at OMBRAVEL_FRAME_HZ=30,
//     and headless over 600 at OMBRAVEL_FRAME_HZ=100 (from the times of the snapshots of frame
//     100 and frame 100 + N), with the share of the beat that it reached;
//   - the CPU share of the analyzer in the window over 5 s with the waterfall paused (P) and
//     the analysis frozen (A), against the 10 % that the README promises;
//   - at scale 2 and at scale 8, running on sine:1000 and with the waterfall paused, over 600
//     frames (10 s): the CPU shares of the analyzer (analyzer_cpu), of the host that feeds its
//     record (host_cpu) and of the X server (x_cpu), and the frames a second (from the
//     snapshots' times), against the goals (scale 2: analyzer at most 1 %, X at most 2 %;
//     scale 8: 60.00 frames a second, analyzer at most 5 %, X at most 8 %).
//   - the CPU share of a headless live run and its host over 3 s, paced by the host's time and
//     with OMBRAVEL_FRAME_HZ=0.
//   - the floor beside them (WindowFloor): the CPU share of the least that a window at the 60 Hz
//     beat does on the same X server, over as many ticks. It sleeps to the beat and, each tick,
//     fills one small rectangle of its window in the other of two colours and flushes: one
//     wake-up and one write to the server, as the analyzer's frame takes at the least. What a
//     machine charges for these two alone shows beside the analyzer's share.
// The CPU shares are the time that each process's threads ran (their schedstat, to the
// nanosecond) over the wall time: the clock ticks of /proc/PID/stat come in steps of 10 ms,
// 0.2 % of a core over 5 s, too coarse for a goal of 1 %.
// Each run is one iteration; --benchmark_repetitions gives medians.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop_util.h"
#include "pc/machine/ticks.h"
#include "run.h"

// After the others: the X library's macros (Bool, Status, None) would clash with their names.
#include <X11/Xlib.h>
#include <time.h>

namespace {

using desktop_test::Background;
using desktop_test::HangLimit;
using testing_support::Program;
using testing_support::TempDir;

desktop_test::XServer* server = nullptr;

int64_t ModifiedNs(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

std::unique_ptr<Background> Analyzer(std::map<std::string, std::string> env,
                                     const std::vector<std::string>& args) {
  env["DISPLAY"] = server->display();
  std::vector<std::string> all{"analyze", "--source", "sine:1000"};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<Background>(Program("ombravel"), all, env);
}

// Frames 100 and 100 + N are snapshots; their times lie N ticks of the beat apart.
void FrameRate(benchmark::State& state, double hz, int frames, const char* frame_hz,
               bool headless) {
  for (auto _ : state) {
    TempDir dir;
    const int last = 100 + frames;
    std::map<std::string, std::string> env{
        {"OMBRAVEL_SNAPSHOT",
         "100:" + dir / "a.png" + " " + std::to_string(last) + ":" + dir / "b.png"},
        {"OMBRAVEL_KEYS", std::to_string(last + 1) + ":Esc"}};
    if (*frame_hz != '\0') env["OMBRAVEL_FRAME_HZ"] = frame_hz;
    auto analyzer = Analyzer(
        env, headless ? std::vector<std::string>{"--headless"} : std::vector<std::string>{});
    if (analyzer->Wait(HangLimit) != std::optional<int>(0)) {
      state.SkipWithError(("the analyzer failed: " + analyzer->Err()).c_str());
      return;
    }
    const double seconds =
        static_cast<double>(ModifiedNs(dir / "b.png") - ModifiedNs(dir / "a.png")) / 1e9;
    state.SetIterationTime(seconds);
    state.counters["frames_per_s"] = frames / seconds;
    state.counters["of_beat"] = frames / seconds / hz;
  }
}

// The analyzer's CPU share over 5 s after `key` (p: waterfall paused, a: analysis frozen).
void PausedCpu(benchmark::State& state, const char* key) {
  for (auto _ : state) {
    auto host = Analyzer({{"OMBRAVEL_SCALE", "2"}, {"OMBRAVEL_KEYS", std::string("5:") + key}}, {});
    const auto analyzer = host->Child(HangLimit);
    if (!analyzer || !desktop_test::FindWindow(server->display(), "OMBRAVEL", HangLimit)) {
      state.SkipWithError(("no analyzer window: " + host->Err()).c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double before = desktop_test::RunSeconds(*analyzer);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double used = desktop_test::RunSeconds(*analyzer) - before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["cpu_share"] = used / wall;
    host->Signal(SIGINT);
    host->Wait(HangLimit);
  }
}

// Frames of a WindowCost run that are measured, after its first 100.
constexpr int MeasuredFrames = 600;

// The analyzer at `scale`, running (or paused with P at frame 5): over MeasuredFrames frames
// (10 s at the beat) the CPU of the analyzer, of its host and of the X server, and the frames a
// second between the snapshots of frames 100 and 100 + MeasuredFrames.
void WindowCost(benchmark::State& state, int scale, bool paused) {
  constexpr int last = 100 + MeasuredFrames;
  for (auto _ : state) {
    TempDir dir;
    std::string keys = std::to_string(last + 10) + ":Esc";
    if (paused) keys = "5:p " + keys;
    auto host = Analyzer({{"OMBRAVEL_SCALE", std::to_string(scale)},
                          {"OMBRAVEL_KEYS", keys},
                          {"OMBRAVEL_SNAPSHOT", "100:" + dir / "a.png" + " " +
                                                    std::to_string(last) + ":" + dir / "b.png"}},
                         {});
    const auto analyzer = host->Child(HangLimit);
    if (!analyzer || !desktop_test::WaitFor([&] { return ModifiedNs(dir / "a.png") > 0; })) {
      state.SkipWithError(("no analyzer window: " + host->Err()).c_str());
      return;
    }
    const double analyzer_before = desktop_test::RunSeconds(*analyzer);
    const double host_before = desktop_test::RunSeconds(host->pid());
    const double x_before = desktop_test::RunSeconds(server->server_pid());
    const auto start = std::chrono::steady_clock::now();
    if (!desktop_test::WaitFor([&] { return ModifiedNs(dir / "b.png") > 0; })) {
      state.SkipWithError(("the analyzer did not reach frame " + std::to_string(last)).c_str());
      return;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double analyzer_used = desktop_test::RunSeconds(*analyzer) - analyzer_before;
    const double host_used = desktop_test::RunSeconds(host->pid()) - host_before;
    const double x_used = desktop_test::RunSeconds(server->server_pid()) - x_before;
    const double seconds =
        static_cast<double>(ModifiedNs(dir / "b.png") - ModifiedNs(dir / "a.png")) / 1e9;
    host->Wait(HangLimit);
    state.SetIterationTime(wall);
    state.counters["analyzer_cpu"] = analyzer_used / wall;
    state.counters["host_cpu"] = host_used / wall;
    state.counters["x_cpu"] = x_used / wall;
    state.counters["frames_per_s"] = MeasuredFrames / seconds;
  }
}

// The CPU time of the calling thread, to the nanosecond.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The floor: over MeasuredFrames ticks of the analyzer's own 60 Hz beat, a sleep to each tick and
// one fill of a 16 x 16 rectangle of a window of its own, flushed; the thread's CPU share over
// the ticks' wall time.
void WindowFloor(benchmark::State& state) {
  for (auto _ : state) {
    Display* display = XOpenDisplay(server->display().c_str());
    if (display == nullptr) {
      state.SkipWithError(("cannot open the display " + server->display()).c_str());
      return;
    }
    const int screen = DefaultScreen(display);
    const ::Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 64, 64,
                                                0, 0, BlackPixel(display, screen));
    XMapWindow(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSync(display, False);
    pc::Ticks beat{.hz = 60};
    pc::WaitForNextTick(beat);  // tick 0: the beat starts
    const double cpu_before = ThreadSeconds();
    for (int tick = 1; tick <= MeasuredFrames; ++tick) {
      pc::WaitForNextTick(beat);
      XSetForeground(display, gc,
                     (tick & 1) != 0 ? WhitePixel(display, screen) : BlackPixel(display, screen));
      XFillRectangle(display, window, gc, 0, 0, 16, 16);
      XFlush(display);
    }
    const double used = ThreadSeconds() - cpu_before;
    const double wall = static_cast<double>(pc::MonotonicNs() - beat.start_ns) / 1e9;
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    state.SetIterationTime(wall);
    state.counters["floor_cpu"] = used / wall;
  }
}

// The CPU share of a headless live run (the analyzer and its host) over 3 s: paced by the host's
// time (`frame_hz` empty) or not (OMBRAVEL_FRAME_HZ=0).
void HeadlessLiveCpu(benchmark::State& state, const char* frame_hz) {
  for (auto _ : state) {
    std::map<std::string, std::string> env;
    if (*frame_hz != '\0') env["OMBRAVEL_FRAME_HZ"] = frame_hz;
    Background host(Program("ombravel"), {"analyze", "--headless", "--source", "sine:1000"}, env);
    const auto analyzer = host.Child(HangLimit);
    if (!analyzer) {
      state.SkipWithError(("no analyzer: " + host.Err()).c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto used = [&] {
      return desktop_test::RunSeconds(*analyzer) + desktop_test::RunSeconds(host.pid());
    };
    const double before = used();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["cpu_share"] = (used() - before) / wall;
    host.Signal(SIGTERM);
    host.Wait(HangLimit);
  }
}

}  // namespace

BENCHMARK_CAPTURE(HeadlessLiveCpu, paced_by_the_host, "")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(HeadlessLiveCpu, FRAME_HZ_0, "0")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK(WindowFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(WindowCost, scale2_running, 2, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(WindowCost, scale2_paused, 2, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(WindowCost, scale8_running, 8, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(WindowCost, scale8_paused, 8, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(FrameRate, window_60Hz, 60.0, 600, "", false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(FrameRate, window_FRAME_HZ_30, 30.0, 150, "30", false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(FrameRate, headless_FRAME_HZ_100, 100.0, 600, "100", true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(PausedCpu, waterfall_paused, "p")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(PausedCpu, analysis_frozen, "a")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!desktop_test::BuiltWithWindow()) {
    std::printf("bench_window: this build has no window backend; nothing to measure\n");
    return 0;
  }
  // Room for a window at scale 8 (5120 x 3840).
  desktop_test::XServer x("5400x4000x24");
  if (!x.ok()) {
    std::fprintf(stderr, "bench_window: %s\n", x.why().c_str());
    return 1;
  }
  server = &x;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  server = nullptr;
  return 0;
}
