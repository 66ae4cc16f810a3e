#include "display/spectrum.h"

#include <cfloat>
#include <cmath>
#include <string>

#include "arith/arith.h"
#include "display/graph.h"
#include "display/layout.h"
#include "display/screen.h"
#include "textcell/textcell.h"

namespace {

constexpr int16_t BaseLine = SpectrumInterior.bottom;
constexpr int16_t PanelLeft = SpectrumInterior.left;
constexpr uint8_t RisingColour = 15;
constexpr uint8_t ErasingColour = 0;

// The per-bin formulas are written in the extended arithmetic (arith/arith.h). Where doubles
// are binary64 rounded as doubles (x86-64, arm64) they are evaluated in double first: a double
// result farther from a half-way point than its error bound rounds to the integer that the
// extended one rounds to, so only the rare values near a half go on to the extended formula.
#if FLT_EVAL_METHOD == 0 && DBL_MANT_DIG == 53
constexpr bool QuickDoubles = true;
#else
constexpr bool QuickDoubles = false;
#endif

// Whether `value`, within `error` of the exact result, lies clear of every half-way point (and
// in long's range), so that its rounding is the exact result's.
[[maybe_unused]] bool ClearOfHalf(double value, double error) {
  if (!(std::fabs(value) < 0x1p30)) return false;
  const double from_floor = value - std::floor(value);
  return std::fabs(from_floor - 0.5) > error;
}

// round((magnitude / scale) 255): two double roundings (2^-53 each, relative) against the
// extended ones' two (2^-64): a margin of 2^-50 of the value covers both.
int16_t BarLevel(float magnitude, float scale) {
  if constexpr (QuickDoubles) {
    const double level = static_cast<double>(magnitude) / scale * 255;
    if (ClearOfHalf(level, std::fabs(level) * 0x1p-50))
      return static_cast<int16_t>(std::lrint(level));
  }
  return static_cast<int16_t>(
      arith::RoundToInteger((arith::Ext(magnitude) / arith::Ext(scale)) * arith::Ext(255)));
}

void UpdateReference(SpectrumPanel& panel, const AnalyzerEngine& engine) {
  panel.SpectrumScale = arith::Single(arith::Decimal("0.99") * arith::Ext(panel.SpectrumScale));
  if (panel.SpectrumScale < engine.SpectrumMax) panel.SpectrumScale = engine.SpectrumMax;
}

// The readout shows the frequency of PeakBin at the current size. PeakBin is kept within the
// bins shown now: one left over from a larger size would name a frequency above the panel's
// range, with five digits or past the 16-bit range.
void WritePeakFrequency(SpectrumPanel& panel, const AnalyzerEngine& engine, uint16_t SampleRateHz) {
  if (panel.PeakBin > engine.LastBin) panel.PeakBin = engine.LastBin;
  if (panel.PeakBin < engine.FirstBin) panel.PeakBin = engine.FirstBin;
  const arith::Extended bin_width = arith::Ext(SampleRateHz) / arith::Ext(engine.FftSize);
  const auto f = static_cast<int16_t>(arith::RoundToInteger(arith::Ext(panel.PeakBin) * bin_width));
  std::string text = std::to_string(f);
  while (text.size() < 4) text.insert(text.begin(), ' ');
  WriteTextAt(39, 18, LabelColour, text);
}

}  // namespace

int16_t FallenLevel(int16_t old, int16_t level) {
  // The exact value is a multiple of 0.05 (a half exactly when old - level is 1 more than a
  // multiple of 20); 0.05 and 0.45 as doubles and the three double roundings err by far less
  // than the margin, so every value but those halves is decided by the double result.
  if constexpr (QuickDoubles) {
    const double d = static_cast<double>(old) - level;
    const double fallen = old - 0.05 * d - 0.45;
    if (ClearOfHalf(fallen, 0x1p-30)) return static_cast<int16_t>(std::lrint(fallen));
  }
  using arith::Ext;
  constexpr arith::Extended Fall = arith::Decimal("0.05");
  constexpr arith::Extended Settle = arith::Decimal("0.45");
  return static_cast<int16_t>(arith::RoundToInteger(Ext(old) - Fall * Ext(old - level) - Settle));
}

void DrawSpectrum(SpectrumPanel& panel, AnalyzerEngine& engine, uint16_t SampleRateHz) {
  UpdateReference(panel, engine);
  int16_t best = 0;
  for (int16_t k = engine.FirstBin; k <= engine.LastBin; ++k) {
    engine.ComputeBinMagnitude(k);
    const int16_t level = BarLevel(engine.BinMagnitude, panel.SpectrumScale);
    const auto bin = static_cast<size_t>(k);
    panel.BinLevel[bin] = level;
    const int16_t old = panel.ShownLevel[bin];
    int16_t now = level;
    if (level < old) {
      SetColor(ErasingColour);
      now = FallenLevel(old, level);
    } else {
      SetColor(RisingColour);
    }
    panel.ShownLevel[bin] = now;
    if (now > best) {
      best = now;
      panel.PeakBin = k;
    }
    if (now != old) {
      const auto x = static_cast<int16_t>(PanelLeft + k);
      Line(x, static_cast<int16_t>(BaseLine - now), x, static_cast<int16_t>(BaseLine - old));
    }
  }
  WritePeakFrequency(panel, engine, SampleRateHz);
}
