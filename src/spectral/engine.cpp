// The spectral analysis engine, both forms from this one source.
//
// Glossary of the arithmetic:
//   float     every stored real: array elements, twiddles, butterfly temporaries, results.
//   Extended  long double, the x87's 64-bit significand: every formula is evaluated in it.
//   Single()  the one rounding of a formula's result to float, to nearest, ties to even.
// Each formula below widens its float operands, computes in Extended and rounds once, e.g.
// tr := Single(c * re - s * im) with both products and the difference in Extended. This file
// is built with -ffp-contract=off and without fast-math (see CMakeLists.txt), so no product is
// fused into a sum and no sum is regrouped, and every run gives the same bits.
#include "spectral/engine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>

#ifdef __FAST_MATH__
#error "the spectral engine must be compiled without -ffast-math"
#endif

namespace {

using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64,
              "the engine's formulas need the x87 extended format (64-bit significand)");

// Unsigned samples centre on this value: the signal's zero line.
constexpr int SampleZeroLine = 128;
// Sample steps from the zero line to full scale: a sample s stands for (s - 128) / 128.
constexpr int SampleFullScale = 128;
// Stand-in for a magnitude of exactly 0, so that the spectrum maximum is never zero.
constexpr float MagnitudeFloor = 1e-9f;
// Exit code of a range violation, the same as everywhere else in both programs.
constexpr int RangeErrorExitCode = 201;

Extended Ext(float value) {
  return value;
}
Extended Ext(int value) {
  return static_cast<Extended>(value);
}
float Single(Extended value) {
  return static_cast<float>(value);
}
// round(x): nearest integer, halves to the even neighbour (the default rounding mode).
int16_t RoundToInt16(Extended value) {
  return static_cast<int16_t>(std::lrint(value));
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

}  // namespace

template <class Form>
void SpectralEngine<Form>::SetAnalysisParameters() {
  if constexpr (Form::FixedFftSize) FftSize = Form::LongestFft;
  if (FftSize < 1 || FftSize > Form::LongestFft) StopWithRangeError();
  StageCount = RoundToInt16(std::log(Ext(FftSize)) / std::log(Ext(2)));
  BinScale = Single(Ext(FftSize) / Ext(Form::LongestFft));
  // M, the number of bins above bin 0 at the longest length: 512 (meter 2048) at every size.
  const int16_t m = RoundToInt16(Ext(FftSize) / Ext(2) / Ext(BinScale));
  FirstBin = RoundToInt16(Ext(1) * Ext(BinScale));
  LastBin = RoundToInt16(Ext(m) * Ext(BinScale));
}

template <class Form>
void SpectralEngine<Form>::LoadFftInput(const uint8_t* block) {
  CheckTransformState<Form>(FftSize, StageCount);
  for (int16_t i = 0; i < FftSize; ++i) {
    const int centred = block[i] - SampleZeroLine;
    FftRe[i] = Single(Ext(centred) / Ext(SampleFullScale) / Ext(FftSize));
    FftIm[i] = 0;
  }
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
  // One point (or a fresh engine) is its own transform.
  if (StageCount < 1) return;
  int16_t span = static_cast<int16_t>(FftSize / 2);
  int16_t groups = 1;
  const float step = Single(Ext(2) * std::numbers::pi_v<Extended> / Ext(FftSize));
  for (int16_t stage = 1; stage <= StageCount; ++stage) {
    int16_t lo = 0;     // first position of the group
    int16_t hi = span;  // first position of the group's second half
    for (int16_t g = 1; g <= groups; ++g) {
      // lo is a multiple of span, so lo / span = 2(g - 1) exactly.
      const int16_t r = BitReverse(static_cast<int16_t>(lo / span));
      // The group's twiddle W^r, W = exp(-j 2 pi / N): c + j s.
      const Extended angle = Ext(r) * Ext(step);
      const float c = Single(std::cos(angle));
      const float s = Single(-std::sin(angle));
      for (int16_t i = lo; i < hi; ++i) {
        const int16_t j = static_cast<int16_t>(i + span);
        const float xr = FftRe[i];
        const float xi = FftIm[i];
        const float tr = Single(Ext(c) * Ext(FftRe[j]) - Ext(s) * Ext(FftIm[j]));
        const float ti = Single(Ext(s) * Ext(FftRe[j]) + Ext(c) * Ext(FftIm[j]));
        FftRe[i] = Single(Ext(xr) + Ext(tr));
        FftIm[i] = Single(Ext(xi) + Ext(ti));
        FftRe[j] = Single(Ext(xr) - Ext(tr));
        FftIm[j] = Single(Ext(xi) - Ext(ti));
      }
      lo = static_cast<int16_t>(lo + 2 * span);
      hi = static_cast<int16_t>(hi + 2 * span);
    }
    span = static_cast<int16_t>(span / 2);
    groups = static_cast<int16_t>(groups * 2);
  }
}

template <class Form>
void SpectralEngine<Form>::ComputeBinMagnitude(int16_t k) {
  const int16_t p = BitReverse(k);
  const Extended re = FftRe[p];
  const Extended im = FftIm[p];
  BinMagnitude = Single(std::sqrt(re * re + im * im));
  if (BinMagnitude == 0) BinMagnitude = MagnitudeFloor;
}

template <class Form>
void SpectralEngine<Form>::FindSpectrumMax() {
  SpectrumMax = 0;
  for (int k = FirstBin; k <= LastBin; ++k) {
    ComputeBinMagnitude(static_cast<int16_t>(k));
    if (BinMagnitude > SpectrumMax) {
      SpectrumMax = BinMagnitude;
      if constexpr (Form::RecordsPeakBin) PeakBin = static_cast<int16_t>(k);
    }
  }
}

template struct SpectralEngine<AnalyzerForm>;
template struct SpectralEngine<MeterForm>;
