// The AVX2 lanes of the spectral engine: the fast evaluation of the kernel (kernel.h), eight
// butterflies or four magnitudes at a time, with the same bits as one at a time and as the SSE2
// lanes (lanes_sse2.cpp), whose tests they repeat lane for lane on twice the width.
//
// Each function here carries the target attribute itself, while the file is compiled for plain
// x86-64 like the rest: the inline functions of the headers that it calls (ScalarButterfly, the
// arithmetic module) are then compiled without AVX wherever the linker takes them from, and the
// program still runs on a processor without AVX2, where lanes.cpp never calls in here. AVX2
// alone, not FMA: no product may be fused into a sum.
#include "spectral/kernel.h"

#if OMBRAVEL_AVX2_LANES

#include <immintrin.h>

namespace spectral_kernel {

namespace {

// Eight butterflies' worth of one half: real and imaginary parts.
struct Lanes8 {
  __m256 re;
  __m256 im;
};

[[gnu::target("avx2")]] inline Lanes8 LoadLanes8(const float* re, const float* im, int i) {
  return {_mm256_loadu_ps(re + i), _mm256_loadu_ps(im + i)};
}

[[gnu::target("avx2")]] inline void StoreLanes8(float* re, float* im, int i, Lanes8 lanes) {
  _mm256_storeu_ps(re + i, lanes.re);
  _mm256_storeu_ps(im + i, lanes.im);
}

// Signed 32-bit lanes compare as unsigned after their top bit is flipped.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i FlipTop(__m256i lanes) {
  return _mm256_xor_si256(lanes, _mm256_set1_epi32(static_cast<int>(0x80000000u)));
}

// The unsigned comparison a < b of 32-bit lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Below(__m256i a, __m256i b) {
  return _mm256_cmpgt_epi32(FlipTop(b), FlipTop(a));
}

// DoubleMayDiffer for four doubles at once, without the exactness test: non-zero lanes where a
// value lies halfway between floats or below their normal range. As the SSE2 lanes' test, on
// the 32-bit words (low, high, low, high, ...): only the low words can match the halfway
// pattern (the high words' 1 never comes out of the mask 0), and 0 < |high| <
// SmallestNormalFloatHigh is one unsigned comparison of |high| - 1, which the low words' 0 - 1
// never passes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i DoublesMayDiffer(__m256d value) {
  const __m256i bits = _mm256_castpd_si256(value);
  const __m256i below_float =
      _mm256_and_si256(bits, _mm256_setr_epi32(BelowFloatMask, 0, BelowFloatMask, 0, BelowFloatMask,
                                               0, BelowFloatMask, 0));
  const __m256i halfway =
      _mm256_cmpeq_epi32(below_float, _mm256_setr_epi32(HalfwayPattern, 1, HalfwayPattern, 1,
                                                        HalfwayPattern, 1, HalfwayPattern, 1));
  const __m256i high = _mm256_and_si256(
      bits, _mm256_setr_epi32(0, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0, 0x7FFFFFFF));
  const __m256i below_normal = Below(_mm256_sub_epi32(high, _mm256_set1_epi32(1)),
                                     _mm256_set1_epi32(SmallestNormalFloatHigh - 1));
  return _mm256_or_si256(halfway, below_normal);
}

// SumIsExact for four doubles at once: all bits set in the lanes where a + b was exact.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i SumsAreExact(__m256d a, __m256d b,
                                                                        __m256d sum) {
  const __m256d b_part = _mm256_sub_pd(sum, a);
  const __m256d a_part = _mm256_sub_pd(sum, b_part);
  const __m256d error = _mm256_add_pd(_mm256_sub_pd(a, a_part), _mm256_sub_pd(b, b_part));
  return _mm256_castpd_si256(_mm256_cmp_pd(error, _mm256_setzero_pd(), _CMP_EQ_OQ));
}

// DoubleMayDiffer for a + b = sum in four lanes at once: non-zero lanes where it may differ.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i SumsMayDiffer(__m256d a, __m256d b,
                                                                         __m256d sum) {
  return _mm256_andnot_si256(SumsAreExact(a, b, sum), DoublesMayDiffer(sum));
}

// DoubleMayDiffer, without the exactness test, for the sixteen doubles of four registers at
// once: their low words gathered into two registers and their high words into two more, so each
// test runs on eight doubles at a time (in an order of their own, which the answer, non-zero
// lanes where a value may differ, does not need).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i OctetsMayDiffer(__m256d a0, __m256d a1,
                                                                           __m256d b0, __m256d b1) {
  constexpr int Low = _MM_SHUFFLE(2, 0, 2, 0);
  constexpr int High = _MM_SHUFFLE(3, 1, 3, 1);
  const __m256 a0s = _mm256_castpd_ps(a0), a1s = _mm256_castpd_ps(a1);
  const __m256 b0s = _mm256_castpd_ps(b0), b1s = _mm256_castpd_ps(b1);
  const __m256i a_low = _mm256_castps_si256(_mm256_shuffle_ps(a0s, a1s, Low));
  const __m256i b_low = _mm256_castps_si256(_mm256_shuffle_ps(b0s, b1s, Low));
  const __m256i a_high = _mm256_castps_si256(_mm256_shuffle_ps(a0s, a1s, High));
  const __m256i b_high = _mm256_castps_si256(_mm256_shuffle_ps(b0s, b1s, High));
  const __m256i below_float = _mm256_set1_epi32(BelowFloatMask);
  const __m256i halfway = _mm256_set1_epi32(HalfwayPattern);
  const __m256i halfway_a = _mm256_cmpeq_epi32(_mm256_and_si256(a_low, below_float), halfway);
  const __m256i halfway_b = _mm256_cmpeq_epi32(_mm256_and_si256(b_low, below_float), halfway);
  // 0 < |high| < SmallestNormalFloatHigh, as one unsigned comparison of |high| - 1.
  const __m256i magnitude = _mm256_set1_epi32(0x7FFFFFFF);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i limit = _mm256_set1_epi32(SmallestNormalFloatHigh - 1);
  const __m256i below_a = Below(_mm256_sub_epi32(_mm256_and_si256(a_high, magnitude), one), limit);
  const __m256i below_b = Below(_mm256_sub_epi32(_mm256_and_si256(b_high, magnitude), one), limit);
  return _mm256_or_si256(_mm256_or_si256(halfway_a, halfway_b), _mm256_or_si256(below_a, below_b));
}

[[gnu::target("avx2"), gnu::always_inline]] inline bool AnyLane(__m256i lanes) {
  return _mm256_testz_si256(lanes, lanes) == 0;
}

// Two float registers' halves widened to four doubles each.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d LowDoubles(__m256 lanes) {
  return _mm256_cvtps_pd(_mm256_castps256_ps128(lanes));
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d HighDoubles(__m256 lanes) {
  return _mm256_cvtps_pd(_mm256_extractf128_ps(lanes, 1));
}

// The second halves as doubles, from registers or (WideStage) straight from memory, where the
// widening takes no lane-crossing step.
struct Doubles8 {
  __m256d re0, re1, im0, im1;
};

// Lanes 0-3 and 4-7 of y's registers, widened.
[[gnu::target("avx2"), gnu::always_inline]] inline Doubles8 Widened(Lanes8 y) {
  return {LowDoubles(y.re), HighDoubles(y.re), LowDoubles(y.im), HighDoubles(y.im)};
}

// Positions j to j + 7 of re and im, widened as they are read.
[[gnu::target("avx2"), gnu::always_inline]] inline Doubles8 WidenedAt(const float* re,
                                                                      const float* im, int j) {
  return {_mm256_cvtps_pd(_mm_loadu_ps(re + j)), _mm256_cvtps_pd(_mm_loadu_ps(re + j + 4)),
          _mm256_cvtps_pd(_mm_loadu_ps(im + j)), _mm256_cvtps_pd(_mm_loadu_ps(im + j + 4))};
}

// Eight butterflies side by side: first halves x, second halves y, the twiddles of lanes 0-3 in
// (c0, s0) and of lanes 4-7 in (c1, s1). Gives the sums and differences, or false (and nothing)
// when a lane's rounding may differ: the caller then takes the scalar path, which decides lane
// by lane.
[[gnu::target("avx2"), gnu::always_inline]] inline bool Butterflies8(Lanes8 x, Doubles8 y,
                                                                     __m256d c0, __m256d s0,
                                                                     __m256d c1, __m256d s1,
                                                                     Lanes8& sum,
                                                                     Lanes8& difference) {
  const __m256d yr0 = y.re0, yr1 = y.re1;
  const __m256d yi0 = y.im0, yi1 = y.im1;
  // The products, exact: c re and s im of tr, s re and c im of ti.
  const __m256d cr0 = _mm256_mul_pd(c0, yr0), cr1 = _mm256_mul_pd(c1, yr1);
  const __m256d si0 = _mm256_mul_pd(s0, yi0), si1 = _mm256_mul_pd(s1, yi1);
  const __m256d sr0 = _mm256_mul_pd(s0, yr0), sr1 = _mm256_mul_pd(s1, yr1);
  const __m256d ci0 = _mm256_mul_pd(c0, yi0), ci1 = _mm256_mul_pd(c1, yi1);
  const __m256d tr0 = _mm256_sub_pd(cr0, si0), tr1 = _mm256_sub_pd(cr1, si1);
  const __m256d ti0 = _mm256_add_pd(sr0, ci0), ti1 = _mm256_add_pd(sr1, ci1);
  if (AnyLane(OctetsMayDiffer(tr0, tr1, ti0, ti1))) {
    // Seldom: a suspect value that was exact (small products often are) is still safe.
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256i differ = _mm256_or_si256(
        _mm256_or_si256(SumsMayDiffer(cr0, _mm256_xor_pd(si0, sign), tr0),
                        SumsMayDiffer(cr1, _mm256_xor_pd(si1, sign), tr1)),
        _mm256_or_si256(SumsMayDiffer(sr0, ci0, ti0), SumsMayDiffer(sr1, ci1, ti1)));
    if (AnyLane(differ)) return false;
  }
  const __m256 tr = _mm256_set_m128(_mm256_cvtpd_ps(tr1), _mm256_cvtpd_ps(tr0));
  const __m256 ti = _mm256_set_m128(_mm256_cvtpd_ps(ti1), _mm256_cvtpd_ps(ti0));
  sum = {_mm256_add_ps(x.re, tr), _mm256_add_ps(x.im, ti)};
  difference = {_mm256_sub_ps(x.re, tr), _mm256_sub_ps(x.im, ti)};
  return true;
}

// Eight butterflies with the twiddle 1 + j 0, group 0's: 1 re - 0 im and 0 re + 1 im are exact
// in float as in Extended (signed zeros alike), so floats give the same bits without a test.
[[gnu::target("avx2"), gnu::always_inline]] inline void UnitButterflies8(Lanes8 x, Lanes8 y,
                                                                         __m256 c, __m256 s,
                                                                         Lanes8& sum,
                                                                         Lanes8& difference) {
  const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(c, y.re), _mm256_mul_ps(s, y.im));
  const __m256 ti = _mm256_add_ps(_mm256_mul_ps(s, y.re), _mm256_mul_ps(c, y.im));
  sum = {_mm256_add_ps(x.re, tr), _mm256_add_ps(x.im, ti)};
  difference = {_mm256_sub_ps(x.re, tr), _mm256_sub_ps(x.im, ti)};
}

// A stage whose groups are at least eight butterflies wide: each group's twiddle serves runs of
// eight neighbouring butterflies.
[[gnu::target("avx2")]] void WideStage(float* re, float* im, const float* twiddle_re,
                                       const float* twiddle_im, int groups, int span) {
  for (int g = 0; g < groups; ++g) {
    const int lo = 2 * g * span;
    const float c = twiddle_re[g];
    const float s = twiddle_im[g];
    if (c == 1 && s == 0) {
      const __m256 cf = _mm256_set1_ps(c), sf = _mm256_set1_ps(s);
      for (int i = lo; i < lo + span; i += 8) {
        Lanes8 sum, difference;
        UnitButterflies8(LoadLanes8(re, im, i), LoadLanes8(re, im, i + span), cf, sf, sum,
                         difference);
        StoreLanes8(re, im, i, sum);
        StoreLanes8(re, im, i + span, difference);
      }
      continue;
    }
    const __m256d cd = _mm256_set1_pd(static_cast<double>(c));
    const __m256d sd = _mm256_set1_pd(static_cast<double>(s));
    for (int i = lo; i < lo + span; i += 8) {
      Lanes8 sum, difference;
      if (Butterflies8(LoadLanes8(re, im, i), WidenedAt(re, im, i + span), cd, sd, cd, sd, sum,
                       difference)) {
        StoreLanes8(re, im, i, sum);
        StoreLanes8(re, im, i + span, difference);
      } else {
        for (int k = i; k < i + 8; ++k) ScalarButterfly(re, im, k, k + span, c, s);
      }
    }
  }
}

// The stage of four butterflies a group: groups g and g + 1 fill the lanes' halves from sixteen
// positions (g's first half at 0-3, second at 4-7; g + 1's at 8-11 and 12-15).
[[gnu::target("avx2")]] void StageOfSpanFour(float* re, float* im, const float* twiddle_re,
                                             const float* twiddle_im, int groups) {
  for (int g = 0; g < groups; g += 2) {
    const int lo = 8 * g;
    const Lanes8 a = LoadLanes8(re, im, lo);
    const Lanes8 b = LoadLanes8(re, im, lo + 8);
    const Lanes8 x{_mm256_permute2f128_ps(a.re, b.re, 0x20),
                   _mm256_permute2f128_ps(a.im, b.im, 0x20)};
    // The second halves widened straight from memory: positions 4-7 and 12-15.
    const Doubles8 y_wide{
        _mm256_cvtps_pd(_mm_loadu_ps(re + lo + 4)), _mm256_cvtps_pd(_mm_loadu_ps(re + lo + 12)),
        _mm256_cvtps_pd(_mm_loadu_ps(im + lo + 4)), _mm256_cvtps_pd(_mm_loadu_ps(im + lo + 12))};
    Lanes8 sum, difference;
    if (Butterflies8(x, y_wide, _mm256_set1_pd(static_cast<double>(twiddle_re[g])),
                     _mm256_set1_pd(static_cast<double>(twiddle_im[g])),
                     _mm256_set1_pd(static_cast<double>(twiddle_re[g + 1])),
                     _mm256_set1_pd(static_cast<double>(twiddle_im[g + 1])), sum, difference)) {
      StoreLanes8(re, im, lo,
                  {_mm256_permute2f128_ps(sum.re, difference.re, 0x20),
                   _mm256_permute2f128_ps(sum.im, difference.im, 0x20)});
      StoreLanes8(re, im, lo + 8,
                  {_mm256_permute2f128_ps(sum.re, difference.re, 0x31),
                   _mm256_permute2f128_ps(sum.im, difference.im, 0x31)});
    } else {
      for (int k = 0; k < 2; ++k) {
        const int first = lo + 8 * k;
        for (int i = first; i < first + 4; ++i) {
          ScalarButterfly(re, im, i, i + 4, twiddle_re[g + k], twiddle_im[g + k]);
        }
      }
    }
  }
}

// The stage of two butterflies a group: groups g..g+3 fill the lanes from sixteen positions,
// as pairs of floats (one butterfly's pair of first or second halves): the pairs of groups g and
// g + 2 in lanes 0-3, of g + 1 and g + 3 in lanes 4-7.
[[gnu::target("avx2")]] void StageOfSpanTwo(float* re, float* im, const float* twiddle_re,
                                            const float* twiddle_im, int groups) {
  for (int g = 0; g < groups; g += 4) {
    const int lo = 4 * g;
    const __m256d ar = _mm256_castps_pd(_mm256_loadu_ps(re + lo));
    const __m256d br = _mm256_castps_pd(_mm256_loadu_ps(re + lo + 8));
    const __m256d ai = _mm256_castps_pd(_mm256_loadu_ps(im + lo));
    const __m256d bi = _mm256_castps_pd(_mm256_loadu_ps(im + lo + 8));
    const Lanes8 x{_mm256_castpd_ps(_mm256_unpacklo_pd(ar, br)),
                   _mm256_castpd_ps(_mm256_unpacklo_pd(ai, bi))};
    const Lanes8 y{_mm256_castpd_ps(_mm256_unpackhi_pd(ar, br)),
                   _mm256_castpd_ps(_mm256_unpackhi_pd(ai, bi))};
    const auto c = [&](int k) { return static_cast<double>(twiddle_re[g + k]); };
    const auto s = [&](int k) { return static_cast<double>(twiddle_im[g + k]); };
    Lanes8 sum, difference;
    if (Butterflies8(x, Widened(y), _mm256_setr_pd(c(0), c(0), c(2), c(2)),
                     _mm256_setr_pd(s(0), s(0), s(2), s(2)), _mm256_setr_pd(c(1), c(1), c(3), c(3)),
                     _mm256_setr_pd(s(1), s(1), s(3), s(3)), sum, difference)) {
      const __m256d sr = _mm256_castps_pd(sum.re), si = _mm256_castps_pd(sum.im);
      const __m256d dr = _mm256_castps_pd(difference.re), di = _mm256_castps_pd(difference.im);
      _mm256_storeu_ps(re + lo, _mm256_castpd_ps(_mm256_unpacklo_pd(sr, dr)));
      _mm256_storeu_ps(re + lo + 8, _mm256_castpd_ps(_mm256_unpackhi_pd(sr, dr)));
      _mm256_storeu_ps(im + lo, _mm256_castpd_ps(_mm256_unpacklo_pd(si, di)));
      _mm256_storeu_ps(im + lo + 8, _mm256_castpd_ps(_mm256_unpackhi_pd(si, di)));
    } else {
      for (int k = 0; k < 4; ++k) {
        const int first = lo + 4 * k;
        ScalarButterfly(re, im, first, first + 2, twiddle_re[g + k], twiddle_im[g + k]);
        ScalarButterfly(re, im, first + 1, first + 3, twiddle_re[g + k], twiddle_im[g + k]);
      }
    }
  }
}

// The last stage, one butterfly a group: groups g..g+7 fill the lanes from sixteen positions,
// in the order g, g+1, g+4, g+5, g+2, g+3, g+6, g+7 that the in-lane shuffles give.
[[gnu::target("avx2")]] void StageOfSpanOne(float* re, float* im, const float* twiddle_re,
                                            const float* twiddle_im, int groups) {
  constexpr int Even = _MM_SHUFFLE(2, 0, 2, 0);
  constexpr int Odd = _MM_SHUFFLE(3, 1, 3, 1);
  // Pairs of twiddles 0, 2, 1, 3: entries g, g+1, g+4, g+5, g+2, g+3, g+6, g+7.
  constexpr int PairOrder = _MM_SHUFFLE(3, 1, 2, 0);
  for (int g = 0; g < groups; g += 8) {
    const int lo = 2 * g;
    const Lanes8 a = LoadLanes8(re, im, lo);
    const Lanes8 b = LoadLanes8(re, im, lo + 8);
    const Lanes8 x{_mm256_shuffle_ps(a.re, b.re, Even), _mm256_shuffle_ps(a.im, b.im, Even)};
    const Lanes8 y{_mm256_shuffle_ps(a.re, b.re, Odd), _mm256_shuffle_ps(a.im, b.im, Odd)};
    const __m256 c = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_loadu_ps(twiddle_re + g)), PairOrder));
    const __m256 s = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_loadu_ps(twiddle_im + g)), PairOrder));
    Lanes8 sum, difference;
    if (Butterflies8(x, Widened(y), LowDoubles(c), LowDoubles(s), HighDoubles(c), HighDoubles(s),
                     sum, difference)) {
      StoreLanes8(
          re, im, lo,
          {_mm256_unpacklo_ps(sum.re, difference.re), _mm256_unpacklo_ps(sum.im, difference.im)});
      StoreLanes8(
          re, im, lo + 8,
          {_mm256_unpackhi_ps(sum.re, difference.re), _mm256_unpackhi_ps(sum.im, difference.im)});
    } else {
      for (int k = 0; k < 8; ++k) {
        ScalarButterfly(re, im, lo + 2 * k, lo + 2 * k + 1, twiddle_re[g + k], twiddle_im[g + k]);
      }
    }
  }
}

// RootMayDiffer for four doubles at once: non-zero lanes where a root may differ. As the SSE2
// lanes' test: low - (HalfwayPattern - RootMargin) <= 2 RootMargin, unsigned, on the low words;
// the high words become 0 - (HalfwayPattern - RootMargin), far above.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i RootsMayDiffer(__m256d value) {
  const __m256i bits = _mm256_castpd_si256(value);
  const __m256i below =
      _mm256_and_si256(bits, _mm256_setr_epi32(BelowFloatMask, 0, BelowFloatMask, 0, BelowFloatMask,
                                               0, BelowFloatMask, 0));
  const __m256i offset = _mm256_sub_epi32(below, _mm256_set1_epi32(HalfwayPattern - RootMargin));
  return Below(offset, _mm256_set1_epi32(2 * RootMargin + 1));
}

}  // namespace

[[gnu::target("avx2")]] bool Avx2Stage(float* re, float* im, const float* twiddle_re,
                                       const float* twiddle_im, int groups, int span) {
  if (span >= 8) {
    WideStage(re, im, twiddle_re, twiddle_im, groups, span);
  } else if (span == 4 && groups % 2 == 0) {
    StageOfSpanFour(re, im, twiddle_re, twiddle_im, groups);
  } else if (span == 2 && groups % 4 == 0) {
    StageOfSpanTwo(re, im, twiddle_re, twiddle_im, groups);
  } else if (span == 1 && groups % 8 == 0) {
    StageOfSpanOne(re, im, twiddle_re, twiddle_im, groups);
  } else {
    return false;
  }
  return true;
}

[[gnu::target("avx2")]] void Avx2Magnitudes(const float* re, const float* im,
                                            const int16_t* position, int first, int last,
                                            float* kept) {
  const __m128 floor = _mm_set1_ps(MagnitudeFloor);
  int k = first;
  for (; k + 3 <= last; k += 4) {
    const auto p0 = static_cast<size_t>(position[k]);
    const auto p1 = static_cast<size_t>(position[k + 1]);
    const auto p2 = static_cast<size_t>(position[k + 2]);
    const auto p3 = static_cast<size_t>(position[k + 3]);
    const __m256d r = _mm256_cvtps_pd(_mm_setr_ps(re[p0], re[p1], re[p2], re[p3]));
    const __m256d i = _mm256_cvtps_pd(_mm_setr_ps(im[p0], im[p1], im[p2], im[p3]));
    const __m256d root = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(r, r), _mm256_mul_pd(i, i)));
    if (AnyLane(RootsMayDiffer(root))) {
      for (int b = k; b < k + 4; ++b) {
        const auto p = static_cast<size_t>(position[b]);
        kept[b] = ScalarMagnitude(re[p], im[p]);
        if (kept[b] == 0) kept[b] = MagnitudeFloor;
      }
    } else {
      const __m128 magnitude = _mm256_cvtpd_ps(root);
      const __m128 zero = _mm_cmpeq_ps(magnitude, _mm_setzero_ps());
      _mm_storeu_ps(kept + k, _mm_blendv_ps(magnitude, floor, zero));
    }
  }
  ScalarMagnitudes(re, im, position, k, last, kept);
}

}  // namespace spectral_kernel

#endif
