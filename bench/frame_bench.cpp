// One pass of the analyzer's frame loop with every panel running (the scope copy and trace, the
// spectrum copy, transform, maximum search and panel, and the waterfall advance), headless, at
// every transform length: on a host record file that holds two tones and never changes
// (Frame), and on a record in memory that takes the next 1/60 s of sine:1000 before every frame,
// as `ombravel render` feeds it (FrameLive). The report sets their times against one 60 Hz
// display refresh. A PCX save of the screen that the frames leave.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"
#include "display/screen.h"
#include "display/screenshot.h"
#include "display/waterfall.h"
#include "host/host_record_writer.h"
#include "pc/bios/host_record.h"
#include "pc/machine/machine.h"
#include "signal/signals.h"

namespace {

// A record with 128 + 60 cos(2 pi 300 n / 5550) + 30 cos(2 pi 1200 n / 5550) in both rings.
std::string WriteToneRecord() {
  std::vector<unsigned char> record(pc::HostRecordSize, 0);
  auto tone = [](size_t n) {
    const double t = 2 * std::numbers::pi * static_cast<double>(n) / 5550.0;
    return static_cast<unsigned char>(
        std::lround(128 + 60 * std::cos(300 * t) + 30 * std::cos(1200 * t)));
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

// The headless machine on the tone record, the screen drawn, an analyzer at length n.
std::unique_ptr<Analyzer> StartAnalyzer(int16_t n, std::string& record) {
  record = WriteToneRecord();
  setenv("OMBRAVEL_DISPLAY", "headless", 1);
  setenv("OMBRAVEL_HOST_BUFFER", record.c_str(), 1);
  pc::StartMachine(pc::ProgramKind::Analyzer);
  pc::OpenHostRecord();
  auto a = std::make_unique<Analyzer>();
  CheckLaunchToken(*a);
  InitScreen(a->SampleRateHz);
  a->Spectral.FftSize = n;
  a->Spectral.SetAnalysisParameters();
  return a;
}

void Frame(Analyzer& a) {
  CopyScopeSamples(a.SampleWindow);
  DrawScope(a.Scope, a.SampleWindow.data());
  CopySpectrumSamples(a.SampleWindow);
  a.Spectral.LoadFftInput(a.SampleWindow.data());
  a.Spectral.RunFft();
  a.Spectral.FindSpectrumMax();
  DrawSpectrum(a.Spectrum, a.Spectral, a.SampleRateHz);
  AdvanceWaterfall(a.Spectral, a.Spectrum);
}

// Frames enough for the bars to settle first: the report is about the live, steady picture.
constexpr int SettlingFrames = 300;

void AnalyzerFrame(benchmark::State& state) {
  std::string record;
  const auto a = StartAnalyzer(static_cast<int16_t>(state.range(0)), record);
  for (int f = 0; f < SettlingFrames; ++f) Frame(*a);
  for (auto _ : state) {
    Frame(*a);
    benchmark::ClobberMemory();
  }
  unlink(record.c_str());
}

// sine:1000 at the host's 5550 samples a second repeats every 111 samples; a second of it
// (60 frames) is fed round and round, 92 or 93 samples before each frame as render does.
struct LiveFeed {
  static constexpr int Rate = 5550;
  static constexpr int FramesPerSecond = 60;
  std::array<uint8_t, Rate> second{};
  host::HostRecord record = host::SilentRecord();
  int frame = 0;
  int fed = 0;

  LiveFeed() {
    std::string error;
    const auto parsed = signals::ParseSignal("sine:1000", error);
    const auto source = parsed ? signals::MakeSource(*parsed, Rate, false, error) : nullptr;
    if (!source) std::abort();
    source->Next(second.data(), second.size());
    for (int n = 0; n < 2 * Rate; ++n) FeedOne();
  }
  void FeedOne() {
    host::PutSample(record, second[static_cast<size_t>(fed)]);
    fed = fed + 1 == Rate ? 0 : fed + 1;
  }
  // Before each frame: the samples up to floor(5550 (frame + 1) / 60) of this second, in one
  // piece as render puts them (PutSamples).
  void FeedFrame() {
    frame = frame + 1 == FramesPerSecond ? 0 : frame + 1;
    const int due = frame == 0 ? Rate : frame * Rate / FramesPerSecond;
    host::PutSamples(record, second.data() + fed, static_cast<size_t>(due - fed));
    fed = due % Rate;
  }
};

// An analyzer at FFT length `n` on a live feed, past the settling frames; the feed's record is
// the host's record while it lives.
struct SettledLive {
  std::string record;
  std::unique_ptr<Analyzer> a;
  std::unique_ptr<LiveFeed> feed = std::make_unique<LiveFeed>();

  explicit SettledLive(int16_t n) : a(StartAnalyzer(n, record)) {
    pc::UseHostRecordMemory(feed->record.bytes.data());
    for (int f = 0; f < SettlingFrames; ++f) {
      feed->FeedFrame();
      Frame(*a);
    }
  }
  ~SettledLive() {
    pc::UseHostRecordMemory(nullptr);
    unlink(record.c_str());
  }
  SettledLive(const SettledLive&) = delete;
  SettledLive& operator=(const SettledLive&) = delete;
};

void AnalyzerFrameLive(benchmark::State& state) {
  SettledLive live(static_cast<int16_t>(state.range(0)));
  for (auto _ : state) {
    live.feed->FeedFrame();
    Frame(*live.a);
    benchmark::ClobberMemory();
  }
}

// The live frame's parts after the feed: range(1) 0 the feed alone, 1 the scope (copy and
// trace), 2 the spectrum chain without the waterfall, 3 the waterfall alone on the spectrum
// the settling left, 4 the scope and the spectrum chain.
void AnalyzerFramePartLive(benchmark::State& state) {
  SettledLive live(static_cast<int16_t>(state.range(0)));
  Analyzer* const a = live.a.get();
  LiveFeed* const feed = live.feed.get();
  const auto part = state.range(1);
  for (auto _ : state) {
    feed->FeedFrame();
    if (part == 1 || part == 4) {
      CopyScopeSamples(a->SampleWindow);
      DrawScope(a->Scope, a->SampleWindow.data());
    }
    if (part == 2 || part == 4) {
      CopySpectrumSamples(a->SampleWindow);
      a->Spectral.LoadFftInput(a->SampleWindow.data());
      a->Spectral.RunFft();
      a->Spectral.FindSpectrumMax();
      DrawSpectrum(a->Spectrum, a->Spectral, a->SampleRateHz);
    } else if (part == 3) {
      AdvanceWaterfall(a->Spectral, a->Spectrum);
    }
    benchmark::ClobberMemory();
  }
}

void ScreenshotSave(benchmark::State& state) {
  std::string record;
  const auto a = StartAnalyzer(1024, record);
  for (int f = 0; f < SettlingFrames; ++f) Frame(*a);
  char folder[] = "/tmp/ombravel-bench-pcx-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  const std::string exe_dir = std::string(folder) + "/";
  for (auto _ : state) {
    SaveScreenshot(exe_dir);
    state.PauseTiming();
    // The same name every time: the series starts again in an empty folder.
    std::filesystem::remove(exe_dir + "OMBRA001.PCX");
    state.ResumeTiming();
  }
  std::filesystem::remove_all(folder);
  unlink(record.c_str());
}

BENCHMARK(AnalyzerFrame)
    ->Name("Frame")
    ->RangeMultiplier(2)
    ->Range(32, 1024)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(AnalyzerFrameLive)
    ->Name("FrameLive")
    ->RangeMultiplier(2)
    ->Range(32, 1024)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(AnalyzerFramePartLive)
    ->Name("FramePartLive")
    ->ArgsProduct({{32, 1024}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ScreenshotSave)->Name("PcxSave")->Unit(benchmark::kMillisecond);

}  // namespace
