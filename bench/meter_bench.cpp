// The frequency meter: the compute of one measuring pass (transform, maximum search and
// readout of 4096 samples of a 1 kHz tone), and whole passes on the simulated board. With the
// real clock the board keeps pace with real time, so a pass lasts as long as on the PC: 4096
// periods of 215 timer clocks, about 0.738 s; what it costs is the process's CPU time over the
// passes (getrusage: user and system time, the sleeps' wake-ups included) against their wall
// time. With the fast clock the same pass shows what the simulation and the arithmetic cost.
//
// Counters of the passes (medians over the repetitions):
//   cpu_ms        the process's CPU time a pass, in milliseconds (getrusage)
//   core_percent  that CPU time against the pass's wall time, in per cent of one core
//   wakeups       the process's context switches a pass (each sleep of the pacing is one)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "freqmeter/meter.h"
#include "pc/chips/board_sim.h"
#include "pc/chips/port_bus.h"
#include "pc/runtime/console.h"

namespace {

void MeterCompute(benchmark::State& state) {
  pc::ConsoleEnsureTextMode();
  auto meter = std::make_unique<FrequencyMeter>();
  meter->Spectral.SetAnalysisParameters();
  meter->SampleRateHz = 5550;
  for (size_t n = 0; n < meter->Board.MeterSamples.size(); ++n) {
    const double t = 2 * std::numbers::pi * 1000 * static_cast<double>(n) / 5550;
    meter->Board.MeterSamples[n] = static_cast<uint8_t>(std::lround(128 + 100 * std::sin(t)));
  }
  for (auto _ : state) {
    meter->Spectral.LoadFftInput(meter->Board.MeterSamples.data());
    meter->Spectral.RunFft();
    meter->Spectral.FindSpectrumMax();
    ShowFrequency(*meter);
    benchmark::ClobberMemory();
  }
  state.counters["readout_hz"] = FrequencyOfBin(meter->Spectral.PeakBin, meter->SampleRateHz);
}

// The process's CPU time (user and system) and its context switches so far.
struct Usage {
  double cpu_seconds = 0;
  double switches = 0;
};

Usage ProcessUsage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime),
          static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
}

void MeasuringPassOnTheSimulatedBoard(benchmark::State& state, pc::BoardClock clock) {
  pc::ConsoleEnsureTextMode();
  std::string error;
  std::unique_ptr<pc::SimulatedBoard> board = pc::MakeSimulatedBoard("sine:1000", clock, error);
  if (!board) {
    state.SkipWithError(error.c_str());
    return;
  }
  pc::PortBus* before = pc::UsePortBus(board.get());
  auto meter = std::make_unique<FrequencyMeter>();
  if (!DetectBoard(meter->Board)) state.SkipWithError("the simulated board does not answer");
  meter->Spectral.SetAnalysisParameters();
  meter->SampleRateHz = ComputeSampleRate(meter->Board.TimerDivisor);
  // The first pass sets the board's real-time anchor; the measured passes follow it.
  MeasuringPass(*meter);
  const Usage before_passes = ProcessUsage();
  const auto wall_start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!MeasuringPass(*meter)) state.SkipWithError("the timer stopped");
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
  const Usage after_passes = ProcessUsage();
  const double cpu_seconds = after_passes.cpu_seconds - before_passes.cpu_seconds;
  state.counters["cpu_ms"] =
      benchmark::Counter(1e3 * cpu_seconds, benchmark::Counter::kAvgIterations);
  state.counters["core_percent"] = 100 * cpu_seconds / wall.count();
  state.counters["wakeups"] = benchmark::Counter(after_passes.switches - before_passes.switches,
                                                 benchmark::Counter::kAvgIterations);
  state.counters["readout_hz"] = FrequencyOfBin(meter->Spectral.PeakBin, meter->SampleRateHz);
  pc::UsePortBus(before);
}

BENCHMARK(MeterCompute)->Unit(benchmark::kMicrosecond);
// Real-time passes, two a repetition: about 1.5 s each, the medians of five.
BENCHMARK_CAPTURE(MeasuringPassOnTheSimulatedBoard, real_clock, pc::BoardClock::Real)
    ->Name("MeterPass/real_clock")
    ->Iterations(2)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(MeasuringPassOnTheSimulatedBoard, fast_clock, pc::BoardClock::Fast)
    ->Name("MeterPass/fast_clock")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
