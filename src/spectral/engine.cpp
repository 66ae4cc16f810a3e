// The spectral analysis engine, both forms from this one source.
//
// Glossary of the arithmetic:
//   float     every stored real: array elements, twiddles, butterfly temporaries, results.
//   Extended  the x87's extended real (64-bit significand), from the arithmetic module
//             (arith/arith.h), in its x87 or its software form: every formula is evaluated in
//             it.
//   Single()  the one rounding of a formula's result to float, to nearest, ties to even.
// Each formula below widens its float operands, computes in Extended and rounds once, e.g.
// tr := Single(c * re - s * im) with both products and the difference in Extended. This file
// is built with -ffp-contract=off and without fast-math (see CMakeLists.txt), so no product is
// fused into a sum and no sum is regrouped, and every run gives the same bits.
//
// The fast evaluation, wherever doubles are IEEE binary64 rounded as doubles at every step
// (FLT_EVAL_METHOD 0: x86-64, arm64; not the x87's doubles of i386). The butterflies and
// magnitudes run in double (53-bit significand), one at a time, or four and two at a time on
// SSE2, eight and four with AVX2 (spectral/lanes.h), and give the Extended results bit for bit:
//   - A product of two floats is exact in double as in Extended (24 + 24 bits), so
//     c * re - s * im differs between the two only in the one rounding of the difference.
//     Rounding that to float after double or after Extended gives the same float unless the
//     intermediate lies exactly halfway between two floats: a halfway point has 25 bits, so
//     it is a double and an Extended value alike, and neither rounding can step over it. Where
//     the double lands on one without being exact (Knuth's two-sum tells), or lies in the
//     floats' subnormal range, where halfway points are spaced differently, the plain
//     Extended formula decides.
//   - xr + tr of two floats, rounded once in Extended and then to float, is the correctly
//     rounded float sum: double rounding through a format of at least 2 x 24 + 2 bits is
//     harmless for a sum. The float sum of the SIMD unit is that value.
//   - sqrt(re^2 + im^2) in double is within one double unit of the true root (half a unit from
//     the rounding of the sum, half from that of the root), in Extended much closer; a double
//     root two units or more away from a halfway point between floats therefore rounds to the
//     same float as the Extended one. Nearer, the Extended formula decides.
#include "spectral/engine.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "spectral/kernel.h"

namespace {

using namespace spectral_kernel;

// Unsigned samples centre on this value: the signal's zero line.
constexpr int SampleZeroLine = 128;
// Sample steps from the zero line to full scale: a sample s stands for (s - 128) / 128.
constexpr int SampleFullScale = 128;
// Exit code of a range violation, the same as everywhere else in both programs.
constexpr int RangeErrorExitCode = 201;

// round(x): nearest integer, halves to the even neighbour (the default rounding mode).
int16_t RoundToInt16(Extended value) {
  return static_cast<int16_t>(arith::RoundToInteger(value));
}

// round(ln n / ln 2) for 1 <= n <= 4096, on integers: log2 n lies below k + 1/2 exactly when
// n^2 < 2^(2k+1), and no n comes near enough to that edge for the logarithms' rounding to
// matter (n^2 and 2^(2k+1) are whole numbers, at least 1 apart: 2^-25 of the value).
int16_t NearestLog2(int n) {
  int k = 0;
  while ((2 << k) <= n) ++k;  // 2^k <= n < 2^(k+1)
  const int64_t square = int64_t{n} * n;
  return static_cast<int16_t>(square < (int64_t{1} << (2 * k + 1)) ? k : k + 1);
}

// log2 of a power of two, for the forms' longest transforms.
constexpr int16_t StagesOf(int16_t length) {
  int16_t stages = 0;
  while ((1 << stages) < length) ++stages;
  return stages;
}

[[noreturn]] void StopWithRangeError() {
  std::fputs("Runtime error 201\n", stderr);
  std::fflush(stderr);
  std::exit(RangeErrorExitCode);
}

// LoadFftInput and RunFft need FftSize = 2^StageCount within the arrays, as
// SetAnalysisParameters leaves them; a fresh all-zero engine transforms nothing.
template <class Form>
void CheckTransformState(int16_t fftSize, int16_t stageCount) {
  if (fftSize == 0 && stageCount == 0) return;
  if (stageCount < 0 || stageCount > StagesOf(Form::LongestFft) || fftSize != (1 << stageCount)) {
    StopWithRangeError();
  }
}

#if OMBRAVEL_DOUBLE_FAST_PATH
#if !OMBRAVEL_SSE2_LANES
// Without SSE2 (arm64): the same evaluation one butterfly and one magnitude at a time.

void Stage(float* re, float* im, const float* twiddle_re, const float* twiddle_im, int groups,
           int span) {
  ScalarStage(re, im, twiddle_re, twiddle_im, groups, span);
}

void Magnitudes(const float* re, const float* im, const int16_t* position, int first, int last,
                float* kept) {
  ScalarMagnitudes(re, im, position, first, last, kept);
}
#endif
#else
// Where doubles are evaluated in x87 registers and so rounded twice (i386), every formula runs
// in Extended as written; the tables still spare the cosines, sines and bit reversals, and the
// kept magnitudes the second computation of each.

void Stage(float* re, float* im, const float* twiddle_re, const float* twiddle_im, int groups,
           int span) {
  for (int g = 0; g < groups; ++g) {
    const int lo = 2 * g * span;
    for (int i = lo; i < lo + span; ++i) {
      PlainButterfly(re, im, i, i + span, twiddle_re[g], twiddle_im[g]);
    }
  }
}

float MagnitudeOf(float re, float im) {
  return PlainMagnitude(re, im);
}

void Magnitudes(const float* re, const float* im, const int16_t* position, int first, int last,
                float* kept) {
  for (int k = first; k <= last; ++k) {
    const auto p = static_cast<size_t>(position[k]);
    kept[k] = PlainMagnitude(re[p], im[p]);
    if (kept[k] == 0) kept[k] = MagnitudeFloor;
  }
}

#endif

// Set by the host that prepares transforms ahead (ombravel render), before the frames begin.
PreparedTransformLookup prepared_lookup = nullptr;

}  // namespace

void SetPreparedTransformLookup(PreparedTransformLookup lookup) {
  prepared_lookup = lookup;
}

const TwiddleTable& LongestTwiddles() {
  static const TwiddleTable table = [] {
    TwiddleTable t;
    const float step = Single(Ext(2) * arith::Pi() / Ext(TwiddleTable::Length));
    for (int j = 0; j < TwiddleTable::Length / 2; ++j) {
      const Extended angle = Ext(j) * Ext(step);
      t.Re[j] = Single(arith::Cos(angle));
      t.Im[j] = Single(-arith::Sin(angle));
    }
    return t;
  }();
  return table;
}

template <class Form>
void SpectralEngine<Form>::SetAnalysisParameters() {
  if constexpr (Form::FixedFftSize) FftSize = Form::LongestFft;
  if (FftSize < 1 || FftSize > Form::LongestFft) StopWithRangeError();
  StageCount = NearestLog2(FftSize);
  BinScale = Single(Ext(FftSize) / Ext(Form::LongestFft));
  // M, the number of bins above bin 0 at the longest length: 512 (meter 2048) at every size.
  const int16_t m = RoundToInt16(Ext(FftSize) / Ext(2) / Ext(BinScale));
  FirstBin = RoundToInt16(Ext(1) * Ext(BinScale));
  LastBin = RoundToInt16(Ext(m) * Ext(BinScale));
  MagnitudesKept = false;
  if (!TablesFit()) MakeTables();
}

template <class Form>
void SpectralEngine<Form>::MakeTables() {
  TablesFftSize = 0;
  TablesStageCount = 0;
  // A length that is not 2^StageCount is refused by the transform; it gets no tables.
  if (StageCount < 0 || StageCount > StagesOf(Form::LongestFft) || FftSize != (1 << StageCount)) {
    return;
  }
  // The twiddle of group g, exactly as the plain transform computes it where it needs it:
  // c and s of r step, r = BitReverse(2g), step = Single(2 pi / N). That step is the 4096-point
  // one times 4096 / N exactly (a power of two), so the angle r step is the 4096-point table's
  // angle j step4096 for j = r 4096 / N, the same Extended value: the same floats.
  const TwiddleTable& table = LongestTwiddles();
  const int stride = TwiddleTable::Length / FftSize;
  for (int g = 0; g < FftSize / 2; ++g) {
    const int16_t r = BitReverse(static_cast<int16_t>(2 * g));
    GroupTwiddleRe[g] = table.Re[r * stride];
    GroupTwiddleIm[g] = table.Im[r * stride];
  }
  for (int k = 0; k < FftSize; ++k) BinPosition[k] = BitReverse(static_cast<int16_t>(k));
  for (int s = 0; s < 256; ++s) {
    SampleValue[s] = Single(Ext(s - SampleZeroLine) / Ext(SampleFullScale) / Ext(FftSize));
  }
  TablesFftSize = FftSize;
  TablesStageCount = StageCount;
}

template <class Form>
void SpectralEngine<Form>::LoadFftInput(const uint8_t* block) {
  CheckTransformState<Form>(FftSize, StageCount);
  MagnitudesKept = false;
  if (FftSize == 0) return;
  if (!TablesFit()) MakeTables();
  const auto length = static_cast<size_t>(FftSize);
  for (size_t i = 0; i < length; ++i) FftRe[i] = SampleValue[block[i]];
  std::fill_n(FftIm, length, 0.0f);
}

template <class Form>
int16_t SpectralEngine<Form>::BitReverse(int16_t index) const {
  // More passes than the longest transform has would build a position outside the arrays.
  if (StageCount > StagesOf(Form::LongestFft)) StopWithRangeError();
  int16_t result = 0;
  int16_t remaining = index;
  uint16_t weight = static_cast<uint16_t>(FftSize);
  // From the most significant bit down: the bit of weight FftSize / 2^pass becomes bit pass-1.
  for (int16_t pass = 1; pass <= StageCount; ++pass) {
    weight = static_cast<uint16_t>(weight >> 1);
    if (remaining >= static_cast<int16_t>(weight)) {
      result = static_cast<int16_t>(result + (1 << (pass - 1)));
      remaining = static_cast<int16_t>(remaining - weight);
    }
  }
  return result;
}

template <class Form>
void SpectralEngine<Form>::RunFft() {
  CheckTransformState<Form>(FftSize, StageCount);
  MagnitudesKept = false;
  // One point (or a fresh engine) is its own transform.
  if (StageCount < 1) return;
  if (!TablesFit()) MakeTables();
  // Group g of every stage takes the twiddle of table entry g - 1; the groups of a stage lie
  // 2 span apart.
  int span = FftSize / 2;
  int groups = 1;
  for (int stage = 1; stage <= StageCount; ++stage) {
    Stage(FftRe, FftIm, GroupTwiddleRe, GroupTwiddleIm, groups, span);
    span /= 2;
    groups *= 2;
  }
}

template <class Form>
void SpectralEngine<Form>::ComputeUnkeptMagnitude(int16_t k) {
  const int16_t p = TablesFit() && k >= 0 && k < FftSize ? BinPosition[k] : BitReverse(k);
  BinMagnitude = MagnitudeOf(FftRe[p], FftIm[p]);
  if (BinMagnitude == 0) BinMagnitude = MagnitudeFloor;
}

template <class Form>
void SpectralEngine<Form>::FindSpectrumMax() {
  SpectrumMax = 0;
  MagnitudesKept = false;
  if (FirstBin > LastBin) return;
  if (TablesFit() && LastBin < FftSize) {
    Magnitudes(FftRe, FftIm, BinPosition, FirstBin, LastBin, KeptMagnitude);
  } else {
    for (int k = FirstBin; k <= LastBin; ++k) {
      ComputeBinMagnitude(static_cast<int16_t>(k));
      KeptMagnitude[k] = BinMagnitude;
    }
  }
  if constexpr (Form::RecordsPeakBin) {
    for (int k = FirstBin; k <= LastBin; ++k) {
      if (KeptMagnitude[k] > SpectrumMax) {
        SpectrumMax = KeptMagnitude[k];
        PeakBin = static_cast<int16_t>(k);
      }
    }
  } else {
    // Only the value: the largest of four running maxima, each taken as the one search takes
    // it (a magnitude replaces the maximum only when greater, from 0), is the search's maximum,
    // the same float.
    float most[4] = {0, 0, 0, 0};
    int k = FirstBin;
    for (; k + 3 <= LastBin; k += 4) {
      for (int lane = 0; lane < 4; ++lane) {
        const float m = KeptMagnitude[k + lane];
        most[lane] = m > most[lane] ? m : most[lane];
      }
    }
    for (; k <= LastBin; ++k) most[0] = KeptMagnitude[k] > most[0] ? KeptMagnitude[k] : most[0];
    for (const float m : most) SpectrumMax = m > SpectrumMax ? m : SpectrumMax;
  }
  BinMagnitude = KeptMagnitude[LastBin];
  MagnitudesKept = true;
}

template <class Form>
bool SpectralEngine<Form>::TakePreparedTransform(const uint8_t* block) {
  if constexpr (!std::is_same_v<Form, AnalyzerForm>) {
    return false;
  } else {
    // The three steps' own path: tables in place (so LoadFftInput would make none) and every
    // searched bin within them (so the search keeps its magnitudes through Magnitudes).
    if (prepared_lookup == nullptr || !TablesFit() || FirstBin > LastBin || LastBin >= FftSize) {
      return false;
    }
    const PreparedTransform* prepared = prepared_lookup(FftSize);
    if (prepared == nullptr || prepared->FftSize != FftSize || prepared->FirstBin != FirstBin ||
        prepared->LastBin != LastBin) {
      return false;
    }
    const auto length = static_cast<size_t>(FftSize);
    if (std::memcmp(prepared->Block, block, length) != 0) return false;
    std::memcpy(FftRe, prepared->FftRe, length * sizeof(float));
    std::memcpy(FftIm, prepared->FftIm, length * sizeof(float));
    const auto bins = static_cast<size_t>(LastBin - FirstBin + 1);
    std::memcpy(KeptMagnitude + FirstBin, prepared->KeptMagnitude + FirstBin, bins * sizeof(float));
    SpectrumMax = prepared->SpectrumMax;
    BinMagnitude = prepared->BinMagnitude;
    MagnitudesKept = true;
    return true;
  }
}

template <class Form>
void SpectralEngine<Form>::PrepareTransform(const uint8_t* block, PreparedTransform& into) {
  LoadFftInput(block);
  RunFft();
  FindSpectrumMax();
  into.FftSize = 0;
  if constexpr (std::is_same_v<Form, AnalyzerForm>) {
    if (FftSize < 1 || FirstBin > LastBin || LastBin >= FftSize) return;
    const auto length = static_cast<size_t>(FftSize);
    std::memcpy(into.Block, block, length);
    std::memcpy(into.FftRe, FftRe, length * sizeof(float));
    std::memcpy(into.FftIm, FftIm, length * sizeof(float));
    const auto bins = static_cast<size_t>(LastBin - FirstBin + 1);
    std::memcpy(into.KeptMagnitude + FirstBin, KeptMagnitude + FirstBin, bins * sizeof(float));
    into.FirstBin = FirstBin;
    into.LastBin = LastBin;
    into.SpectrumMax = SpectrumMax;
    into.BinMagnitude = BinMagnitude;
    into.FftSize = FftSize;
  }
}

template struct SpectralEngine<AnalyzerForm>;
template struct SpectralEngine<MeterForm>;
