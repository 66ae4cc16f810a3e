// The x87 form of the extended arithmetic: long double on x86, whose format is the x87's
// 80-bit extended real, computed by the x87 unit in its default mode (to nearest, ties to even,
// 64-bit significand). Built only where long double has that format.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string_view>

static_assert(std::numeric_limits<long double>::digits == 64 &&
                  std::numeric_limits<long double>::max_exponent == 16384,
              "the x87 form needs long double in the x87's extended format");

namespace arith::x87 {

struct Extended {
  long double value = 0;
};

constexpr Extended FromUnsigned(bool negative, uint64_t magnitude) {
  const auto v = static_cast<long double>(magnitude);
  return {negative ? -v : v};
}
constexpr Extended FromInteger(int64_t v) {
  return {static_cast<long double>(v)};
}
constexpr Extended FromFloat(float f) {
  return {f};
}
constexpr Extended Negate(Extended x) {
  return {-x.value};
}
constexpr Extended Add(Extended a, Extended b) {
  return {a.value + b.value};
}
constexpr Extended Subtract(Extended a, Extended b) {
  return {a.value - b.value};
}
constexpr Extended Multiply(Extended a, Extended b) {
  return {a.value * b.value};
}
constexpr Extended Divide(Extended a, Extended b) {
  return {a.value / b.value};
}
inline Extended Sqrt(Extended x) {
  return {std::sqrt(x.value)};
}
inline Extended Cos(Extended x) {
  return {std::cos(x.value)};
}
inline Extended Sin(Extended x) {
  return {std::sin(x.value)};
}
constexpr int Compare(Extended a, Extended b) {
  if (a.value < b.value) return -1;
  if (a.value > b.value) return 1;
  if (a.value == b.value) return 0;
  return 2;
}
constexpr float ToFloat(Extended x) {
  return static_cast<float>(x.value);
}

inline constexpr int64_t IntegerIndefinite = INT64_MIN;

// The x87's 64-bit integer store (fistp), in the current rounding mode (to nearest, ties to
// even), or the truncating conversion; IntegerIndefinite outside int64_t.
inline int64_t ToInteger(Extended x, bool truncate) {
  constexpr long double Limit = 9223372036854775808.0L;  // 2^63
  if (truncate) {
    if (!(x.value > -Limit - 1.0L && x.value < Limit)) return IntegerIndefinite;
    return static_cast<int64_t>(x.value);
  }
  // llrint's result outside int64_t is unspecified (and an optimiser may assume anything of it),
  // so the indefinite is given here; below 2^63 every value of the format is a whole number.
  if (!(x.value >= -Limit && x.value < Limit)) return IntegerIndefinite;
  return std::llrint(x.value);
}

// A decimal constant such as "0.05", rounded once as a compiler reads 0.05L: its digits over a
// power of ten, both exact in the format, divided with one rounding.
constexpr Extended FromDecimal(std::string_view text) {
  uint64_t digits = 0;
  uint64_t scale = 1;
  bool negative = false;
  bool fraction = false;
  for (const char c : text) {
    if (c == '-') {
      negative = true;
    } else if (c == '.') {
      fraction = true;
    } else {
      digits = digits * 10 + static_cast<uint64_t>(c - '0');
      if (fraction) scale *= 10;
    }
  }
  return Divide(FromUnsigned(negative, digits), FromUnsigned(false, scale));
}

// Operators and the constant pi (the nearest extended value, as the x87's FLDPI loads it).
constexpr Extended operator+(Extended a, Extended b) {
  return Add(a, b);
}
constexpr Extended operator-(Extended a, Extended b) {
  return Subtract(a, b);
}
constexpr Extended operator*(Extended a, Extended b) {
  return Multiply(a, b);
}
constexpr Extended operator/(Extended a, Extended b) {
  return Divide(a, b);
}
constexpr Extended operator-(Extended x) {
  return Negate(x);
}
constexpr bool operator<(Extended a, Extended b) {
  return Compare(a, b) == -1;
}
constexpr bool operator>(Extended a, Extended b) {
  return Compare(a, b) == 1;
}
constexpr bool operator<=(Extended a, Extended b) {
  const int c = Compare(a, b);
  return c == -1 || c == 0;
}
constexpr bool operator>=(Extended a, Extended b) {
  const int c = Compare(a, b);
  return c == 1 || c == 0;
}
constexpr bool operator==(Extended a, Extended b) {
  return Compare(a, b) == 0;
}
constexpr bool operator!=(Extended a, Extended b) {
  return Compare(a, b) != 0;
}
constexpr Extended Pi() {
  return {std::numbers::pi_v<long double>};
}

}  // namespace arith::x87
