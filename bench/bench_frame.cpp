// bench_frame: one pass of the analyzer's frame loop with every panel running (the scope copy
// and trace, the spectrum copy, transform, maximum search and panel, and the waterfall
// advance), headless, on a host record that holds two tones. The frame's share of one 60 Hz
// display refresh is printed as a counter; the analyzer must stay far below it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"
#include "display/screen.h"
#include "display/waterfall.h"
#include "pc/bios/host_record.h"
#include "pc/machine/machine.h"

namespace {

constexpr double RefreshSeconds = 1.0 / 60.0;

// A record with 128 + 60 cos(2 pi 300 n / 5550) + 30 cos(2 pi 1200 n / 5550) in both rings.
std::string WriteToneRecord() {
  std::vector<unsigned char> record(pc::HostRecordSize, 0);
  auto tone = [](size_t n) {
    const double t = static_cast<double>(n) / 5550.0;
    return static_cast<unsigned char>(
        std::lround(128 + 60 * std::cos(2 * M_PI * 300 * t) + 30 * std::cos(2 * M_PI * 1200 * t)));
  };
  for (size_t n = 0; n < host_record::ScopeRingSize; ++n)
    record[host_record::ScopeRingOffset + n] = tone(n);
  for (size_t n = 0; n < host_record::SpectrumRingSize; ++n)
    record[host_record::SpectrumRingOffset + n] = tone(n);
  char path[] = "/tmp/ombravel-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
    std::abort();
  }
  close(fd);
  return path;
}

void AnalyzerFrame(benchmark::State& state) {
  const std::string record = WriteToneRecord();
  setenv("OMBRAVEL_DISPLAY", "headless", 1);
  setenv("OMBRAVEL_HOST_BUFFER", record.c_str(), 1);
  pc::StartMachine(pc::ProgramKind::Analyzer);
  pc::OpenHostRecord();
  static Analyzer a;
  CheckLaunchToken(a);
  InitScreen(a.SampleRateHz);
  a.Spectral.FftSize = 1024;
  a.Spectral.SetAnalysisParameters();
  std::chrono::duration<double> spent{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    CopyScopeSamples(a.SampleWindow);
    DrawScope(a.Scope, a.SampleWindow.data());
    CopySpectrumSamples(a.SampleWindow);
    a.Spectral.LoadFftInput(a.SampleWindow.data());
    a.Spectral.RunFft();
    a.Spectral.FindSpectrumMax();
    DrawSpectrum(a.Spectrum, a.Spectral, a.SampleRateHz);
    AdvanceWaterfall(a.Spectral, a.Spectrum);
    benchmark::ClobberMemory();
    spent += std::chrono::steady_clock::now() - start;
  }
  // The frame's wall time over one display refresh: 0.05 means 5 % of a 60 Hz frame.
  state.counters["share_of_60Hz_frame"] =
      spent.count() / static_cast<double>(state.iterations()) / RefreshSeconds;
  unlink(record.c_str());
}

BENCHMARK(AnalyzerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
