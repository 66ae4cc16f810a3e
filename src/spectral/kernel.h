// The kernel of the spectral engine, for engine.cpp and its lanes (lanes.cpp, lanes_sse2.cpp,
// lanes_avx2.cpp) alone: the formulas in Extended, and, where doubles are IEEE binary64 rounded
// at every step, the fast evaluation of one butterfly or one magnitude at a time. engine.cpp's
// top says why each fast step gives the Extended result bit for bit.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "arith/arith.h"

// The fast evaluation needs doubles that are IEEE binary64 and rounded as such at every step.
#if FLT_EVAL_METHOD == 0 && DBL_MANT_DIG == 53
#define OMBRAVEL_DOUBLE_FAST_PATH 1
#if defined(__SSE2__)
#include <emmintrin.h>
#define OMBRAVEL_SSE2_LANES 1
// The AVX2 lanes are compiled function by function for AVX2 (GCC's and clang's target
// attribute), so the rest of the program runs on any x86-64; they are used only where the
// processor has AVX2.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define OMBRAVEL_AVX2_LANES 1
#endif
#endif
#endif

#ifdef __FAST_MATH__
#error "the spectral engine must be compiled without -ffast-math"
#endif

namespace spectral_kernel {

using arith::Ext;
using arith::Extended;
using arith::Single;

// Stand-in for a magnitude of exactly 0, so that the spectrum maximum is never zero.
inline constexpr float MagnitudeFloor = 1e-9f;

// The formulas as the rules write them, in Extended with one rounding to float: the reference
// that the tables are made from and that the fast evaluation falls back on.
inline float PlainDifference(float a, float x, float b, float y) {
  return Single(Ext(a) * Ext(x) - Ext(b) * Ext(y));
}
inline float PlainSum(float a, float x, float b, float y) {
  return Single(Ext(a) * Ext(x) + Ext(b) * Ext(y));
}
inline float PlainMagnitude(float re, float im) {
  const Extended r = Ext(re);
  const Extended i = Ext(im);
  return Single(arith::Sqrt(r * r + i * i));
}

// One butterfly of positions i and j = i + span with twiddle c + j s, in the plain evaluation.
inline void PlainButterfly(float* re, float* im, int i, int j, float c, float s) {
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
inline bool SumIsExact(double a, double b, double sum) {
  const double b_part = sum - a;
  const double a_part = sum - b_part;
  return (a - a_part) + (b - b_part) == 0;
}

// Whether `value`, the double rounding of a + b (each exact), may round to another float than
// the Extended rounding of a + b does: it lies halfway between floats, or is a non-zero value
// below the floats' normal range, and it is not exact (an exact sum is the same number in
// both).
inline bool DoubleMayDiffer(double a, double b, double value) {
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
inline bool RootMayDiffer(double value) {
  const auto low = static_cast<uint32_t>(std::bit_cast<uint64_t>(value)) & BelowFloatMask;
  return low - (HalfwayPattern - RootMargin) <= 2 * RootMargin;
}

// The same butterfly in double, with the plain one deciding where the rounding may differ.
inline void ScalarButterfly(float* re, float* im, int i, int j, float c, float s) {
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
inline void ScalarStage(float* re, float* im, const float* twiddle_re, const float* twiddle_im,
                        int groups, int span) {
  for (int g = 0; g < groups; ++g) {
    const int lo = 2 * g * span;
    for (int i = lo; i < lo + span; ++i) {
      ScalarButterfly(re, im, i, i + span, twiddle_re[g], twiddle_im[g]);
    }
  }
}

// |re + j im| as ComputeBinMagnitude stores it, before the floor.
inline float ScalarMagnitude(float re, float im) {
  const double r = re;
  const double i = im;
  const double root = std::sqrt(r * r + i * i);
  if (RootMayDiffer(root)) return PlainMagnitude(re, im);
  return static_cast<float>(root);
}

inline float MagnitudeOf(float re, float im) {
  return ScalarMagnitude(re, im);
}

// The magnitudes of the bins first..last into kept[first..last], the floor for an exact 0, one
// at a time.
inline void ScalarMagnitudes(const float* re, const float* im, const int16_t* position, int first,
                             int last, float* kept) {
  for (int k = first; k <= last; ++k) {
    const auto p = static_cast<size_t>(position[k]);
    kept[k] = ScalarMagnitude(re[p], im[p]);
    if (kept[k] == 0) kept[k] = MagnitudeFloor;
  }
}

#endif

#if OMBRAVEL_SSE2_LANES
// One stage of the transform, `groups` groups of `span` butterflies, group g with the twiddle of
// table entry g; and the magnitudes of the bins first..last into kept, the floor for an exact 0.
// In the lanes that lanes.cpp chooses (spectral/lanes.h).
void Stage(float* re, float* im, const float* twiddle_re, const float* twiddle_im, int groups,
           int span);
void Magnitudes(const float* re, const float* im, const int16_t* position, int first, int last,
                float* kept);

// The same in the SSE2 lanes (lanes_sse2.cpp): four butterflies, two magnitudes at a time.
void Sse2Stage(float* re, float* im, const float* twiddle_re, const float* twiddle_im, int groups,
               int span);
void Sse2Magnitudes(const float* re, const float* im, const int16_t* position, int first, int last,
                    float* kept);
#endif

#if OMBRAVEL_AVX2_LANES
// The same in the AVX2 lanes (lanes_avx2.cpp), for processors that have them: eight butterflies,
// four magnitudes at a time. Avx2Stage does nothing and gives false for a stage too short to
// fill the lanes (lengths below 16).
bool Avx2Stage(float* re, float* im, const float* twiddle_re, const float* twiddle_im, int groups,
               int span);
void Avx2Magnitudes(const float* re, const float* im, const int16_t* position, int first, int last,
                    float* kept);
#endif

}  // namespace spectral_kernel
