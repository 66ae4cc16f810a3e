// bench_report: every benchmark of the project in one process, then one table of what they
// mean: the analyzer's frame against a 60 Hz display refresh at every transform length, the
// spectral engine against FFTW's real transform of the same length (a ratio, both measured
// here), the meter's compute against its 0.738 s capture, and a PCX save. The table reads the
// medians of the repetitions (--benchmark_repetitions), or the single run's figures without.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "freqmeter/interface_board.h"
#include "freqmeter/meter.h"
#include "pc/chips/board_sim.h"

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

struct Figure {
  double cpu_seconds = 0;
  double real_seconds = 0;
};

// Passes everything to the console and keeps, per benchmark, the median of its repetitions
// (or its single run's figures).
class ReportCollector : public benchmark::ConsoleReporter {
 public:
  ReportCollector() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      const double per_second = benchmark::GetTimeUnitMultiplier(run.time_unit);
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      figures_[name] = {run.GetAdjustedCPUTime() / per_second,
                        run.GetAdjustedRealTime() / per_second};
      if (median) from_medians_ = true;
    }
  }

  const Figure* Find(const std::string& name) const {
    const auto found = figures_.find(name);
    return found == figures_.end() ? nullptr : &found->second;
  }
  bool FromMedians() const { return from_medians_; }

 private:
  std::map<std::string, Figure> figures_;
  bool from_medians_ = false;
};

std::string Duration(double seconds) {
  char text[32];
  if (seconds >= 0.1) {
    std::snprintf(text, sizeof text, "%.3f s", seconds);
  } else if (seconds >= 1e-3) {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.2f µs", seconds * 1e6);
  }
  return text;
}

const char* Verdict(bool met) {
  return met ? "met" : "NOT met";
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
    const Figure* frame = collector.Find("Frame/" + std::to_string(n));
    if (frame == nullptr) continue;
    const double share = frame->cpu_seconds / RefreshSeconds;
    std::printf("| FFT %d | %s | %.3f %%", n, Duration(frame->cpu_seconds).c_str(), 100 * share);
    if (n == 1024) std::printf(" (goal at most 0.3 %%: %s)", Verdict(share <= FrameShareGoal));
    std::printf(" |\n");
  }

  std::printf(
      "\n| analyzer frame on a changing record (sine:1000 fed as render feeds it) | time | "
      "share of a 60 Hz frame |\n|---|---|---|\n");
  for (int n : FrameLengths) {
    const Figure* frame = collector.Find("FrameLive/" + std::to_string(n));
    if (frame == nullptr) continue;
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
    const Figure* engine = collector.Find("Engine/" + std::to_string(n));
    const Figure* fftw = collector.Find("FftwR2c/" + std::to_string(n));
    if (engine == nullptr || fftw == nullptr || fftw->cpu_seconds <= 0) continue;
    const double ratio = engine->cpu_seconds / fftw->cpu_seconds;
    std::printf("| %d%s | %s | %s | %.1f (%s) |\n", n, n == 4096 ? " (meter)" : "",
                Duration(engine->cpu_seconds).c_str(), Duration(fftw->cpu_seconds).c_str(), ratio,
                Verdict(ratio <= EngineRatioGoal));
  }

  std::printf("\n| frequency meter | time | share of the %.3f s capture |\n|---|---|---|\n",
              CaptureSeconds);
  if (const Figure* compute = collector.Find("MeterCompute")) {
    const double share = compute->cpu_seconds / CaptureSeconds;
    std::printf(
        "| compute of a pass (4096-point transform, search, readout) | %s | %.4f %% (goal "
        "at most 0.05 %%: %s) |\n",
        Duration(compute->cpu_seconds).c_str(), 100 * share, Verdict(share <= MeterShareGoal));
  }
  if (const Figure* pass = collector.Find("MeterPass/real_clock")) {
    std::printf("| whole pass, board on the real clock | %s | %.1f %% |\n",
                Duration(pass->real_seconds).c_str(), 100 * pass->real_seconds / CaptureSeconds);
    if (pass->real_seconds > 0) {
      const double share = pass->cpu_seconds / pass->real_seconds;
      std::printf(
          "| its CPU (the simulated board's pacing and the compute) | %s | %.2f %% of a "
          "core (goal at most 0.5 %%: %s) |\n",
          Duration(pass->cpu_seconds).c_str(), 100 * share, Verdict(share <= RealClockCpuGoal));
    }
  }
  if (const Figure* pass = collector.Find("MeterPass/fast_clock")) {
    std::printf("| whole pass, board on the fast clock (simulation and compute) | %s | |\n",
                Duration(pass->real_seconds).c_str());
  }

  if (const Figure* save = collector.Find("PcxSave")) {
    std::printf("\n| screenshot | time |\n|---|---|\n| PCX save of the whole screen | %s |\n",
                Duration(save->cpu_seconds).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ReportCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::fflush(stdout);
  PrintReport(collector);
  benchmark::Shutdown();
  fftwf_cleanup();
  return 0;
}
