// A model of the analyzer's three live panels, written from their rules and kept apart from
// the code that draws them, so that the tests can say what every pixel of the panel interiors
// must be after a run.
//
// Frame by frame it keeps the spectrum panel's reference, levels, bar heights and PeakBin, the
// oscilloscope's ScopeLastY, and the three interiors as pixel arrays: the spectrum interior
// (64, 24)-(576, 279), the oscilloscope interior (64, 328)-(256, 456) and the waterfall interior
// (320, 328)-(576, 456). The bin magnitudes come from the spectral engine, which has tests of
// its own against a direct DFT; everything the panels make of them (levels, the falling rule,
// PeakBin, the drawn stretches, the trigger, the strokes, the shift and the grey ramp) is
// worked out here, mostly in integer form. The title on the waterfall is not modelled: the
// waterfall picture starts from the screen as the program's start-up left it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "spectral/engine.h"

namespace panel_model {

// --- the rules in integer form -------------------------------------------------------------

// Height of a bar of height S (0..255) whose level is below it: S - ceil(d / 20) with
// d = S - level, except when d mod 20 = 1, where the exact value lies halfway between
// S - (d - 1) / 20 and one less, and the even one of the two is taken.
inline int FallenHeight(int S, int level) {
  const int d = S - level;
  if (d % 20 != 1) return S - (d + 19) / 20;
  const int upper = S - (d - 1) / 20;
  return upper % 2 == 0 ? upper : upper - 1;
}

// y of an oscilloscope sample: 456 - s / 2, an odd s lying halfway between two rows, of which
// the even one is taken.
inline int ScopeRowOf(int s) {
  if (s % 2 == 0) return 456 - s / 2;
  const int upper = 456 - (s + 1) / 2;  // the halfway value lies between upper and upper + 1
  return upper % 2 == 0 ? upper : upper + 1;
}

// Index of the first of the 193 samples of the oscilloscope trace: the highest index from 319
// down to 160 with a sample of 133 or more (159 when there is none), then the highest index
// below it with a sample under 127 (1 when there is none).
inline int TraceStart(const uint8_t* window) {
  int edge = 159;
  for (int j = 319; j >= 160; --j) {
    if (window[j] >= 133) {
      edge = j;
      break;
    }
  }
  for (int j = edge - 1; j >= 2; --j) {
    if (window[j] < 127) return j;
  }
  return 1;
}

// The grey ramp of the waterfall: the colour of a row whose largest level is L.
struct GreyRange {
  int low, high, colour;
};
inline constexpr GreyRange GreyRamp[] = {
    {0, 12, 0},    {13, 38, 1},   {39, 64, 2},   {65, 89, 3},   {90, 115, 4},   {116, 140, 5},
    {141, 166, 6}, {167, 191, 7}, {192, 217, 8}, {218, 243, 9}, {244, 255, 10},
};
inline int GreyOf(int L) {
  if (L <= 0) return 0;
  for (const GreyRange& g : GreyRamp) {
    if (L >= g.low && L <= g.high) return g.colour;
  }
  return -1;  // no level lies above 255
}

// The bins shown at each transform length, and the waterfall's height R.
inline int FirstBinOf(int fft_size) {
  return fft_size == 1024 ? 1 : 0;
}
inline int LastBinOf(int fft_size) {
  return fft_size / 2;
}
inline int WaterfallHeightOf(int fft_size) {
  return fft_size / 8;
}

// The four characters of the peak readout: the frequency of `peak_bin` at `fft_size`.
inline std::string ReadoutText(int peak_bin, int fft_size) {
  const long double bin_width = 5550.0L / fft_size;
  const auto f = static_cast<long>(std::nearbyintl(peak_bin * bin_width));
  std::string text = std::to_string(f);
  return std::string(text.size() < 4 ? 4 - text.size() : 0, ' ') + text;
}

// --- pictures ------------------------------------------------------------------------------

// A rectangle of the screen, in screen coordinates, one colour index a pixel.
struct Picture {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(static_cast<size_t>(width * height), 0);

  int right() const { return left + width - 1; }
  int bottom() const { return top + height - 1; }
  uint8_t at(int x, int y) const { return pixels[Index(x, y)]; }
  void set(int x, int y, uint8_t colour) { pixels[Index(x, y)] = colour; }
  void fill(uint8_t colour) { std::fill(pixels.begin(), pixels.end(), colour); }
  // The pixels of column x from y1 to y2, both included, whichever is the higher.
  void stroke(int x, int y1, int y2, uint8_t colour) {
    for (int y = std::min(y1, y2); y <= std::max(y1, y2); ++y) set(x, y, colour);
  }

 private:
  size_t Index(int x, int y) const { return static_cast<size_t>((y - top) * width + (x - left)); }
};

inline Picture SpectrumInterior() {
  return Picture{64, 24, 513, 256};
}
inline Picture ScopeInterior() {
  return Picture{64, 328, 193, 129};
}
inline Picture WaterfallInterior() {
  return Picture{320, 328, 257, 129};
}

// --- the panels ----------------------------------------------------------------------------

struct PanelModel {
  int FftSize = 1024;
  bool ScopePaused = false;
  bool AnalysisPaused = false;
  bool WaterfallPaused = false;

  float SpectrumScale = 0;
  std::array<int, 517> BinLevel{};
  std::array<int, 517> ShownLevel{};
  int PeakBin = 0;
  std::string Readout;  // what the readout field shows; empty before the first spectrum

  std::array<int, 193> ScopeLastY = Filled(390);

  Picture spectrum = SpectrumInterior();
  Picture scope = ScopeInterior();
  Picture waterfall = WaterfallInterior();

  // One pass of the frame loop: the scope from the 512-sample window, then, unless the
  // analysis is paused, the spectrum from the 1024-sample window and the waterfall.
  void Frame(const uint8_t* scope_window, const uint8_t* spectrum_window) {
    if (!ScopePaused) Scope(scope_window);
    if (AnalysisPaused) return;
    Spectrum(spectrum_window);
    if (!WaterfallPaused) Waterfall();
  }

  // A command character handled between frames; the size is kept within 32..1024.
  void Key(char c) {
    const char command = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (command == 'P') WaterfallPaused = !WaterfallPaused;
    if (command == 'S') ScopePaused = !ScopePaused;
    if (command == 'A') AnalysisPaused = !AnalysisPaused;
    if (command == '-' || command == '+') {
      FftSize = command == '-' ? FftSize / 2 : FftSize * 2;
      ShownLevel.fill(0);
      spectrum.fill(0);
    }
    FftSize = std::clamp(FftSize, 32, 1024);
  }

  void Scope(const uint8_t* window) {
    const int start = TraceStart(window);
    int erase_from = ScopeLastY[0];
    int draw_from = ScopeRowOf(window[start]);
    for (int c = 0; c < 193; ++c) {
      const int x = 64 + c;
      const int now = ScopeRowOf(window[start + c]);
      scope.stroke(x, erase_from, ScopeLastY[static_cast<size_t>(c)], 0);
      erase_from = ScopeLastY[static_cast<size_t>(c)];
      ScopeLastY[static_cast<size_t>(c)] = now;
      scope.stroke(x, draw_from, now, 14);
      draw_from = now;
    }
  }

  void Spectrum(const uint8_t* window) {
    engine_.FftSize = static_cast<int16_t>(FftSize);
    engine_.SetAnalysisParameters();
    engine_.LoadFftInput(window);
    engine_.RunFft();
    engine_.FindSpectrumMax();
    SpectrumScale = static_cast<float>(0.99L * SpectrumScale);
    if (SpectrumScale < engine_.SpectrumMax) SpectrumScale = engine_.SpectrumMax;
    const int first = FirstBinOf(FftSize), last = LastBinOf(FftSize);
    int best = 0;
    for (int k = first; k <= last; ++k) {
      engine_.ComputeBinMagnitude(static_cast<int16_t>(k));
      const auto level = static_cast<int>(
          std::nearbyintl(static_cast<long double>(engine_.BinMagnitude) / SpectrumScale * 255));
      const auto bin = static_cast<size_t>(k);
      BinLevel[bin] = level;
      const int old = ShownLevel[bin];
      const int now = level < old ? FallenHeight(old, level) : level;
      ShownLevel[bin] = now;
      if (now > best) {
        best = now;
        PeakBin = k;
      }
      if (now != old) spectrum.stroke(64 + k, 279 - now, 279 - old, level < old ? 0 : 15);
    }
    // The readout names a bin that is shown now: PeakBin is kept within first..last.
    PeakBin = std::clamp(PeakBin, first, last);
    Readout = ReadoutText(PeakBin, FftSize);
  }

  void Waterfall() {
    const int R = WaterfallHeightOf(FftSize);
    for (int y = 456 - R; y <= 456; ++y) {
      for (int x = 320; x <= 574; ++x) waterfall.set(x, y, waterfall.at(x + 1, y));
    }
    const int top = LastBinOf(FftSize) / 4;
    for (int r = FirstBinOf(FftSize); r <= top; ++r) {
      int L = 0;
      for (int k = 0; k < 4; ++k) L = std::max(L, BinLevel[static_cast<size_t>(4 * r + k)]);
      waterfall.set(575, 456 - r, static_cast<uint8_t>(GreyOf(L)));
    }
  }

 private:
  static std::array<int, 193> Filled(int value) {
    std::array<int, 193> a{};
    a.fill(value);
    return a;
  }
  AnalyzerEngine engine_{};
};

}  // namespace panel_model
