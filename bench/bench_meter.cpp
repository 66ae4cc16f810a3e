// bench_meter: one measuring pass of the frequency meter (capture of 4096 samples, transform,
// maximum search, readout) on the simulated board. With the real clock the board keeps pace
// with real time, so a pass lasts as long as on the PC: 4096 periods of 215 timer clocks,
// about 0.738 s. With the fast clock the same pass shows what the simulation and the
// arithmetic cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "freqmeter/meter.h"
#include "pc/chips/board_sim.h"
#include "pc/chips/port_bus.h"

namespace {

void MeasuringPassOnTheSimulatedBoard(benchmark::State& state, pc::BoardClock clock) {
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
  state.counters["samples_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * MeterSampleCount, benchmark::Counter::kIsRate);
  pc::UsePortBus(before);
}

BENCHMARK_CAPTURE(MeasuringPassOnTheSimulatedBoard, real_clock, pc::BoardClock::Real)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(MeasuringPassOnTheSimulatedBoard, fast_clock, pc::BoardClock::Fast)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
