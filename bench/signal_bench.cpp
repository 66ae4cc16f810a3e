// The generators: what a sample costs, as a render makes them (Next() for a minute at the
// host's 5550 Hz) and as the simulated board reads them (SampleAt() at the board's instants,
// 215 timer clocks apart, a few clocks after each sample is due). Beside them, in the same
// process, the level of the same minute of demo through the exact cosine alone, which is what
// every sample cost before the fast cosine took over.
//
// Counters (medians over the repetitions):
//   ns_per_sample  the wall time of one sample, in nanoseconds
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "signal/cycles.h"
#include "signal/signals.h"

namespace {

constexpr double HostRate = 5550.0;
constexpr size_t MinuteSamples = 60 * 5550;
// The simulated board's timer and the meter's divisor.
constexpr double TimerHz = 1193182.0;
constexpr uint64_t MeterDivisor = 215;
// The board reads its sample this many timer clocks after the sample is due.
constexpr uint64_t ReadDelayClocks = 37;
// The meter's pass: 4096 samples.
constexpr size_t PassSamples = 4096;

std::unique_ptr<signals::SignalSource> Source(const std::string& text, double rate,
                                              benchmark::State& state) {
  std::string error;
  const std::optional<signals::ParsedSignal> parsed = signals::ParseSignal(text, error);
  std::unique_ptr<signals::SignalSource> source =
      parsed ? signals::MakeSource(*parsed, rate, false, error) : nullptr;
  if (!source) state.SkipWithError(error.c_str());
  return source;
}

using Clock = std::chrono::steady_clock;

// The iterations' time over their samples, in nanoseconds.
double PerSample(Clock::duration elapsed, const benchmark::State& state, size_t samples) {
  const double ns = std::chrono::duration<double, std::nano>(elapsed).count();
  return ns / (static_cast<double>(state.iterations()) * static_cast<double>(samples));
}

// A minute of Next() at the host's rate (a fresh source each time: from its first sample).
void GeneratorMinute(benchmark::State& state, const std::string& text) {
  std::vector<uint8_t> out(MinuteSamples);
  const Clock::time_point began = Clock::now();
  for (auto _ : state) {
    std::unique_ptr<signals::SignalSource> source = Source(text, HostRate, state);
    if (!source) return;
    source->Next(out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] = PerSample(Clock::now() - began, state, MinuteSamples);
}

// One measuring pass of SampleAt() at the board's instants, 10 s into the run.
void GeneratorBoardPass(benchmark::State& state, const std::string& text) {
  std::unique_ptr<signals::SignalSource> source =
      Source(text, TimerHz / static_cast<double>(MeterDivisor), state);
  if (!source) return;
  const uint64_t first = 10 * 5550;
  unsigned sum = 0;
  const Clock::time_point began = Clock::now();
  for (auto _ : state) {
    for (uint64_t n = first; n < first + PassSamples; ++n) {
      const uint64_t clocks = n * MeterDivisor + ReadDelayClocks;
      sum += source->SampleAt(static_cast<double>(clocks) / TimerHz);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_sample"] = PerSample(Clock::now() - began, state, PassSamples);
}

// demo's minute with every level through CosineQ56: the reference for the two above.
void ExactCosineDemoMinute(benchmark::State& state) {
  const signals::ExactRate rate = signals::RateOf(HostRate);
  const signals::Dyadic tone = signals::DyadicOf(440.0f);
  const signals::Dyadic second = signals::DyadicOf(1250.0f);
  const signals::Dyadic start = signals::DyadicOf(200.0f);
  const signals::Dyadic end = signals::DyadicOf(2600.0f);
  const signals::Dyadic period = signals::DyadicOf(8.0f);
  std::vector<uint8_t> out(MinuteSamples);
  const Clock::time_point began = Clock::now();
  for (auto _ : state) {
    signals::ToneCounter a = signals::StartTone(tone, rate);
    signals::ToneCounter b = signals::StartTone(second, rate);
    signals::SweepCounter c = signals::StartSweep(start, end, period, rate);
    for (uint8_t& sample : out) {
      const int64_t level = 55 * signals::CosineQ56(signals::NextPhase(a)) +
                            25 * signals::CosineQ56(signals::NextPhase(b)) +
                            40 * signals::CosineQ56(signals::NextPhase(c));
      sample = static_cast<uint8_t>(128 + signals::RoundQ56(level));
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] = PerSample(Clock::now() - began, state, MinuteSamples);
}

BENCHMARK_CAPTURE(GeneratorMinute, demo, std::string("demo"))
    ->Name("Generators/minute/demo")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GeneratorMinute, sine, std::string("sine:1000"))
    ->Name("Generators/minute/sine")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ExactCosineDemoMinute)
    ->Name("Generators/minute/demo_exact_cosine")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GeneratorBoardPass, demo, std::string("demo"))
    ->Name("Generators/board_pass/demo")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GeneratorBoardPass, sine, std::string("sine:1000"))
    ->Name("Generators/board_pass/sine")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
