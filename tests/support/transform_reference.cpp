/*
 * Computes a radix-2 FFT of 8-bit samples with fixed rounding: operands are widened with Ext, and
 * Single rounds each result to float. TransformOf scales the block through LoadInput, then
 * RunTransform works on those values in place. Fast-math is refused because it would let the
 * compiler change the roundings.
 */
#include "transform_reference.h"

#include <bit>
#include <cstddef>

#include "arith/arith.h"

#ifdef __FAST_MATH__
#error "the reference transform must be compiled without -ffast-math"
#endif

namespace transform_reference {

int ReversedBits(int index, int bits) {
  int result = 0;
  for (int b = 0; b < bits; ++b) {
    // With bits = 3, index 6 (110) gives 3 (011).
    if (index & (1 << b)) result |= 1 << (bits - 1 - b);
  }
  return result;
}

Values LoadInput(const uint8_t* block, int n) {
  Values values{std::vector<float>(static_cast<size_t>(n)),
                std::vector<float>(static_cast<size_t>(n), 0.0f)};
  for (int i = 0; i < n; ++i) {
    // Byte 128 gives 0 and byte 0 gives -1 / n; with n = 8, byte 192 gives 0.5 / 8 = 0.0625.
    values.re[static_cast<size_t>(i)] =
        arith::Single(arith::Ext(block[i] - 128) / arith::Ext(128) / arith::Ext(n));
  }
  return values;
}

void RunTransform(Values& values) {
  using arith::Ext;
  using arith::Extended;
  using arith::Single;
  std::vector<float>& re = values.re;
  std::vector<float>& im = values.im;
  const int n = static_cast<int>(re.size());
  // The trailing zero count is log2 n only for a power of two: 1024 gives 10.
  const int bits = std::countr_zero(static_cast<unsigned>(n));
  const float step = Single(Ext(2) * arith::Pi() / Ext(n));
  for (int span = n / 2; span >= 1; span /= 2) {
    for (int lo = 0; lo < n; lo += 2 * span) {
      // For n = 8, span = 2, lo = 4, the quotient 2 (010) reversed stays 2, so the angle is a
      // quarter turn.
      const Extended angle = Ext(ReversedBits(lo / span, bits)) * Ext(step);
      const float c = Single(arith::Cos(angle));
      const float s = Single(-arith::Sin(angle));
      for (int i = lo; i < lo + span; ++i) {
        const auto a = static_cast<size_t>(i);
        const auto b = static_cast<size_t>(i + span);
        const float tr = Single(Ext(c) * Ext(re[b]) - Ext(s) * Ext(im[b]));
        const float ti = Single(Ext(s) * Ext(re[b]) + Ext(c) * Ext(im[b]));
        // Kept aside because position a is overwritten before b's results are formed from it.
        const float xr = re[a];
        const float xi = im[a];
        re[a] = Single(Ext(xr) + Ext(tr));
        im[a] = Single(Ext(xi) + Ext(ti));
        re[b] = Single(Ext(xr) - Ext(tr));
        im[b] = Single(Ext(xi) - Ext(ti));
      }
    }
  }
}

Values TransformOf(const uint8_t* block, int n) {
  Values values = LoadInput(block, n);
  RunTransform(values);
  return values;
}

}  // namespace transform_reference
