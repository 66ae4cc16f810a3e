// The frequency meter: the compute of one measuring pass (transform, maximum search and
// readout of 4096 samples of a 1 kHz tone), and whole passes on the simulated board. With the
// real clock the board keeps pace with real time, so a pass lasts as long as on the PC: 4096
// periods of 215 timer clocks, about 0.738 s. With the fast clock the same pass shows what the
// simulation and the arithmetic cost.
#include <benchmark/benchmark.h>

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
  for (auto _ : state) {
    if (!MeasuringPass(*meter)) state.SkipWithError("the timer stopped");
  }
  state.counters["readout_hz"] = FrequencyOfBin(meter->Spectral.PeakBin, meter->SampleRateHz);
  pc::UsePortBus(before);
}

BENCHMARK(MeterCompute)->Unit(benchmark::kMicrosecond);
// Two real-time passes, once: what a capture takes, not a figure to take a median of.
BENCHMARK_CAPTURE(MeasuringPassOnTheSimulatedBoard, real_clock, pc::BoardClock::Real)
    ->Name("MeterPass/real_clock")
    ->Iterations(2)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(MeasuringPassOnTheSimulatedBoard, fast_clock, pc::BoardClock::Fast)
    ->Name("MeterPass/fast_clock")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
