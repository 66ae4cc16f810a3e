#include "transform_reference.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

#ifdef __FAST_MATH__
#error "the reference transform must be compiled without -ffast-math"
#endif

namespace transform_reference {

static_assert(std::numeric_limits<long double>::digits == 64,
              "the reference's formulas need the x87 extended format (64-bit significand)");

int ReversedBits(int index, int bits) {
  int result = 0;
  for (int b = 0; b < bits; ++b) {
    if (index & (1 << b)) result |= 1 << (bits - 1 - b);
  }
  return result;
}

Values LoadInput(const uint8_t* block, int n) {
  Values values{std::vector<float>(static_cast<size_t>(n)),
                std::vector<float>(static_cast<size_t>(n), 0.0f)};
  for (int i = 0; i < n; ++i) {
    values.re[static_cast<size_t>(i)] = static_cast<float>((block[i] - 128) / 128.0L / n);
  }
  return values;
}

void RunTransform(Values& values) {
  using X = long double;
  std::vector<float>& re = values.re;
  std::vector<float>& im = values.im;
  const int n = static_cast<int>(re.size());
  const int bits = std::countr_zero(static_cast<unsigned>(n));
  const float step = static_cast<float>(X{2} * std::numbers::pi_v<X> / n);
  for (int span = n / 2; span >= 1; span /= 2) {
    for (int lo = 0; lo < n; lo += 2 * span) {
      const X angle = static_cast<X>(ReversedBits(lo / span, bits)) * X{step};
      const float c = static_cast<float>(std::cos(angle));
      const float s = static_cast<float>(-std::sin(angle));
      for (int i = lo; i < lo + span; ++i) {
        const auto a = static_cast<size_t>(i);
        const auto b = static_cast<size_t>(i + span);
        const float tr = static_cast<float>(X{c} * X{re[b]} - X{s} * X{im[b]});
        const float ti = static_cast<float>(X{s} * X{re[b]} + X{c} * X{im[b]});
        const float xr = re[a];
        const float xi = im[a];
        re[a] = static_cast<float>(X{xr} + X{tr});
        im[a] = static_cast<float>(X{xi} + X{ti});
        re[b] = static_cast<float>(X{xr} - X{tr});
        im[b] = static_cast<float>(X{xi} - X{ti});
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
