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
// SSE2, and give the Extended results bit for bit:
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

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "arith/arith.h"

// The fast evaluation needs doubles that are IEEE binary64 and rounded as such at every step.
#if FLT_EVAL_METHOD == 0 && DBL_MANT_DIG == 53
#define OMBRAVEL_DOUBLE_FAST_PATH 1
#if defined(__SSE2__)
#include <emmintrin.h>
#define OMBRAVEL_SSE2_LANES 1
#endif
#endif

#ifdef __FAST_MATH__
#error "the spectral engine must be compiled without -ffast-math"
#endif

namespace {

using arith::Extended;

// Unsigned samples centre on this value: the signal's zero line.
constexpr int SampleZeroLine = 128;
// Sample steps from the zero line to full scale: a sample s stands for (s - 128) / 128.
constexpr int SampleFullScale = 128;
// Stand-in for a magnitude of exactly 0, so that the spectrum maximum is never zero.
constexpr float MagnitudeFloor = 1e-9f;
// Exit code of a range violation, the same as everywhere else in both programs.
constexpr int RangeErrorExitCode = 201;

using arith::Ext;
using arith::Single;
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

// The formulas as the rules write them, in Extended with one rounding to float: the reference
// that the tables are made from and that the fast evaluation falls back on.
float PlainDifference(float a, float x, float b, float y) {
  return Single(Ext(a) * Ext(x) - Ext(b) * Ext(y));
}
float PlainSum(float a, float x, float b, float y) {
  return Single(Ext(a) * Ext(x) + Ext(b) * Ext(y));
}
float PlainMagnitude(float re, float im) {
  const Extended r = Ext(re);
  const Extended i = Ext(im);
  return Single(arith::Sqrt(r * r + i * i));
}

// One butterfly of positions i and j = i + span with twiddle c + j s, in the plain evaluation.
void PlainButterfly(float* re, float* im, int i, int j, float c, float s) {
  const float xr = re[i];
  const float xi = im[i];
  const float tr = PlainDifference(c, re[j], s, im[j]);
  const float ti = PlainSum(s, re[j], c, im[j]);
  re[i] = Single(Ext(xr) + Ext(tr));
  im[i] = Single(Ext(xi) + Ext(ti));
  re[j] = Single(Ext(xr) - Ext(tr));
  im[j] = Single(Ext(xi) - Ext(ti));
}

#if OMBRAVEL_DOUBLE_FAST_PATH
// The fast evaluation: doubles rounded as doubles at every step.

// Bits 0..28 of a double's significand: halfway between two floats (of the normal range) they
// are 1 followed by 28 zeros; exactly on a float they are all zero.
constexpr uint32_t BelowFloatMask = 0x1FFFFFFF;
constexpr uint32_t HalfwayPattern = 0x10000000;
// The high word of |x| below which x lies under the smallest normal float, 2^-126.
constexpr uint32_t SmallestNormalFloatHigh = 0x38100000;
// How close, in double units, a root may come to a halfway point and still need Extended.
constexpr uint32_t RootMargin = 1;

// Whether a + b, rounded to double as `sum`, was exact (the error term of Knuth's two-sum).
bool SumIsExact(double a, double b, double sum) {
  const double b_part = sum - a;
  const double a_part = sum - b_part;
  return (a - a_part) + (b - b_part) == 0;
}

// Whether `value`, the double rounding of a + b (each exact), may round to another float than
// the Extended rounding of a + b does: it lies halfway between floats, or is a non-zero value
// below the floats' normal range, and it is not exact (an exact sum is the same number in
// both).
bool DoubleMayDiffer(double a, double b, double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  const auto low = static_cast<uint32_t>(bits);
  const auto high = static_cast<uint32_t>(bits >> 32) & 0x7FFFFFFFu;
  const bool halfway = (low & BelowFloatMask) == HalfwayPattern;
  const bool below_normal = high != 0 && high < SmallestNormalFloatHigh;
  return (halfway || below_normal) && !SumIsExact(a, b, value);
}

// Whether the double root `value` lies within RootMargin double units of a halfway point between
// floats. A root below the floats' normal range needs no test: both parts are then multiples of
// 2^-149, a^2 + b^2 in those units is a whole number, and its root never comes within 2^-26 of
// a halfway point n + 1/2, whose square is not one.
bool RootMayDiffer(double value) {
  const auto low = static_cast<uint32_t>(std::bit_cast<uint64_t>(value)) & BelowFloatMask;
  return low - (HalfwayPattern - RootMargin) <= 2 * RootMargin;
}

// The same butterfly in double, with the plain one deciding where the rounding may differ.
void ScalarButterfly(float* re, float* im, int i, int j, float c, float s) {
  const double cr = static_cast<double>(c) * re[j];
  const double si = static_cast<double>(s) * im[j];
  const double sr = static_cast<double>(s) * re[j];
  const double ci = static_cast<double>(c) * im[j];
  const double dr = cr - si;
  const double di = sr + ci;
  if (DoubleMayDiffer(cr, -si, dr) || DoubleMayDiffer(sr, ci, di)) {
    PlainButterfly(re, im, i, j, c, s);
    return;
  }
  const auto tr = static_cast<float>(dr);
  const auto ti = static_cast<float>(di);
  const float xr = re[i];
  const float xi = im[i];
  re[i] = xr + tr;
  im[i] = xi + ti;
  re[j] = xr - tr;
  im[j] = xi - ti;
}

// A stage too narrow for four lanes (the shortest lengths), one butterfly at a time.
void ScalarStage(float* re, float* im, const float* twiddle_re, const float* twiddle_im, int groups,
                 int span) {
  for (int g = 0; g < groups; ++g) {
    const int lo = 2 * g * span;
    for (int i = lo; i < lo + span; ++i) {
      ScalarButterfly(re, im, i, i + span, twiddle_re[g], twiddle_im[g]);
    }
  }
}

// |re + j im| as ComputeBinMagnitude stores it, before the floor.
float ScalarMagnitude(float re, float im) {
  const double r = re;
  const double i = im;
  const double root = std::sqrt(r * r + i * i);
  if (RootMayDiffer(root)) return PlainMagnitude(re, im);
  return static_cast<float>(root);
}

float MagnitudeOf(float re, float im) {
  return ScalarMagnitude(re, im);
}

#if OMBRAVEL_SSE2_LANES
// The SSE2 lanes: the same evaluation, four butterflies or two magnitudes at a time.

// Signed 32-bit lanes compare as unsigned after their top bit is flipped.
[[gnu::always_inline]] inline __m128i FlipTop(__m128i lanes) {
  return _mm_xor_si128(lanes, _mm_set1_epi32(static_cast<int>(0x80000000u)));
}

// The high words' part of both tests on two doubles, seen as four 32-bit lanes (low, high, low,
// high): 0 < |high| < SmallestNormalFloatHigh, as one unsigned comparison of |high| - 1. In the
// low lanes |high| is 0, and 0 - 1 never compares below.
[[gnu::always_inline]] inline __m128i BelowNormal(__m128i bits) {
  const __m128i high = _mm_and_si128(bits, _mm_set_epi32(0x7FFFFFFF, 0, 0x7FFFFFFF, 0));
  return _mm_cmplt_epi32(FlipTop(_mm_sub_epi32(high, _mm_set1_epi32(1))),
                         FlipTop(_mm_set1_epi32(SmallestNormalFloatHigh - 1)));
}

// DoubleMayDiffer for two doubles at once, without the exactness test: non-zero lanes where a
// value lies halfway between floats or below their normal range.
[[gnu::always_inline]] inline __m128i DoublesMayDiffer(__m128d value) {
  const __m128i bits = _mm_castpd_si128(value);
  // Only the low lanes can match: the high lanes' pattern 1 never comes out of the mask 0.
  const __m128i below = _mm_and_si128(bits, _mm_set_epi32(0, BelowFloatMask, 0, BelowFloatMask));
  const __m128i halfway =
      _mm_cmpeq_epi32(below, _mm_set_epi32(1, HalfwayPattern, 1, HalfwayPattern));
  return _mm_or_si128(halfway, BelowNormal(bits));
}

// RootMayDiffer for two doubles at once: non-zero lanes where a root may differ.
[[gnu::always_inline]] inline __m128i RootsMayDiffer(__m128d value) {
  const __m128i bits = _mm_castpd_si128(value);
  // low - (HalfwayPattern - RootMargin) <= 2 RootMargin, unsigned; the high lanes become
  // 0 - (HalfwayPattern - RootMargin), far above.
  const __m128i below = _mm_and_si128(bits, _mm_set_epi32(0, BelowFloatMask, 0, BelowFloatMask));
  const __m128i offset = _mm_sub_epi32(below, _mm_set1_epi32(HalfwayPattern - RootMargin));
  return _mm_cmplt_epi32(FlipTop(offset), FlipTop(_mm_set1_epi32(2 * RootMargin + 1)));
}

// SumIsExact for two doubles at once: all bits set in the lanes where a + b was exact.
[[gnu::always_inline]] inline __m128i SumsAreExact(__m128d a, __m128d b, __m128d sum) {
  const __m128d b_part = _mm_sub_pd(sum, a);
  const __m128d a_part = _mm_sub_pd(sum, b_part);
  const __m128d error = _mm_add_pd(_mm_sub_pd(a, a_part), _mm_sub_pd(b, b_part));
  return _mm_castpd_si128(_mm_cmpeq_pd(error, _mm_setzero_pd()));
}

// DoubleMayDiffer for a + b = sum in two lanes at once: non-zero lanes where it may differ.
[[gnu::always_inline]] inline __m128i SumsMayDiffer(__m128d a, __m128d b, __m128d sum) {
  return _mm_andnot_si128(SumsAreExact(a, b, sum), DoublesMayDiffer(sum));
}

// Four butterflies side by side: first halves (xr, xi), second halves (yr, yi), the twiddles of
// lanes 0-1 in (c01, s01) and of lanes 2-3 in (c23, s23). Gives the sums and differences, or
// false (and nothing) when a lane's rounding may differ: the caller then takes the scalar path.
struct Lanes {
  __m128 re;
  __m128 im;
};
[[gnu::always_inline]] inline bool Butterflies4(Lanes x, Lanes y, __m128d c01, __m128d s01,
                                                __m128d c23, __m128d s23, Lanes& sum,
                                                Lanes& difference) {
  const __m128d yr01 = _mm_cvtps_pd(y.re);
  const __m128d yr23 = _mm_cvtps_pd(_mm_movehl_ps(y.re, y.re));
  const __m128d yi01 = _mm_cvtps_pd(y.im);
  const __m128d yi23 = _mm_cvtps_pd(_mm_movehl_ps(y.im, y.im));
  // The products, exact: c re and s im of tr, s re and c im of ti.
  const __m128d cr01 = _mm_mul_pd(c01, yr01), cr23 = _mm_mul_pd(c23, yr23);
  const __m128d si01 = _mm_mul_pd(s01, yi01), si23 = _mm_mul_pd(s23, yi23);
  const __m128d sr01 = _mm_mul_pd(s01, yr01), sr23 = _mm_mul_pd(s23, yr23);
  const __m128d ci01 = _mm_mul_pd(c01, yi01), ci23 = _mm_mul_pd(c23, yi23);
  const __m128d tr01 = _mm_sub_pd(cr01, si01), tr23 = _mm_sub_pd(cr23, si23);
  const __m128d ti01 = _mm_add_pd(sr01, ci01), ti23 = _mm_add_pd(sr23, ci23);
  const __m128i suspect =
      _mm_or_si128(_mm_or_si128(DoublesMayDiffer(tr01), DoublesMayDiffer(tr23)),
                   _mm_or_si128(DoublesMayDiffer(ti01), DoublesMayDiffer(ti23)));
  if (_mm_movemask_epi8(suspect) != 0) {
    // Seldom: a suspect value that was exact (small products often are) is still safe.
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128i differ = _mm_or_si128(
        _mm_or_si128(SumsMayDiffer(cr01, _mm_xor_pd(si01, sign), tr01),
                     SumsMayDiffer(cr23, _mm_xor_pd(si23, sign), tr23)),
        _mm_or_si128(SumsMayDiffer(sr01, ci01, ti01), SumsMayDiffer(sr23, ci23, ti23)));
    if (_mm_movemask_epi8(differ) != 0) return false;
  }
  const __m128 tr = _mm_movelh_ps(_mm_cvtpd_ps(tr01), _mm_cvtpd_ps(tr23));
  const __m128 ti = _mm_movelh_ps(_mm_cvtpd_ps(ti01), _mm_cvtpd_ps(ti23));
  sum = {_mm_add_ps(x.re, tr), _mm_add_ps(x.im, ti)};
  difference = {_mm_sub_ps(x.re, tr), _mm_sub_ps(x.im, ti)};
  return true;
}

Lanes LoadLanes(const float* re, const float* im, int i) {
  return {_mm_loadu_ps(re + i), _mm_loadu_ps(im + i)};
}
void StoreLanes(float* re, float* im, int i, Lanes lanes) {
  _mm_storeu_ps(re + i, lanes.re);
  _mm_storeu_ps(im + i, lanes.im);
}

// A stage whose groups are at least four butterflies wide: each group's twiddle serves runs of
// four neighbouring butterflies.
void WideStage(float* re, float* im, const float* twiddle_re, const float* twiddle_im, int groups,
               int span) {
  for (int g = 0; g < groups; ++g) {
    const int lo = 2 * g * span;
    const float c = twiddle_re[g];
    const float s = twiddle_im[g];
    const __m128d cd = _mm_set1_pd(static_cast<double>(c));
    const __m128d sd = _mm_set1_pd(static_cast<double>(s));
    for (int i = lo; i < lo + span; i += 4) {
      Lanes sum, difference;
      if (Butterflies4(LoadLanes(re, im, i), LoadLanes(re, im, i + span), cd, sd, cd, sd, sum,
                       difference)) {
        StoreLanes(re, im, i, sum);
        StoreLanes(re, im, i + span, difference);
      } else {
        for (int k = i; k < i + 4; ++k) ScalarButterfly(re, im, k, k + span, c, s);
      }
    }
  }
}

// The stage of two butterflies a group: groups g and g + 1 fill four lanes from eight positions.
void StageOfSpanTwo(float* re, float* im, const float* twiddle_re, const float* twiddle_im,
                    int groups) {
  for (int g = 0; g < groups; g += 2) {
    const int lo = 4 * g;
    const Lanes a = LoadLanes(re, im, lo);
    const Lanes b = LoadLanes(re, im, lo + 4);
    const Lanes x{_mm_movelh_ps(a.re, b.re), _mm_movelh_ps(a.im, b.im)};
    const Lanes y{_mm_movehl_ps(b.re, a.re), _mm_movehl_ps(b.im, a.im)};
    Lanes sum, difference;
    if (Butterflies4(x, y, _mm_set1_pd(static_cast<double>(twiddle_re[g])),
                     _mm_set1_pd(static_cast<double>(twiddle_im[g])),
                     _mm_set1_pd(static_cast<double>(twiddle_re[g + 1])),
                     _mm_set1_pd(static_cast<double>(twiddle_im[g + 1])), sum, difference)) {
      StoreLanes(re, im, lo,
                 {_mm_movelh_ps(sum.re, difference.re), _mm_movelh_ps(sum.im, difference.im)});
      StoreLanes(re, im, lo + 4,
                 {_mm_movehl_ps(difference.re, sum.re), _mm_movehl_ps(difference.im, sum.im)});
    } else {
      for (int k = 0; k < 2; ++k) {
        const int first = lo + 4 * k;
        ScalarButterfly(re, im, first, first + 2, twiddle_re[g + k], twiddle_im[g + k]);
        ScalarButterfly(re, im, first + 1, first + 3, twiddle_re[g + k], twiddle_im[g + k]);
      }
    }
  }
}

// The last stage, one butterfly a group: groups g..g+3 fill four lanes from eight positions.
void StageOfSpanOne(float* re, float* im, const float* twiddle_re, const float* twiddle_im,
                    int groups) {
  for (int g = 0; g < groups; g += 4) {
    const int lo = 2 * g;
    const Lanes a = LoadLanes(re, im, lo);
    const Lanes b = LoadLanes(re, im, lo + 4);
    constexpr int Even = _MM_SHUFFLE(2, 0, 2, 0);
    constexpr int Odd = _MM_SHUFFLE(3, 1, 3, 1);
    const Lanes x{_mm_shuffle_ps(a.re, b.re, Even), _mm_shuffle_ps(a.im, b.im, Even)};
    const Lanes y{_mm_shuffle_ps(a.re, b.re, Odd), _mm_shuffle_ps(a.im, b.im, Odd)};
    const __m128 c = _mm_loadu_ps(twiddle_re + g);
    const __m128 s = _mm_loadu_ps(twiddle_im + g);
    Lanes sum, difference;
    if (Butterflies4(x, y, _mm_cvtps_pd(c), _mm_cvtps_pd(s), _mm_cvtps_pd(_mm_movehl_ps(c, c)),
                     _mm_cvtps_pd(_mm_movehl_ps(s, s)), sum, difference)) {
      StoreLanes(re, im, lo,
                 {_mm_unpacklo_ps(sum.re, difference.re), _mm_unpacklo_ps(sum.im, difference.im)});
      StoreLanes(re, im, lo + 4,
                 {_mm_unpackhi_ps(sum.re, difference.re), _mm_unpackhi_ps(sum.im, difference.im)});
    } else {
      for (int k = 0; k < 4; ++k) {
        ScalarButterfly(re, im, lo + 2 * k, lo + 2 * k + 1, twiddle_re[g + k], twiddle_im[g + k]);
      }
    }
  }
}

// The magnitudes of bins first..last into kept[first..last], the floor for an exact 0; two bins
// at a time.
void Magnitudes(const float* re, const float* im, const int16_t* position, int first, int last,
                float* kept) {
  int k = first;
  for (; k + 1 <= last; k += 2) {
    const auto p0 = static_cast<size_t>(position[k]);
    const auto p1 = static_cast<size_t>(position[k + 1]);
    const __m128d r = _mm_cvtps_pd(_mm_setr_ps(re[p0], re[p1], 0, 0));
    const __m128d i = _mm_cvtps_pd(_mm_setr_ps(im[p0], im[p1], 0, 0));
    const __m128d root = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(r, r), _mm_mul_pd(i, i)));
    if (_mm_movemask_epi8(RootsMayDiffer(root)) != 0) {
      kept[k] = ScalarMagnitude(re[p0], im[p0]);
      kept[k + 1] = ScalarMagnitude(re[p1], im[p1]);
    } else {
      alignas(16) float pair[4];
      _mm_store_ps(pair, _mm_cvtpd_ps(root));
      kept[k] = pair[0];
      kept[k + 1] = pair[1];
    }
    if (kept[k] == 0) kept[k] = MagnitudeFloor;
    if (kept[k + 1] == 0) kept[k + 1] = MagnitudeFloor;
  }
  for (; k <= last; ++k) {
    const auto p = static_cast<size_t>(position[k]);
    kept[k] = ScalarMagnitude(re[p], im[p]);
    if (kept[k] == 0) kept[k] = MagnitudeFloor;
  }
}

// One stage of the transform: `groups` groups of `span` butterflies, group g with the twiddle
// of table entry g, in the lanes that the stage's shape allows.
void Stage(float* re, float* im, const float* twiddle_re, const float* twiddle_im, int groups,
           int span) {
  if (span >= 4) {
    WideStage(re, im, twiddle_re, twiddle_im, groups, span);
  } else if (span == 2 && groups % 2 == 0) {
    StageOfSpanTwo(re, im, twiddle_re, twiddle_im, groups);
  } else if (span == 1 && groups % 4 == 0) {
    StageOfSpanOne(re, im, twiddle_re, twiddle_im, groups);
  } else {
    ScalarStage(re, im, twiddle_re, twiddle_im, groups, span);
  }
}

#else
// Without SSE2 (arm64): the same evaluation one butterfly and one magnitude at a time.

void Stage(float* re, float* im, const float* twiddle_re, const float* twiddle_im, int groups,
           int span) {
  ScalarStage(re, im, twiddle_re, twiddle_im, groups, span);
}

void Magnitudes(const float* re, const float* im, const int16_t* position, int first, int last,
                float* kept) {
  for (int k = first; k <= last; ++k) {
    const auto p = static_cast<size_t>(position[k]);
    kept[k] = ScalarMagnitude(re[p], im[p]);
    if (kept[k] == 0) kept[k] = MagnitudeFloor;
  }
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

}  // namespace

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
  for (int i = 0; i < FftSize; ++i) {
    FftRe[i] = SampleValue[block[i]];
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
void SpectralEngine<Form>::ComputeBinMagnitude(int16_t k) {
  if (MagnitudesKept && k >= FirstBin && k <= LastBin) {
    BinMagnitude = KeptMagnitude[k];
    return;
  }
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
  for (int k = FirstBin; k <= LastBin; ++k) {
    if (KeptMagnitude[k] > SpectrumMax) {
      SpectrumMax = KeptMagnitude[k];
      if constexpr (Form::RecordsPeakBin) PeakBin = static_cast<int16_t>(k);
    }
  }
  BinMagnitude = KeptMagnitude[LastBin];
  MagnitudesKept = true;
}

template struct SpectralEngine<AnalyzerForm>;
template struct SpectralEngine<MeterForm>;
