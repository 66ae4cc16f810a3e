// The SSE2 lanes of the spectral engine: the fast evaluation of the kernel (kernel.h), four
// butterflies or two magnitudes at a time, with the same bits as one at a time.
#include "spectral/kernel.h"

#if OMBRAVEL_SSE2_LANES

namespace spectral_kernel {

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

// DoubleMayDiffer, without the exactness test, for the eight doubles of two pairs of pairs at
// once: their low words gathered into two registers and their high words into two more, so each
// test runs on four doubles at a time. Non-zero lanes where a value may differ.
[[gnu::always_inline]] inline __m128i QuadsMayDiffer(__m128d a01, __m128d a23, __m128d b01,
                                                     __m128d b23) {
  constexpr int Low = _MM_SHUFFLE(2, 0, 2, 0);
  constexpr int High = _MM_SHUFFLE(3, 1, 3, 1);
  const __m128 a01s = _mm_castpd_ps(a01), a23s = _mm_castpd_ps(a23);
  const __m128 b01s = _mm_castpd_ps(b01), b23s = _mm_castpd_ps(b23);
  const __m128i a_low = _mm_castps_si128(_mm_shuffle_ps(a01s, a23s, Low));
  const __m128i b_low = _mm_castps_si128(_mm_shuffle_ps(b01s, b23s, Low));
  const __m128i a_high = _mm_castps_si128(_mm_shuffle_ps(a01s, a23s, High));
  const __m128i b_high = _mm_castps_si128(_mm_shuffle_ps(b01s, b23s, High));
  const __m128i below_float = _mm_set1_epi32(BelowFloatMask);
  const __m128i halfway = _mm_set1_epi32(HalfwayPattern);
  const __m128i halfway_a = _mm_cmpeq_epi32(_mm_and_si128(a_low, below_float), halfway);
  const __m128i halfway_b = _mm_cmpeq_epi32(_mm_and_si128(b_low, below_float), halfway);
  // 0 < |high| < SmallestNormalFloatHigh, as one unsigned comparison of |high| - 1.
  const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF);
  const __m128i one = _mm_set1_epi32(1);
  const __m128i limit = FlipTop(_mm_set1_epi32(SmallestNormalFloatHigh - 1));
  const __m128i below_a =
      _mm_cmplt_epi32(FlipTop(_mm_sub_epi32(_mm_and_si128(a_high, magnitude), one)), limit);
  const __m128i below_b =
      _mm_cmplt_epi32(FlipTop(_mm_sub_epi32(_mm_and_si128(b_high, magnitude), one)), limit);
  return _mm_or_si128(_mm_or_si128(halfway_a, halfway_b), _mm_or_si128(below_a, below_b));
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
  const __m128i suspect = QuadsMayDiffer(tr01, tr23, ti01, ti23);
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

// Four butterflies with the twiddle 1 + j 0 (of either sign), group 0's: 1 re - 0 im and
// 0 re + 1 im are exact in float as in Extended (signed zeros alike), so floats give the same
// bits without a test.
[[gnu::always_inline]] inline void UnitButterflies4(Lanes x, Lanes y, __m128 c, __m128 s,
                                                    Lanes& sum, Lanes& difference) {
  const __m128 tr = _mm_sub_ps(_mm_mul_ps(c, y.re), _mm_mul_ps(s, y.im));
  const __m128 ti = _mm_add_ps(_mm_mul_ps(s, y.re), _mm_mul_ps(c, y.im));
  sum = {_mm_add_ps(x.re, tr), _mm_add_ps(x.im, ti)};
  difference = {_mm_sub_ps(x.re, tr), _mm_sub_ps(x.im, ti)};
}

// A stage whose groups are at least four butterflies wide: each group's twiddle serves runs of
// four neighbouring butterflies.
void WideStage(float* re, float* im, const float* twiddle_re, const float* twiddle_im, int groups,
               int span) {
  for (int g = 0; g < groups; ++g) {
    const int lo = 2 * g * span;
    const float c = twiddle_re[g];
    const float s = twiddle_im[g];
    if (c == 1 && s == 0) {
      const __m128 cf = _mm_set1_ps(c), sf = _mm_set1_ps(s);
      for (int i = lo; i < lo + span; i += 4) {
        Lanes sum, difference;
        UnitButterflies4(LoadLanes(re, im, i), LoadLanes(re, im, i + span), cf, sf, sum,
                         difference);
        StoreLanes(re, im, i, sum);
        StoreLanes(re, im, i + span, difference);
      }
      continue;
    }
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
void Sse2Magnitudes(const float* re, const float* im, const int16_t* position, int first, int last,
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
void Sse2Stage(float* re, float* im, const float* twiddle_re, const float* twiddle_im, int groups,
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

}  // namespace spectral_kernel

#endif
