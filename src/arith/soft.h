// The software form of the extended arithmetic: the x87's 80-bit extended real worked out on
// integers, exactly as the x87 rounds in its default mode (to nearest, ties to even, 64-bit
// significand, exponents -16382..16383 with gradual underflow below them).
//
// A value is stored in the x87's own layout: the 64-bit significand with its explicit integer
// bit, then the sign and the 15-bit biased exponent. So the bits of a soft value and of the
// x87's long double can be compared directly (the differential tests do).
//
// How each operation rounds: the exact result is formed on integers (a product of two
// significands in 128 bits; a sum aligned in 128 bits with the bits shifted out kept as a
// sticky bit; a quotient and a root with their remainders), then rounded once by RoundPack.
// Every operation here is a plain function of its operands' bits: no state, no mode, no
// floating-point unit involved (Sqrt uses a double only for its first guess, then corrects it
// on integers).
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

#include "arith/wide.h"

namespace arith::soft {

struct Extended {
  uint64_t significand = 0;    // explicit integer bit at bit 63 for normal numbers
  uint16_t sign_exponent = 0;  // bit 15 the sign, bits 0..14 the biased exponent
};

namespace detail {

inline constexpr int Bias = 16383;
inline constexpr uint16_t MaxBiased = 0x7FFF;
inline constexpr uint64_t IntegerBit = uint64_t{1} << 63;
inline constexpr uint64_t QuietBit = uint64_t{1} << 62;
// The top bit's exponent of the largest and the smallest normal number.
inline constexpr int MaxTopExponent = 16383;
inline constexpr int MinTopExponent = -16382;

constexpr bool SignOf(Extended x) {
  return (x.sign_exponent >> 15) != 0;
}
constexpr int BiasedOf(Extended x) {
  return x.sign_exponent & MaxBiased;
}
constexpr Extended Make(bool negative, int biased, uint64_t significand) {
  return {significand, static_cast<uint16_t>((negative ? 0x8000 : 0) | biased)};
}
constexpr bool IsNaN(Extended x) {
  return BiasedOf(x) == MaxBiased && (x.significand << 1) != 0;
}
constexpr bool IsInfinite(Extended x) {
  return BiasedOf(x) == MaxBiased && (x.significand << 1) == 0;
}
constexpr bool IsZero(Extended x) {
  return x.significand == 0 && BiasedOf(x) != MaxBiased;
}
// The x87's answer to an invalid operation (0/0, inf - inf, sqrt of a negative number).
constexpr Extended DefaultNaN() {
  return Make(true, MaxBiased, IntegerBit | QuietBit);
}
constexpr Extended Infinity(bool negative) {
  return Make(negative, MaxBiased, IntegerBit);
}
constexpr Extended Zero(bool negative) {
  return Make(negative, 0, 0);
}
// A NaN operand comes back quiet; of two NaNs, the one with the larger significand.
constexpr Extended PropagateNaN(Extended a, Extended b) {
  if (!IsNaN(a)) return {b.significand | QuietBit, b.sign_exponent};
  if (!IsNaN(b)) return {a.significand | QuietBit, a.sign_exponent};
  const Extended pick = (a.significand | QuietBit) >= (b.significand | QuietBit) ? a : b;
  return {pick.significand | QuietBit, pick.sign_exponent};
}

// A finite non-zero value as significand * 2^(top - 63) with bit 63 of the significand set
// (denormals normalised here; top may lie below MinTopExponent).
struct Unpacked {
  bool negative;
  int top;
  uint64_t significand;
};
constexpr Unpacked Unpack(Extended x) {
  const int biased = BiasedOf(x);
  if (biased != 0) return {SignOf(x), biased - Bias, x.significand};
  // Denormal (or a pseudo-denormal): value significand * 2^(MinTopExponent - 63).
  const int shift = std::countl_zero(x.significand);
  return {SignOf(x), MinTopExponent - shift, x.significand << shift};
}

// Whether the discarded part `rest` (of `bits` bits, compared with the half of its unit) rounds
// the kept part `kept` up, to nearest with ties to even.
constexpr bool RoundsUp(uint64_t kept, Wide rest, Wide half) {
  return rest > half || (rest == half && (kept & 1) != 0);
}

// Rounds the value m * 2^(top - 127), m with bit 127 set and its low bits faithful for any
// rounding at or above bit 64 (an inexact tail keeps at least one low bit set), to the
// extended format: the one rounding of every operation.
constexpr Extended RoundPack(bool negative, int top, Wide m) {
  if (top > MaxTopExponent) return Infinity(negative);
  if (top >= MinTopExponent) {
    uint64_t kept = static_cast<uint64_t>(m >> 64);
    const Wide rest = static_cast<uint64_t>(m);
    if (RoundsUp(kept, rest, Wide{1} << 63)) {
      ++kept;
      if (kept == 0) {
        kept = IntegerBit;
        ++top;
        if (top > MaxTopExponent) return Infinity(negative);
      }
    }
    return Make(negative, top + Bias, kept);
  }
  // Gradual underflow: the significand's unit is 2^(MinTopExponent - 63).
  const int shift = 64 + (MinTopExponent - top);  // bits of m below the unit, 65 and more
  if (shift > 128) return Zero(negative);         // below half the smallest denormal
  uint64_t kept = 0;
  Wide rest = m;
  Wide half = Wide{1} << 127;
  if (shift < 128) {
    kept = static_cast<uint64_t>(m >> shift);
    rest = m & ((Wide{1} << shift) - 1);
    half = Wide{1} << (shift - 1);
  } else {
    // shift == 128: the whole of m lies below the unit; half is 2^127 of m's scale.
  }
  if (RoundsUp(kept, rest, half)) ++kept;
  // A carry into bit 63 makes the smallest normal number (biased exponent 1).
  return Make(negative, (kept & IntegerBit) != 0 ? 1 : 0, kept);
}

constexpr uint64_t Magnitude(int64_t v) {
  return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

}  // namespace detail

// Conversions, exact: every 64-bit integer and every float is an extended value.
constexpr Extended FromUnsigned(bool negative, uint64_t magnitude) {
  if (magnitude == 0) return detail::Zero(false);
  const int shift = std::countl_zero(magnitude);
  return detail::Make(negative, 63 - shift + detail::Bias, magnitude << shift);
}
constexpr Extended FromInteger(int64_t v) {
  return FromUnsigned(v < 0, detail::Magnitude(v));
}
constexpr Extended FromFloat(float f) {
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  const bool negative = (bits >> 31) != 0;
  const uint32_t field = (bits >> 23) & 0xFF;
  const uint64_t fraction = bits & 0x7FFFFF;
  if (field == 0xFF) {
    if (fraction == 0) return detail::Infinity(negative);
    // A signalling NaN is loaded quiet, as by the x87's load.
    return detail::Make(negative, detail::MaxBiased,
                        detail::IntegerBit | detail::QuietBit | (fraction << 40));
  }
  if (field == 0) {
    if (fraction == 0) return detail::Zero(negative);
    const int shift = std::countl_zero(fraction);  // 41 and more
    return detail::Make(negative, 63 - shift - 149 + detail::Bias, fraction << shift);
  }
  return detail::Make(negative, static_cast<int>(field) - 127 + detail::Bias,
                      (uint64_t{1} << 63) | (fraction << 40));
}

constexpr Extended Negate(Extended x) {
  return {x.significand, static_cast<uint16_t>(x.sign_exponent ^ 0x8000)};
}

constexpr Extended Add(Extended a, Extended b) {
  using namespace detail;
  if (BiasedOf(a) == MaxBiased || BiasedOf(b) == MaxBiased) {
    if (IsNaN(a) || IsNaN(b)) return PropagateNaN(a, b);
    if (IsInfinite(a) && IsInfinite(b)) return SignOf(a) == SignOf(b) ? a : DefaultNaN();
    return IsInfinite(a) ? a : b;
  }
  if (IsZero(a) && IsZero(b)) return Zero(SignOf(a) && SignOf(b));
  if (IsZero(a)) return b;
  if (IsZero(b)) return a;
  Unpacked x = Unpack(a);
  Unpacked y = Unpack(b);
  if (y.top > x.top || (y.top == x.top && y.significand > x.significand)) {
    const Unpacked t = x;
    x = y;
    y = t;
  }
  // |x| >= |y|. Both significands at bits 126..63, one bit of headroom for a carry; y shifted
  // right by the exponents' difference, what falls off kept as a sticky bit.
  const Wide xm = Wide{x.significand} << 63;
  Wide ym = Wide{y.significand} << 63;
  const int distance = x.top - y.top;
  if (distance >= 127) {
    ym = 1;
  } else if (distance > 0) {
    const bool sticky = (ym & ((Wide{1} << distance) - 1)) != 0;
    ym = (ym >> distance) | (sticky ? 1 : 0);
  }
  Wide m = x.negative == y.negative ? xm + ym : xm - ym;
  if (m == 0) return Zero(false);  // x - x is +0 when rounding to nearest
  // Normalise to bit 127; the sticky bit stays faithful (it moves up at most 64 places only
  // when nothing was shifted off).
  const int lead = (m >> 64) != 0 ? std::countl_zero(static_cast<uint64_t>(m >> 64))
                                  : 64 + std::countl_zero(static_cast<uint64_t>(m));
  m <<= lead;
  return RoundPack(x.negative, x.top + 1 - lead, m);
}

constexpr Extended Subtract(Extended a, Extended b) {
  return Add(a, Negate(b));
}

constexpr Extended Multiply(Extended a, Extended b) {
  using namespace detail;
  const bool negative = SignOf(a) != SignOf(b);
  if (BiasedOf(a) == MaxBiased || BiasedOf(b) == MaxBiased) {
    if (IsNaN(a) || IsNaN(b)) return PropagateNaN(a, b);
    if (IsZero(a) || IsZero(b)) return DefaultNaN();
    return Infinity(negative);
  }
  if (IsZero(a) || IsZero(b)) return Zero(negative);
  const Unpacked x = Unpack(a);
  const Unpacked y = Unpack(b);
  Wide m = Wide{x.significand} * y.significand;  // 2^126 <= m < 2^128
  int top = x.top + y.top;
  if ((m >> 127) != 0) {
    ++top;
  } else {
    m <<= 1;
  }
  return RoundPack(negative, top, m);
}

constexpr Extended Divide(Extended a, Extended b) {
  using namespace detail;
  const bool negative = SignOf(a) != SignOf(b);
  if (BiasedOf(a) == MaxBiased || BiasedOf(b) == MaxBiased) {
    if (IsNaN(a) || IsNaN(b)) return PropagateNaN(a, b);
    if (IsInfinite(a)) return IsInfinite(b) ? DefaultNaN() : Infinity(negative);
    return Zero(negative);  // finite / infinity
  }
  if (IsZero(b)) return IsZero(a) ? DefaultNaN() : Infinity(negative);
  if (IsZero(a)) return Zero(negative);
  const Unpacked x = Unpack(a);
  const Unpacked y = Unpack(b);
  // A 64-bit quotient with bit 63 set: x's significand over y's, scaled by 2^63 or 2^64.
  int top = x.top - y.top;
  Wide numerator = Wide{x.significand} << 64;
  if (x.significand >= y.significand) {
    numerator >>= 1;
  } else {
    --top;
  }
  const auto quotient = static_cast<uint64_t>(numerator / y.significand);
  const Wide remainder = numerator % y.significand;
  // The tail below the quotient's last bit, as one faithful 64-bit word: the half exactly, or
  // above or below it, or nothing.
  const Wide twice = remainder << 1;
  uint64_t tail = 0;
  if (twice == y.significand) {
    tail = IntegerBit;
  } else if (twice > y.significand) {
    tail = IntegerBit | 1;
  } else if (remainder != 0) {
    tail = 1;
  }
  return RoundPack(negative, top, (Wide{quotient} << 64) | tail);
}

// The square root, exact to the last bit (defined in soft.cpp).
Extended Sqrt(Extended x);

// -1, 0 or 1 for a < b, a == b, a > b; 2 when either is a NaN (unordered).
constexpr int Compare(Extended a, Extended b) {
  using namespace detail;
  if (IsNaN(a) || IsNaN(b)) return 2;
  if (IsZero(a) && IsZero(b)) return 0;
  const bool na = SignOf(a);
  const bool nb = SignOf(b);
  if (IsZero(a)) return nb ? 1 : -1;
  if (IsZero(b)) return na ? -1 : 1;
  if (na != nb) return na ? -1 : 1;
  int magnitude = 0;
  if (IsInfinite(a) || IsInfinite(b)) {
    magnitude = IsInfinite(a) == IsInfinite(b) ? 0 : (IsInfinite(a) ? 1 : -1);
  } else {
    const Unpacked x = Unpack(a);
    const Unpacked y = Unpack(b);
    if (x.top != y.top) {
      magnitude = x.top > y.top ? 1 : -1;
    } else if (x.significand != y.significand) {
      magnitude = x.significand > y.significand ? 1 : -1;
    }
  }
  return na ? -magnitude : magnitude;
}

// The nearest float, ties to even, with the float's denormals and overflow to infinity, as the
// x87 stores a float.
constexpr float ToFloat(Extended x) {
  using namespace detail;
  const uint32_t sign = SignOf(x) ? 0x80000000u : 0u;
  if (BiasedOf(x) == MaxBiased) {
    if (IsInfinite(x)) return std::bit_cast<float>(sign | 0x7F800000u);
    return std::bit_cast<float>(sign | 0x7FC00000u |
                                static_cast<uint32_t>((x.significand >> 40) & 0x3FFFFF));
  }
  if (IsZero(x)) return std::bit_cast<float>(sign);
  const Unpacked u = Unpack(x);
  if (u.top > 127) return std::bit_cast<float>(sign | 0x7F800000u);
  // Significand bits kept: 24 for normal floats, fewer below 2^-126 (the unit is 2^-149).
  const int keep = u.top >= -126 ? 24 : u.top + 150;
  if (keep < 0) return std::bit_cast<float>(sign);  // below half the smallest denormal
  const int drop = 64 - keep;                       // 40..64
  uint64_t kept = keep == 0 ? 0 : u.significand >> drop;
  const Wide rest =
      drop == 64 ? Wide{u.significand} : Wide{u.significand & ((uint64_t{1} << drop) - 1)};
  if (RoundsUp(kept, rest, Wide{1} << (drop - 1))) ++kept;
  if (u.top >= -126) {
    int field = u.top + 127;
    if (kept >> 24) {
      kept >>= 1;
      ++field;
    }
    if (field >= 0xFF) return std::bit_cast<float>(sign | 0x7F800000u);
    return std::bit_cast<float>(sign | static_cast<uint32_t>(field) << 23 |
                                static_cast<uint32_t>(kept & 0x7FFFFF));
  }
  // A denormal float; a carry into bit 23 gives the smallest normal float, the same bits.
  return std::bit_cast<float>(sign | static_cast<uint32_t>(kept));
}

// The x87's integer indefinite: the answer of a NaN or an integer outside 64 bits.
inline constexpr int64_t IntegerIndefinite = INT64_MIN;

// The integer that x rounds to, ties to even (toward zero when `truncate`), as a 64-bit store
// of the x87 gives it: IntegerIndefinite for NaNs, infinities and results outside int64_t.
constexpr int64_t ToInteger(Extended x, bool truncate) {
  using namespace detail;
  if (BiasedOf(x) == MaxBiased) return IntegerIndefinite;
  if (IsZero(x)) return 0;
  const Unpacked u = Unpack(x);
  if (u.top >= 64) return IntegerIndefinite;
  uint64_t magnitude = 0;
  if (u.top < 0) {
    // |x| < 1: 0, or 1 above one half (ties to even give 0).
    magnitude = !truncate && (u.top == -1 && u.significand > IntegerBit) ? 1 : 0;
  } else {
    const int drop = 63 - u.top;  // fraction bits, 0..63
    magnitude = drop == 0 ? u.significand : u.significand >> drop;
    if (!truncate && drop > 0) {
      const uint64_t rest = u.significand & ((uint64_t{1} << drop) - 1);
      const uint64_t half = uint64_t{1} << (drop - 1);
      if (RoundsUp(magnitude, rest, half)) ++magnitude;  // no wrap: magnitude < 2^63 here
    }
  }
  if (u.negative) {
    if (magnitude > IntegerBit) return IntegerIndefinite;
    return static_cast<int64_t>(uint64_t{0} - magnitude);
  }
  if (magnitude >= IntegerBit) return IntegerIndefinite;
  return static_cast<int64_t>(magnitude);
}

// The value of a decimal constant such as "0.05" or "255", rounded once to the nearest
// extended value (as a compiler reads 0.05L): its digits over a power of ten, both exact.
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

// Cosine and sine (soft.cpp) for |x| < 16: x less the nearest multiple of pi / 2 (held to 123
// bits), a Taylor series in 128-bit fixed point (within about 2^-118), rounded once. The
// programs take them of the twiddles' angles in [0, pi), where the result is the x87's cosl
// and sinl rounded to float (a digest pins those floats); larger arguments give a NaN.
Extended Cos(Extended x);
Extended Sin(Extended x);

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
  return {0xC90FDAA22168C235, 0x4000};
}

}  // namespace arith::soft
