#include "display/spectrum.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <string>

#include "arith/arith.h"
#include "display/graph.h"
#include "display/layout.h"
#include "display/screen.h"
#include "pc/chips/vga.h"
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

// BarLevel of bins first..last into levels[first..last], per_magnitude = 255 / scale. Where
// doubles are quick, four bins at a time in lanes of doubles, each lane the same double steps as
// BarLevel's (IEEE operations, lane by lane; the whole number through the same 2^52 shift); a
// lane not clear of a half goes on to BarLevel, as it would one bin at a time.
void BarLevels(const float* magnitudes, int first, int last, float scale, int16_t* levels) {
  const double per_magnitude = 255 / static_cast<double>(scale);
  int k = first;
  if constexpr (QuickDoubles) {
    using Doubles = double __attribute__((vector_size(16)));
    using Words = int64_t __attribute__((vector_size(16)));
    constexpr Words Sign = {INT64_MIN, INT64_MIN};
    constexpr Words Shift = {0x4330000000000000, 0x4330000000000000};  // 2^52
    for (; k + 1 <= last; k += 2) {
      const float* m = magnitudes + k;
      const Doubles wide = {m[0], m[1]};
      const Doubles level = wide * per_magnitude;
      const Doubles shift = (Doubles)(((Words)level & Sign) | Shift);
      const Doubles raised = level + shift;
      const Doubles whole = raised - shift;
      const Doubles size = (Doubles)((Words)level & ~Sign);
      const Doubles margin = size * 0x1p-50;
      const Doubles offset = level - whole;
      const Doubles clearance = 0.5 - (Doubles)((Words)offset & ~Sign);
      const Words clear = (size < 0x1p30) & (clearance > margin);
      // The lanes not clear hold 0 until BarLevel decides them.
      const Words wholes = __builtin_convertvector((Doubles)((Words)whole & clear), Words);
      for (int lane = 0; lane < 2; ++lane) {
        levels[k + lane] = clear[lane] != 0 ? static_cast<int16_t>(wholes[lane])
                                            : BarLevel(m[lane], scale, per_magnitude);
      }
    }
  }
  for (; k <= last; ++k) levels[k] = BarLevel(magnitudes[k], scale, per_magnitude);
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

// For a drop d = 0..255 of a bar: (d + 19) / 20, the steps it falls by away from a half, and
// whether it lies at a half (d = 20 m + 1). The last entry stands for every larger drop, which
// only a height outside the bars' range makes.
struct FallStep {
  uint8_t steps;
  bool half;
};
constexpr std::array<FallStep, TallestBar + 2> FallSteps = [] {
  std::array<FallStep, TallestBar + 2> t{};
  for (int d = 0; d <= TallestBar; ++d) {
    t[static_cast<size_t>(d)] = {static_cast<uint8_t>((d + 19) / 20), d % 20 == 1};
  }
  t[TallestBar + 1] = {0, true};
  return t;
}();

// The fall of a bar of height `old` (0..255) to a level 0..old-1 by the rule's exact value
// old - 0.05 d - 0.45 = old - (d + 9) / 20, d = old - level: a multiple of 0.05, so away from a
// half (d = 20 m + 1) it lies at least 0.05 from every half-way point, far beyond the extended
// formula's error (its constants and three roundings, under 2^-60 of 255), and rounds to
// old - round((d + 9) / 20) = old - (d + 19) / 20. The halves come from the table of the
// extended results.
[[gnu::always_inline]] inline int16_t BarFall(int old, int level, const HalfFallTable& halves) {
  const int drop = old - level;
  if (drop % 20 != 1) return static_cast<int16_t>(old - (drop + 19) / 20);
  return halves[static_cast<size_t>(old)][static_cast<size_t>(drop / 20)];
}

// FallenLevel, inline in the panel's loop.
[[gnu::always_inline]] inline int16_t Fall(int16_t old, int16_t level) {
  if (level >= 0 && level < old && old <= TallestBar) return BarFall(old, level, HalfFalls());
  // Heights outside the bars' range: the exact value is a multiple of 0.05 (a half exactly when
  // old - level is 1 more than a multiple of 20); 0.05 and 0.45 as doubles and the three double
  // roundings err by far less than the margin, so every value but those halves is decided by
  // the double result.
  if constexpr (QuickDoubles) {
    const double d = static_cast<double>(old) - level;
    const double fallen = old - 0.05 * d - 0.45;
    const double whole = NearestWhole(fallen);
    if (ClearOfHalf(fallen, whole, 0x1p-30)) return static_cast<int16_t>(whole);
  }
  return ExtendedFall(old, level);
}

}  // namespace

int16_t FallenLevel(int16_t old, int16_t level) {
  return Fall(old, level);
}

void DrawSpectrum(SpectrumPanel& panel, AnalyzerEngine& engine, uint16_t SampleRateHz) {
  UpdateReference(panel, engine);
  const int first = engine.FirstBin;
  const int last = engine.LastBin;
  if (first <= last) {
    // Every bin's magnitude, as ComputeBinMagnitude gives it bin by bin (the search's kept ones
    // when they are kept), leaving BinMagnitude at the last bin's; then every level.
    const float* magnitudes = engine.KeptMagnitude;
    std::array<float, LevelCount> computed;
    if (!engine.MagnitudesKept) {
      for (int k = first; k <= last; ++k) {
        engine.ComputeBinMagnitude(static_cast<int16_t>(k));
        computed[static_cast<size_t>(k)] = engine.BinMagnitude;
      }
      magnitudes = computed.data();
    }
    engine.BinMagnitude = magnitudes[last];
    BarLevels(magnitudes, first, last, panel.SpectrumScale, panel.BinLevel.data());
  }
  // First every bar's new height and PeakBin, without a branch on whether the bar falls or
  // moves at all (the bars of a live picture do both at random): the changed ones are listed,
  // then drawn in order.
  struct Stretch {
    int16_t bin, old, now;
    uint8_t colour;
  };
  std::array<Stretch, LevelCount> stretches;
  int changed = 0;
  int16_t best = 0;
  int16_t peak = panel.PeakBin;
  uint8_t last_colour = TheGraph().colour;
  const HalfFallTable& halves = HalfFalls();
  for (int k = first; k <= last; ++k) {
    const auto bin = static_cast<size_t>(k);
    const int16_t level = panel.BinLevel[bin];
    const int16_t old = panel.ShownLevel[bin];
    // The fall's integer form, or, for a half or a height outside the bars' range, the table of
    // halves or Fall itself.
    const int drop = old - level;
    const bool falling = drop > 0;
    const FallStep step = FallSteps[static_cast<size_t>(std::clamp(drop, 0, TallestBar + 1))];
    int fallen = old - step.steps;
    // One branch, seldom taken: the conditions are combined without a jump between them.
    const bool aside = step.half | (old > TallestBar) | (level < 0);
    if ((static_cast<int>(falling) & static_cast<int>(aside)) != 0) {
      fallen = old <= TallestBar && level >= 0 ? BarFall(old, level, halves) : Fall(old, level);
    }
    const auto now = static_cast<int16_t>(falling ? fallen : level);
    last_colour = falling ? ErasingColour : RisingColour;
    panel.ShownLevel[bin] = now;
    const bool taller = now > best;
    best = taller ? now : best;
    peak = taller ? static_cast<int16_t>(k) : peak;
    stretches[static_cast<size_t>(changed)] = {static_cast<int16_t>(k), old, now, last_colour};
    changed += now != old ? 1 : 0;
  }
  panel.PeakBin = peak;
  // The drawing colour is set where a bar is drawn and, at the end, to the last bin's, as
  // setting it for every bin would leave it. Straight into the planes, a bar's stretch is the
  // column that Line walks, when it lies on the screen (Line clips nothing then).
  uint8_t colour = TheGraph().colour;
  const bool direct = TheGraph().active && CurrentPlaneAccess() == PlaneAccess::Direct;
  pc::Vga& vga = pc::TheVga();
  for (int i = 0; i < changed; ++i) {
    const Stretch& bar = stretches[static_cast<size_t>(i)];
    if (colour != bar.colour) SetColor(bar.colour);
    colour = bar.colour;
    const int x = PanelLeft + bar.bin;
    const int top = BaseLine - std::max(bar.now, bar.old);
    const int bottom = BaseLine - std::min(bar.now, bar.old);
    if (direct && top >= 0 && bottom < pc::ScreenHeight && x >= 0 && x < pc::ScreenWidth) {
      pc::PutColumn(vga, x, top, bottom, colour);
    } else {
      Line(static_cast<int16_t>(x), static_cast<int16_t>(BaseLine - bar.now),
           static_cast<int16_t>(x), static_cast<int16_t>(BaseLine - bar.old));
    }
  }
  if (first <= last) SetColor(last_colour);
  WritePeakFrequency(panel, engine, SampleRateHz);
}
