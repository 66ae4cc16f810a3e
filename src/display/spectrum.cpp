#include "display/spectrum.h"

#include <array>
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

// The integer nearest to `value` (|value| < 2^51), halves to the even one: adding and taking
// away 2^52 leaves no bits below the units, rounded as doubles round.
[[maybe_unused]] double NearestWhole(double value) {
  const double shift = std::copysign(0x1p52, value);
  return (value + shift) - shift;
}

// Whether `value`, within `error` of the exact result, lies clear of every half-way point (and
// in int's range), so that its rounding `whole` (NearestWhole) is the exact result's.
[[maybe_unused]] bool ClearOfHalf(double value, double whole, double error) {
  return std::fabs(value) < 0x1p30 && 0.5 - std::fabs(value - whole) > error;
}

// round((magnitude / scale) 255) as magnitude times `per_magnitude` = 255 / scale in double: two
// double roundings (2^-53 each, relative) against the extended ones' two (2^-64) of the exact
// value: a margin of 2^-50 of the value covers all four.
int16_t BarLevel(float magnitude, float scale, double per_magnitude) {
  if constexpr (QuickDoubles) {
    const double level = static_cast<double>(magnitude) * per_magnitude;
    const double whole = NearestWhole(level);
    if (ClearOfHalf(level, whole, std::fabs(level) * 0x1p-50)) return static_cast<int16_t>(whole);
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

namespace {

// The fall by the rule in the extended arithmetic.
int16_t ExtendedFall(int16_t old, int16_t level) {
  using arith::Ext;
  constexpr arith::Extended Fall = arith::Decimal("0.05");
  constexpr arith::Extended Settle = arith::Decimal("0.45");
  return static_cast<int16_t>(arith::RoundToInteger(Ext(old) - Fall * Ext(old - level) - Settle));
}

// The falls whose exact value is a half, old - level = 20 m + 1, for the heights a bar can have
// (levels 0..255): the extended rounding of each, worked out once.
constexpr int TallestBar = 255;
constexpr int HalfFallsPerHeight = (TallestBar - 1) / 20 + 1;
using HalfFallTable = std::array<std::array<int16_t, HalfFallsPerHeight>, TallestBar + 1>;
const HalfFallTable& HalfFalls() {
  static const HalfFallTable table = [] {
    HalfFallTable t{};
    for (int old = 0; old <= TallestBar; ++old) {
      for (int m = 0; m < HalfFallsPerHeight; ++m) {
        const int level = old - (20 * m + 1);
        if (level >= 0) {
          t[static_cast<size_t>(old)][static_cast<size_t>(m)] =
              ExtendedFall(static_cast<int16_t>(old), static_cast<int16_t>(level));
        }
      }
    }
    return t;
  }();
  return table;
}

// FallenLevel, inline in the panel's loop.
[[gnu::always_inline]] inline int16_t Fall(int16_t old, int16_t level) {
  // The exact value is a multiple of 0.05 (a half exactly when old - level is 1 more than a
  // multiple of 20); 0.05 and 0.45 as doubles and the three double roundings err by far less
  // than the margin, so every value but those halves is decided by the double result. The
  // halves of the bars' heights come from a table of the extended results.
  if constexpr (QuickDoubles) {
    const double d = static_cast<double>(old) - level;
    const double fallen = old - 0.05 * d - 0.45;
    const double whole = NearestWhole(fallen);
    if (ClearOfHalf(fallen, whole, 0x1p-30)) return static_cast<int16_t>(whole);
  }
  const int drop = old - level;
  if (level >= 0 && old <= TallestBar && drop > 0 && drop % 20 == 1) {
    return HalfFalls()[static_cast<size_t>(old)][static_cast<size_t>(drop / 20)];
  }
  return ExtendedFall(old, level);
}

}  // namespace

int16_t FallenLevel(int16_t old, int16_t level) {
  return Fall(old, level);
}

void DrawSpectrum(SpectrumPanel& panel, AnalyzerEngine& engine, uint16_t SampleRateHz) {
  UpdateReference(panel, engine);
  const double per_magnitude = 255 / static_cast<double>(panel.SpectrumScale);
  int16_t best = 0;
  // The drawing colour is set where a bar is drawn and, at the end, to the last bin's, as
  // setting it for every bin would leave it.
  uint8_t colour = TheGraph().colour;
  uint8_t last_colour = colour;
  for (int16_t k = engine.FirstBin; k <= engine.LastBin; ++k) {
    engine.ComputeBinMagnitude(k);
    const int16_t level = BarLevel(engine.BinMagnitude, panel.SpectrumScale, per_magnitude);
    const auto bin = static_cast<size_t>(k);
    panel.BinLevel[bin] = level;
    const int16_t old = panel.ShownLevel[bin];
    int16_t now = level;
    if (level < old) {
      last_colour = ErasingColour;
      now = Fall(old, level);
    } else {
      last_colour = RisingColour;
    }
    panel.ShownLevel[bin] = now;
    if (now > best) {
      best = now;
      panel.PeakBin = k;
    }
    if (now != old) {
      if (colour != last_colour) SetColor(last_colour);
      colour = last_colour;
      const auto x = static_cast<int16_t>(PanelLeft + k);
      Line(x, static_cast<int16_t>(BaseLine - now), x, static_cast<int16_t>(BaseLine - old));
    }
  }
  if (engine.FirstBin <= engine.LastBin) SetColor(last_colour);
  WritePeakFrequency(panel, engine, SampleRateHz);
}
