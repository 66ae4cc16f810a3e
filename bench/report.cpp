// bench_report: the benchmarks of this process (the analyzer's frame at every length, the
// spectral engine against FFTW's real transform of the same length, the meter's compute and
// passes, a PCX save, and our programs against sox on the same files: peer_bench.cpp), then
// the tables of what they mean, and last one table of every figure where users wait against
// its goal. With --results=DIR it also reads the figures that the other benchmark programs
// wrote there as JSON (bench_render.json, bench_startup.json, bench_window.json,
// bench_first_frame.json; NAME.absent holds why a program gave none): bench/run does that.
// The tables read the medians of the repetitions (--benchmark_repetitions), or the single
// run's figures without.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "freqmeter/interface_board.h"
#include "freqmeter/meter.h"
#include "goal_table.h"
#include "pc/chips/board_sim.h"
#include "results.h"

namespace {

constexpr double RefreshSeconds = 1.0 / 60.0;
// A meter pass captures 4096 samples, one every 215 clocks of the timer's 1,193,182 Hz input.
constexpr double CaptureSeconds =
    static_cast<double>(MeterSampleCount) * BoardTimerDivisor / pc::TimerInputClockHz;
constexpr int FrameLengths[] = {32, 64, 128, 256, 512, 1024};
constexpr int EngineLengths[] = {32, 64, 128, 256, 512, 1024, 4096};

// The goals the report checks.
constexpr double FrameShareGoal = 0.003;     // the frame at 1024: at most 0.3 % of 1/60 s
constexpr double EngineRatioGoal = 10;       // the engine: within 10 times FFTW at every length
constexpr double MeterShareGoal = 0.0005;    // the meter's compute: at most 0.05 % of a capture
constexpr double LiveFrameGoal1024 = 20e-6;  // a frame on a changing record at FFT 1024
constexpr double LiveFrameGoal32 = 5e-6;     // and at FFT 32
constexpr double RealClockCpuGoal = 0.005;   // the meter on the real clock: 0.5 % of a core

// The other benchmark programs whose JSON output the report reads.
constexpr const char* OtherPrograms[] = {"bench_render", "bench_startup", "bench_window",
                                         "bench_first_frame"};

using bench::Figure;

// Passes everything to the console and keeps every run's figures (the medians of the
// repetitions win over single runs).
class ReportCollector : public benchmark::ConsoleReporter {
 public:
  explicit ReportCollector(bench::Results& results)
      : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular), results_(results) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      bench::Run taken;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      taken.name = name;
      taken.aggregate = run.run_type == Run::RT_Aggregate;
      taken.median = taken.aggregate && run.aggregate_name == "median";
      if (run.error_occurred)
        taken.error = run.error_message.empty() ? "failed" : run.error_message;
      if (taken.aggregate && !taken.median) continue;
      const double per_second = benchmark::GetTimeUnitMultiplier(run.time_unit);
      taken.figure.cpu_seconds = run.GetAdjustedCPUTime() / per_second;
      taken.figure.real_seconds = run.GetAdjustedRealTime() / per_second;
      for (const auto& [counter, value] : run.counters)
        taken.figure.counters[counter] = value.value;
      results_.Add(taken);
    }
  }

  std::optional<Figure> Find(const std::string& name) const { return results_.Find(name); }
  bool FromMedians() const { return results_.FromMedians(); }

 private:
  bench::Results& results_;
};

using bench::Duration;

const char* Verdict(bool met) {
  return met ? "met" : "not met";
}

std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown processor";
}

void PrintReport(const ReportCollector& collector) {
  const benchmark::CPUInfo& cpu = benchmark::CPUInfo::Get();
  double load[1] = {0};
  if (getloadavg(load, 1) != 1) load[0] = -1;
  std::printf("\nombravel speed report (%s, CPU time; whole meter passes in wall time)\n",
              collector.FromMedians() ? "medians of the repetitions" : "single runs");
  std::printf("machine: %s, %d CPUs at %.0f MHz, load average %.1f\n\n", CpuModel().c_str(),
              cpu.num_cpus, cpu.cycles_per_second / 1e6, load[0]);

  std::printf("| analyzer frame, all panels | time | share of a 60 Hz frame |\n|---|---|---|\n");
  for (int n : FrameLengths) {
    const std::optional<Figure> frame = collector.Find("Frame/" + std::to_string(n));
    if (!frame) continue;
    const double share = frame->cpu_seconds / RefreshSeconds;
    std::printf("| FFT %d | %s | %.3f %%", n, Duration(frame->cpu_seconds).c_str(), 100 * share);
    if (n == 1024) std::printf(" (goal at most 0.3 %%: %s)", Verdict(share <= FrameShareGoal));
    std::printf(" |\n");
  }

  std::printf(
      "\n| analyzer frame on a changing record (sine:1000 fed as render feeds it) | time | "
      "share of a 60 Hz frame |\n|---|---|---|\n");
  for (int n : FrameLengths) {
    const std::optional<Figure> frame = collector.Find("FrameLive/" + std::to_string(n));
    if (!frame) continue;
    std::printf("| FFT %d | %s", n, Duration(frame->cpu_seconds).c_str());
    if (n == 1024 || n == 32) {
      const double goal = n == 1024 ? LiveFrameGoal1024 : LiveFrameGoal32;
      std::printf(" (goal at most %s: %s)", Duration(goal).c_str(),
                  Verdict(frame->cpu_seconds <= goal));
    }
    std::printf(" | %.3f %% |\n", 100 * frame->cpu_seconds / RefreshSeconds);
  }

  std::printf("\n| FFT length | engine | FFTW r2c | engine / FFTW (goal at most 10) |\n");
  std::printf("|---|---|---|---|\n");
  for (int n : EngineLengths) {
    const std::optional<Figure> engine = collector.Find("Engine/" + std::to_string(n));
    const std::optional<Figure> fftw = collector.Find("FftwR2c/" + std::to_string(n));
    if (!engine || !fftw || fftw->cpu_seconds <= 0) continue;
    const double ratio = engine->cpu_seconds / fftw->cpu_seconds;
    std::printf("| %d%s | %s | %s | %.1f (%s) |\n", n, n == 4096 ? " (meter)" : "",
                Duration(engine->cpu_seconds).c_str(), Duration(fftw->cpu_seconds).c_str(), ratio,
                Verdict(ratio <= EngineRatioGoal));
  }

  std::printf("\n| frequency meter | time | share of the %.3f s capture |\n|---|---|---|\n",
              CaptureSeconds);
  if (const std::optional<Figure> compute = collector.Find("MeterCompute")) {
    const double share = compute->cpu_seconds / CaptureSeconds;
    std::printf(
        "| compute of a pass (4096-point transform, search, readout) | %s | %.4f %% (goal "
        "at most 0.05 %%: %s) |\n",
        Duration(compute->cpu_seconds).c_str(), 100 * share, Verdict(share <= MeterShareGoal));
  }
  if (const std::optional<Figure> pass = collector.Find("MeterPass/real_clock")) {
    std::printf("| whole pass, board on the real clock | %s | %.1f %% |\n",
                Duration(pass->real_seconds).c_str(), 100 * pass->real_seconds / CaptureSeconds);
    // The process's CPU (every thread) where the benchmark counts it, else its thread's.
    const auto percent = pass->Counter("core_percent");
    const auto cpu_ms = pass->Counter("cpu_ms");
    if (pass->real_seconds > 0 || percent) {
      const double share = percent ? *percent / 100 : pass->cpu_seconds / pass->real_seconds;
      const double cpu = cpu_ms ? *cpu_ms / 1e3 : pass->cpu_seconds;
      std::printf(
          "| its CPU (the simulated board's pacing and the compute) | %s | %.2f %% of a "
          "core (goal at most 0.5 %%: %s) |\n",
          Duration(cpu).c_str(), 100 * share, Verdict(share <= RealClockCpuGoal));
    }
  }
  if (const std::optional<Figure> pass = collector.Find("MeterPass/fast_clock")) {
    std::printf("| whole pass, board on the fast clock (simulation and compute) | %s | |\n",
                Duration(pass->real_seconds).c_str());
  }

  if (const std::optional<Figure> save = collector.Find("PcxSave")) {
    std::printf("\n| screenshot | time |\n|---|---|\n| PCX save of the whole screen | %s |\n",
                Duration(save->cpu_seconds).c_str());
  }
}

// Reads the other programs' figures from `dir` into `results`; those that gave none go to
// `absent` with the reason.
void ReadOtherPrograms(const std::string& dir, bench::Results& results,
                       std::vector<bench::Absence>& absent) {
  for (const char* program : OtherPrograms) {
    const std::string base = dir + "/" + program;
    std::ifstream why(base + ".absent");
    std::string reason;
    if (why && std::getline(why, reason)) {
      absent.push_back({program, reason});
      continue;
    }
    std::string error;
    if (!results.ReadJson(base + ".json", error)) absent.push_back({program, error});
  }
}

double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void PrintGoals(const bench::Results& results, const std::vector<bench::Absence>& absent,
                double load_before, const std::string& results_dir, bool with_others) {
  const benchmark::CPUInfo& cpu = benchmark::CPUInfo::Get();
  std::printf(
      "\nWhere users wait: ours against the peers measured in this run, and the goals (medians "
      "of each benchmark's repetitions)\n");
  double load[3] = {-1, -1, -1};
  if (getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = -1;
  std::printf(
      "machine: %s, %d CPUs; load average %.1f when bench_report started, %.1f / %.1f / "
      "%.1f (1, 5, 15 min) at its end",
      CpuModel().c_str(), cpu.num_cpus, load_before, load[0], load[1], load[2]);
  std::ifstream start(results_dir + "/loadavg");
  std::string at_start;
  if (with_others && std::getline(start, at_start)) {
    std::printf(", %s (1, 5, 15 min) when the run began", at_start.c_str());
  }
  std::printf("\n");
  if (!with_others) {
    std::printf(
        "(without --results: the figures of bench_render, bench_startup, bench_window and "
        "bench_first_frame are not read; `make bench` runs them all)\n");
  }
  std::printf("\n%s", bench::FormatGoalTable(bench::GoalRows(results, absent)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const double load_before = LoadAverage();
  // --results=DIR is ours; the rest goes to the benchmark library.
  std::string results_dir;
  bool with_others = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--results=")) {
      results_dir = std::string(arg.substr(10));
      with_others = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::Results results;
  std::vector<bench::Absence> absent;
  if (with_others) {
    ReadOtherPrograms(results_dir, results, absent);
  } else {
    for (const char* program : OtherPrograms)
      absent.push_back({program, "not read (no --results)"});
  }
  ReportCollector collector(results);
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::fflush(stdout);
  PrintReport(collector);
  PrintGoals(results, absent, load_before, results_dir, with_others);
  benchmark::Shutdown();
  fftwf_cleanup();
  return 0;
}
