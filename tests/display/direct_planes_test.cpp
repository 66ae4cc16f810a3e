// The direct ways into video memory against the stepwise ones they replace: vertical lines
// written straight into the planes against the pixel-by-pixel walk, the scope's trace written a
// plane row at a time against its pairs of lines, the waterfall's new column in runs against
// its points, and the waterfall's shift on 64-bit words of plane memory against the
// byte-by-byte shift through the adapter's access.
// Thousands of analyzer frames run twice, once each way, on the same host records, keys and
// adapter states; after every frame the whole adapter (all four planes, the registers, the
// latches, palette and DAC) must be the same, and every change of video memory must be noted as
// written where the window looks for changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"
#include "analyzer/host_samples.h"
#include "display/graph.h"
#include "display/layout.h"
#include "display/screen.h"
#include "display/waterfall.h"
#include "host/host_record_writer.h"
#include "pc/bios/host_record.h"
#include "pc/chips/vga.h"
#include "spectral/lanes.h"

namespace {

// A digest of every byte of the adapter's state, 64 bits at a time.
uint64_t Digest(const pc::Vga& vga) {
  uint64_t h = 0x9E3779B97F4A7C15u;
  auto mix = [&h](const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t at = 0; at < size; at += 8) {
      uint64_t word = 0;
      std::memcpy(&word, bytes + at, std::min<size_t>(8, size - at));
      h = (h ^ word) * 0x100000001B3u;
      h ^= h >> 29;
    }
  };
  for (const auto& plane : vga.planes) mix(plane.data(), plane.size());
  mix(vga.graphics.data(), vga.graphics.size());
  mix(vga.latches.data(), vga.latches.size());
  mix(vga.palette.data(), vga.palette.size());
  mix(vga.dac.data(), sizeof vga.dac);
  const uint8_t rest[] = {vga.graphics_index, vga.sequencer_index, vga.map_mask,
                          static_cast<uint8_t>(vga.in_retrace)};
  mix(rest, sizeof rest);
  return h;
}

bool SameAdapter(const pc::Vga& a, const pc::Vga& b) {
  return a.planes == b.planes && a.graphics == b.graphics && a.latches == b.latches &&
         a.graphics_index == b.graphics_index && a.sequencer_index == b.sequencer_index &&
         a.map_mask == b.map_mask && a.in_retrace == b.in_retrace && a.palette == b.palette &&
         std::memcmp(a.dac.data(), b.dac.data(), sizeof a.dac) == 0;
}

// The host's signal this frame: noise, silence, a tone or a square wave, each kind for a while.
uint8_t NextSample(std::mt19937& random, int kind, double& phase, double step) {
  phase += step;
  switch (kind) {
    case 0:
      return static_cast<uint8_t>(random());
    case 1:
      return 128;
    case 2:
      return static_cast<uint8_t>(std::lround(128 + 127 * std::sin(phase)));
    default:
      return std::sin(phase) >= 0 ? 220 : 30;
  }
}

// An adapter state other than the one the graphics layer leaves, in which the waterfall's
// shift must take the byte path: the register and the value to put into it.
struct OddState {
  uint8_t index;
  uint8_t value;
};
constexpr OddState OddStates[] = {
    {pc::BitMaskIndex, 0xF0},        {pc::BitMaskIndex, 0x7F},      {pc::EnableSetResetIndex, 0x05},
    {pc::EnableSetResetIndex, 0x08}, {pc::DataRotateIndex, 0x08},   {pc::DataRotateIndex, 0x18},
    {pc::GraphicsModeIndex, 0x01},   {pc::GraphicsModeIndex, 0x02},
};

// Whether every byte of video memory that changed from `before` to `after` lies in a block
// that `after` notes as written (the window compares only those with what it showed).
bool ChangesAreMarked(const pc::Vga& before, const pc::Vga& after) {
  for (int y = 0; y < pc::ScreenHeight; ++y) {
    for (int x = 0; x < pc::BytesPerPlaneRow; ++x) {
      const auto at = static_cast<size_t>(y * pc::BytesPerPlaneRow + x);
      bool changed = false;
      for (size_t p = 0; p < pc::PlaneCount; ++p)
        changed |= before.planes[p][at] != after.planes[p][at];
      const auto marks = after.written[static_cast<size_t>(x / pc::BlockBytes)];
      if (changed && ((marks >> (y / pc::BlockRows)) & 1) == 0) return false;
    }
  }
  return true;
}

// One run of the analyzer's frame loop, its keys and its host decided by `seed`; the digest of
// the adapter after every frame, the adapter at the end, and the first frame that changed video
// memory without noting it as written (0: none).
struct FrameRun {
  std::vector<uint64_t> digests;
  pc::Vga last;
  int first_unmarked = 0;
};

FrameRun RunFrames(PlaneAccess access, unsigned seed, int frames, const std::string& record_path) {
  SetPlaneAccess(access);
  std::mt19937 random(seed);
  host::HostRecord record = host::SilentRecord();
  const int fd = ::open(record_path.c_str(), O_WRONLY);
  EXPECT_GE(fd, 0);
  auto analyzer = std::make_unique<Analyzer>();
  Analyzer& a = *analyzer;
  CheckLaunchToken(a);
  InitScreen(a.SampleRateHz);
  a.Spectral.FftSize = 1024;
  a.Spectral.SetAnalysisParameters();
  int kind = 0;
  double phase = 0;
  double step = 0.1;
  FrameRun run;
  auto before = std::make_unique<pc::Vga>();
  for (int frame = 1; frame <= frames; ++frame) {
    pc::TheVga().written = {};
    *before = pc::TheVga();
    // The host writes a frame's worth of samples, sometimes many more, sometimes none.
    if (random() % 40 == 0) {
      kind = static_cast<int>(random() % 4);
      step = 2 * std::numbers::pi * static_cast<double>(5 + random() % 2770) / 5550;
    }
    const int samples = random() % 10 == 0 ? static_cast<int>(random() % 1500) : 92;
    for (int n = 0; n < samples; ++n)
      host::PutSample(record, NextSample(random, kind, phase, step));
    EXPECT_EQ(::pwrite(fd, record.bytes.data(), record.bytes.size(), 0),
              static_cast<ssize_t>(record.bytes.size()));
    // Now and then a key: the three freezes, or a length change (clamped, panel cleared).
    switch (random() % 24) {
      case 0:
        a.WaterfallPaused = !a.WaterfallPaused;
        break;
      case 1:
        a.ScopePaused = !a.ScopePaused;
        break;
      case 2:
        a.AnalysisPaused = !a.AnalysisPaused;
        break;
      case 3:
      case 4: {
        const int shifted = random() % 2 ? a.Spectral.FftSize * 2 : a.Spectral.FftSize / 2;
        a.Spectral.FftSize = static_cast<int16_t>(std::clamp(shifted, 32, 1024));
        a.Spectral.SetAnalysisParameters();
        a.Spectrum.ShownLevel.fill(0);
        SetFillStyle(SolidFill, 0);
        Bar(SpectrumInterior.left, SpectrumInterior.top, SpectrumInterior.right,
            SpectrumInterior.bottom);
        break;
      }
      default:
        break;
    }
    // Now and then the adapter is left in another state before the frame.
    const bool odd = random() % 16 == 0;
    const OddState state = OddStates[random() % std::size(OddStates)];
    if (odd) {
      pc::VgaOut(pc::GraphicsIndexPort, state.index);
      pc::VgaOut(pc::GraphicsDataPort, state.value);
    }
    // Now and then something else draws over the scope's panel (the trace's rows need not show
    // the trace any more), or the panel's memory of the last trace names rows off the panel.
    if (random() % 12 == 0) {
      SetFillStyle(random() % 2 ? SolidFill : HatchFill, static_cast<uint16_t>(random() % 16));
      const auto x = static_cast<int>(ScopeInterior.left + random() % 193);
      const auto y = static_cast<int>(ScopeInterior.top + random() % 129);
      const auto width = static_cast<int>(random() % 40);
      const auto height = static_cast<int>(random() % 60);
      Bar(static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(x + width),
          static_cast<int16_t>(y + height));
    }
    if (random() % 30 == 0) {
      for (int n = 0; n < 5; ++n) {
        a.Scope.ScopeLastY[random() % 193] =
            static_cast<int16_t>(static_cast<int>(random() % 700) - 100);
      }
    }
    CopyScopeSamples(a.SampleWindow);
    if (!a.ScopePaused) DrawScope(a.Scope, a.SampleWindow.data());
    if (!a.AnalysisPaused) {
      CopySpectrumSamples(a.SampleWindow);
      a.Spectral.LoadFftInput(a.SampleWindow.data());
      a.Spectral.RunFft();
      a.Spectral.FindSpectrumMax();
      DrawSpectrum(a.Spectrum, a.Spectral, a.SampleRateHz);
      if (!a.WaterfallPaused) AdvanceWaterfall(a.Spectral, a.Spectrum);
    }
    run.digests.push_back(Digest(pc::TheVga()));
    if (run.first_unmarked == 0 && !ChangesAreMarked(*before, pc::TheVga())) {
      run.first_unmarked = frame;
    }
    if (odd) {
      // Back to the state the graphics layer keeps.
      const uint8_t usual = state.index == pc::BitMaskIndex ? 0xFF : 0x00;
      pc::VgaOut(pc::GraphicsIndexPort, state.index);
      pc::VgaOut(pc::GraphicsDataPort, usual);
    }
  }
  ::close(fd);
  run.last = pc::TheVga();
  SetPlaneAccess(PlaneAccess::Direct);
  return run;
}

class DirectPlanes : public testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/ombravel-planes-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const host::HostRecord silent = host::SilentRecord();
    ASSERT_EQ(::write(fd, silent.bytes.data(), silent.bytes.size()),
              static_cast<ssize_t>(silent.bytes.size()));
    ::close(fd);
    record_path = path;
    setenv("OMBRAVEL_HOST_BUFFER", path, 1);
    pc::OpenHostRecord();
  }
  void TearDown() override {
    SetPlaneAccess(PlaneAccess::Direct);
    unsetenv("OMBRAVEL_HOST_BUFFER");
    pc::OpenHostRecord();
    unlink(record_path.c_str());
  }
  std::string record_path;
};

TEST_F(DirectPlanes, ThousandsOfFramesLeaveTheAdapterAsTheStepwiseWayDoes) {
  for (unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    constexpr int Frames = 1500;
    const FrameRun stepwise = RunFrames(PlaneAccess::Stepwise, seed, Frames, record_path);
    // Directly, in the widest lanes and in the SSE2 ones (the waterfall's rows follow the
    // engine's choice).
    for (const auto lanes : {spectral_lanes::Widest(), spectral_lanes::Lanes::Sse2}) {
      const spectral_lanes::Lanes used = spectral_lanes::Use(lanes);
      SCOPED_TRACE(testing::Message() << "lanes " << static_cast<int>(used));
      const FrameRun direct = RunFrames(PlaneAccess::Direct, seed, Frames, record_path);
      spectral_lanes::Use(spectral_lanes::Widest());
      ASSERT_EQ(direct.digests.size(), stepwise.digests.size());
      for (size_t f = 0; f < direct.digests.size(); ++f) {
        ASSERT_EQ(direct.digests[f], stepwise.digests[f])
            << "the adapters part after frame " << f + 1;
      }
      EXPECT_TRUE(SameAdapter(direct.last, stepwise.last));
      EXPECT_EQ(direct.first_unmarked, 0) << "a frame changed video memory that it left unmarked";
    }
    EXPECT_EQ(stepwise.first_unmarked, 0) << "a frame changed video memory that it left unmarked";
  }
}

// Vertical lines of every colour, in and out of the screen, both ways round, a point among them,
// drawn on a screen of every colour: the same planes either way.
TEST_F(DirectPlanes, VerticalLinesAndPointsClipAndColourAlike) {
  struct Stroke {
    int16_t x, y1, y2;
  };
  const Stroke strokes[] = {
      {64, 279, 24}, {64, 24, 279}, {0, 0, 479},     {639, 479, 0},   {7, 100, 100},
      {8, -20, 5},   {9, 470, 900}, {10, -5, -1},    {11, 480, 600},  {-1, 0, 479},
      {640, 0, 479}, {-300, 5, 9},  {575, 456, 456}, {320, 328, 456}, {123, -32768, 32767},
  };
  std::vector<pc::Vga> results;
  for (PlaneAccess access : {PlaneAccess::Stepwise, PlaneAccess::Direct}) {
    SetPlaneAccess(access);
    uint16_t rate = 0;
    InitScreen(rate);
    uint16_t colour = 0;
    for (const Stroke& s : strokes) {
      for (int repeat = 0; repeat < 16; ++repeat, ++colour) {
        SetColor(colour % 16);
        Line(static_cast<int16_t>(s.x + repeat), s.y1, static_cast<int16_t>(s.x + repeat), s.y2);
      }
    }
    results.push_back(pc::TheVga());
  }
  EXPECT_TRUE(SameAdapter(results[0], results[1]));
}

}  // namespace
