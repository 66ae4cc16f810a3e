// The waterfall panel: each call shifts the picture of the interior (320, 328)-(576, 456) one
// pixel left, right on video memory at the start of a vertical retrace, and draws the newest
// spectrum as the column x = 575 on the grey ramp.
#pragma once

#include <cstdint>

#include "display/spectrum.h"
#include "spectral/engine.h"

// Grey colour 0-10 of a row whose largest level is L: round(10 L / 256), halves to even.
uint8_t WaterfallColour(int16_t L);

// The rows of the new column that AdvanceWaterfall draws at the engine's size: 456 - r for
// r = FirstBin..round(LastBin / 4), from `top` down to `bottom` (FFT 1024: rows 328 to 455).
struct WaterfallColumnRows {
  int16_t top = 0;
  int16_t bottom = 0;
};
WaterfallColumnRows DrawnColumnRows(const AnalyzerEngine& engine);

// Rows 456 - R to 456 scroll, R = round(FftSize / 8); rows above them are never touched.
void AdvanceWaterfall(const AnalyzerEngine& engine, const SpectrumPanel& panel);
