// The spectral engine's per-frame work against FFTW in single precision, at every length the
// programs use.
//
// Engine: LoadFftInput + RunFft + FindSpectrumMax; the analyzer's form up to 1024, the meter's at
// 4096. The transform works in place, so every iteration loads the block again.
// EngineInLanes: the same at 1024 and 4096 in each lanes that the build offers on this
// processor (spectral/lanes.h; the Engine figures run in the widest), named by the lanes:
// what the wider lanes save, in one process.
// FFTW: the same work with an FFTW_MEASURE plan of the real transform (r2c) of the same length:
// the bytes scaled into the plan's input, the transform, and the largest magnitude of the same
// bins. The report gives the engine's time over FFTW's for each length.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "spectral/engine.h"
#include "spectral/lanes.h"

namespace {

std::vector<uint8_t> NoiseBlock(int n) {
  std::mt19937 generator(4711);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> block(static_cast<size_t>(n));
  for (auto& sample : block) sample = static_cast<uint8_t>(byte(generator));
  return block;
}

template <class Engine>
void EngineAtLength(benchmark::State& state) {
  const auto engine = std::make_unique<Engine>();
  engine->FftSize = static_cast<int16_t>(state.range(0));
  engine->SetAnalysisParameters();
  const std::vector<uint8_t> block = NoiseBlock(engine->FftSize);
  for (auto _ : state) {
    engine->LoadFftInput(block.data());
    engine->RunFft();
    engine->FindSpectrumMax();
    benchmark::DoNotOptimize(engine->SpectrumMax);
  }
  state.SetItemsProcessed(state.iterations() * engine->FftSize);
}

template <class Engine>
void EngineInLanes(benchmark::State& state, spectral_lanes::Lanes lanes) {
  if (spectral_lanes::Use(lanes) != lanes) {
    state.SkipWithError("these lanes are not offered here");
  } else {
    EngineAtLength<Engine>(state);
  }
  spectral_lanes::Use(spectral_lanes::Widest());
}
void AnalyzerInLanes(benchmark::State& state, spectral_lanes::Lanes lanes) {
  EngineInLanes<AnalyzerEngine>(state, lanes);
}
void MeterInLanes(benchmark::State& state, spectral_lanes::Lanes lanes) {
  EngineInLanes<MeterEngine>(state, lanes);
}

// The bins the engine's form searches at length n: 0 or 1 up to n / 2.
struct BinRange {
  int first;
  int last;
};
BinRange SearchedBins(int n) {
  if (n == MeterForm::LongestFft) return {1, n / 2};
  return {n == AnalyzerForm::LongestFft ? 1 : 0, n / 2};
}

float LargestMagnitude(const fftwf_complex* out, BinRange bins) {
  float largest = 0;
  for (int k = bins.first; k <= bins.last; ++k) {
    const float magnitude = std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]);
    if (magnitude > largest) largest = magnitude;
  }
  return largest;
}

void FftwR2c(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<uint8_t> block = NoiseBlock(n);
  float* in = fftwf_alloc_real(static_cast<size_t>(n));
  fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
  const float scale = 1.0f / 128.0f / static_cast<float>(n);
  for (auto _ : state) {
    for (int i = 0; i < n; ++i)
      in[i] = static_cast<float>(block[static_cast<size_t>(i)] - 128) * scale;
    fftwf_execute(plan);
    benchmark::DoNotOptimize(LargestMagnitude(out, SearchedBins(n)));
  }
  state.SetItemsProcessed(state.iterations() * n);
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

BENCHMARK(EngineAtLength<AnalyzerEngine>)
    ->Name("Engine")
    ->RangeMultiplier(2)
    ->Range(32, 1024)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(EngineAtLength<MeterEngine>)->Name("Engine")->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(AnalyzerInLanes, OneAtATime, spectral_lanes::Lanes::OneAtATime)
    ->Arg(1024)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(AnalyzerInLanes, Sse2, spectral_lanes::Lanes::Sse2)
    ->Arg(1024)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(AnalyzerInLanes, Avx2, spectral_lanes::Lanes::Avx2)
    ->Arg(1024)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MeterInLanes, Sse2, spectral_lanes::Lanes::Sse2)
    ->Arg(4096)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MeterInLanes, Avx2, spectral_lanes::Lanes::Avx2)
    ->Arg(4096)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(FftwR2c)->Name("FftwR2c")->RangeMultiplier(2)->Range(32, 1024)->Arg(4096)->Unit(
    benchmark::kMicrosecond);

}  // namespace
