// Speed of the spectral engine's per-frame work against FFTW in single precision.
//
// Engine: LoadFftInput + RunFft + FindSpectrumMax, at 1024 (the analyzer's longest length) and
// 4096 (the meter's). The transform works in place, so every iteration loads the block again.
// FFTW: the same work with an FFTW_MEASURE plan of the same length: scaling the bytes into the
// plan's input, the transform (r2c, and c2c for a complex transform like the engine's), and
// the largest magnitude of the same bins. After the runs, the engine's time over FFTW's is
// printed for each length, from the medians when there are repetitions.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "spectral/engine.h"

namespace {

std::vector<uint8_t> NoiseBlock(int n) {
  std::mt19937 generator(4711);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> block(static_cast<size_t>(n));
  for (auto& sample : block) sample = static_cast<uint8_t>(byte(generator));
  return block;
}

template <class Engine>
void BM_Engine(benchmark::State& state) {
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

// The bins the engine's form searches at length n.
struct BinRange {
  int first;
  int last;
};
BinRange SearchedBins(int n) {
  return n == 4096 ? BinRange{1, 2048} : BinRange{1, 512};
}

float LargestMagnitude(const fftwf_complex* out, BinRange bins) {
  float largest = 0;
  for (int k = bins.first; k <= bins.last; ++k) {
    const float magnitude = std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]);
    if (magnitude > largest) largest = magnitude;
  }
  return largest;
}

void BM_FftwR2c(benchmark::State& state) {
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

void BM_FftwC2c(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<uint8_t> block = NoiseBlock(n);
  fftwf_complex* in = fftwf_alloc_complex(static_cast<size_t>(n));
  fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(n));
  fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
  const float scale = 1.0f / 128.0f / static_cast<float>(n);
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      in[i][0] = static_cast<float>(block[static_cast<size_t>(i)] - 128) * scale;
      in[i][1] = 0;
    }
    fftwf_execute(plan);
    benchmark::DoNotOptimize(LargestMagnitude(out, SearchedBins(n)));
  }
  state.SetItemsProcessed(state.iterations() * n);
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

BENCHMARK(BM_Engine<AnalyzerEngine>)
    ->Name("Engine/Analyzer")
    ->Arg(1024)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Engine<MeterEngine>)->Name("Engine/Meter")->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftwR2c)->Name("Fftw/r2c")->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftwC2c)->Name("Fftw/c2c")->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

// Passes everything to the console and keeps one CPU time per benchmark: the median of the
// repetitions when there are some, else the single run's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that a log or a pipe gets plain text.
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (median || single) {
        cpu_us_[run.run_name.str()] = run.GetAdjustedCPUTime();
        from_medians_ = median;
      }
    }
  }

  void PrintRatios() const {
    struct Pair {
      const char* engine;
      int n;
    };
    for (const Pair& pair : {Pair{"Engine/Analyzer/1024", 1024}, Pair{"Engine/Meter/4096", 4096}}) {
      for (const char* reference : {"Fftw/r2c", "Fftw/c2c"}) {
        const std::string fftw = std::string(reference) + "/" + std::to_string(pair.n);
        const auto e = cpu_us_.find(pair.engine);
        const auto f = cpu_us_.find(fftw);
        if (e == cpu_us_.end() || f == cpu_us_.end() || f->second <= 0) continue;
        std::printf("ratio %-20s / %-14s = %7.1f  (%.2f us / %.2f us, %s)\n", pair.engine,
                    fftw.c_str(), e->second / f->second, e->second, f->second,
                    from_medians_ ? "median CPU time" : "CPU time of one run");
      }
    }
  }

 private:
  std::map<std::string, double> cpu_us_;  // CPU time per iteration in microseconds
  bool from_medians_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  reporter.PrintRatios();
  benchmark::Shutdown();
  fftwf_cleanup();
  return 0;
}
