// The spectrum panel: falling bars over the interior (64, 24)-(576, 279), one pixel column per
// bin (bin k at x = 64 + k), and the readout of the tallest bar's frequency after "PEEK =".
#pragma once

#include <array>
#include <cstdint>

#include "spectral/engine.h"

inline constexpr int LevelCount = 517;  // bins 0..516

struct SpectrumPanel {
  // The magnitude drawn at level 255; falls by 1 % a frame, never below the frame's maximum.
  float SpectrumScale = 0;
  // This frame's level of each shown bin (0..255) before smoothing; the waterfall reads it.
  std::array<int16_t, LevelCount> BinLevel{};
  // Height in pixels of each bar on the screen (0..255).
  std::array<int16_t, LevelCount> ShownLevel{};
  // The lowest bin among the tallest bars of the latest frame in which a bar stood above 0.
  int16_t PeakBin = 0;
};

// One frame of the panel, after FindSpectrumMax: the reference, every bar's level and height
// (only the changed stretch of a bar is drawn), PeakBin, and the readout at column 39, row 18
// of the frequency of PeakBin at SampleRateHz.
void DrawSpectrum(SpectrumPanel& panel, AnalyzerEngine& engine, uint16_t SampleRateHz);

// The height that a bar of height `old` takes when its level is below it.
int16_t FallenLevel(int16_t old, int16_t level);
