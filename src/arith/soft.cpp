// The software form's square root, cosine and sine.
#include "arith/soft.h"

#include <cmath>

namespace arith::soft {

namespace {

using detail::IntegerBit;
using detail::Unpacked;

// The largest r with r * r <= m, for 2^126 <= m < 2^128: a double's guess, one Newton step on
// integers, then a last correction by single steps.
uint64_t IntegerRoot(Wide m) {
  const double wide = static_cast<double>(HighOf(m)) * 0x1p64 + static_cast<double>(LowOf(m));
  const double guess = std::sqrt(wide);
  uint64_t r = guess >= 0x1p64 ? UINT64_MAX : static_cast<uint64_t>(guess);
  if (r < IntegerBit) r = IntegerBit;
  const Wide next = (Wide{r} + m / r) >> 1;
  r = next > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(next);
  while (Wide{r} * r > m) --r;
  while (r < UINT64_MAX && Wide{r + 1} * (r + 1) <= m) ++r;
  return r;
}

// Fixed point for the cosine and sine: a two's-complement 128-bit value over 2^123
// (|value| < 16).
using Fixed = Wide;
constexpr int FractionBits = 123;
// pi / 2 to 123 fraction bits.
constexpr Fixed HalfPi = ((Wide{0x3243F6A8885A308D} << 64) | Wide{0x313198A2E0370734}) >> 2;

constexpr bool IsNegative(Fixed v) {
  return (HighOf(v) >> 63) != 0;
}
constexpr Fixed Negated(Fixed v) {
  return Wide{0} - v;
}
constexpr Wide MagnitudeOf(Fixed v) {
  return IsNegative(v) ? Negated(v) : v;
}
constexpr Fixed WithSign(bool negative, Wide magnitude) {
  return negative ? Negated(magnitude) : magnitude;
}

// a * b / 2^123, the product's low bits dropped.
Fixed MultiplyFixed(Fixed a, Fixed b) {
  const Wide x = MagnitudeOf(a);
  const Wide y = MagnitudeOf(b);
  const uint64_t x0 = LowOf(x), x1 = HighOf(x), y0 = LowOf(y), y1 = HighOf(y);
  const Wide low = Wide{x0} * y0;
  const Wide middle1 = Wide{x0} * y1;
  const Wide middle2 = Wide{x1} * y0;
  const Wide high = Wide{x1} * y1;
  // The 256-bit product as top:bottom words of 128 bits.
  const Wide carry = Wide{HighOf(low)} + Wide{LowOf(middle1)} + Wide{LowOf(middle2)};
  const Wide top = high + Wide{HighOf(middle1)} + Wide{HighOf(middle2)} + Wide{HighOf(carry)};
  const Wide bottom = (carry << 64) | Wide{LowOf(low)};
  const Wide product = (top << (128 - FractionBits)) | (bottom >> FractionBits);
  return WithSign(IsNegative(a) != IsNegative(b), product);
}

// The Taylor series of cosine (first = 0) or sine (first = 1) at r, |r| <= pi / 4 + a little.
Fixed Series(Fixed r, int first) {
  const Fixed square = MultiplyFixed(r, r);
  Fixed term = first == 0 ? Wide{1} << FractionBits : r;
  Fixed sum = term;
  for (int n = first; term != Wide{0}; n += 2) {
    const Fixed product = MultiplyFixed(term, square);
    const auto divisor = static_cast<uint64_t>((n + 1) * (n + 2));
    term = WithSign(!IsNegative(product), MagnitudeOf(product) / divisor);
    sum = sum + term;
  }
  return sum;
}

// The extended value nearest to the fixed-point value v.
Extended FromFixed(Fixed v) {
  if (v == Wide{0}) return detail::Zero(false);
  Wide m = MagnitudeOf(v);
  const int lead = HighOf(m) != 0 ? std::countl_zero(HighOf(m)) : 64 + std::countl_zero(LowOf(m));
  m <<= lead;
  return detail::RoundPack(IsNegative(v), 127 - lead - FractionBits, m);
}

// Cosine (want_sine false) or sine of x, |x| < 16.
Extended CosOrSin(Extended x, bool want_sine) {
  using namespace detail;
  if (BiasedOf(x) == MaxBiased) return IsNaN(x) ? PropagateNaN(x, x) : DefaultNaN();
  if (IsZero(x)) return want_sine ? x : FromUnsigned(false, 1);
  const Unpacked u = Unpack(x);
  // |x| < 2^-40: sin x = x (1 - x^2 / 6 ...) and cos x = 1 - x^2 / 2 ... round to x and 1.
  if (u.top < -40) return want_sine ? x : FromUnsigned(false, 1);
  if (u.top > 3) return DefaultNaN();  // outside the range the programs use
  // |x| = k pi / 2 + r, |r| <= pi / 4 (a little more where the division rounds), on magnitudes;
  // x's sign then goes to k and r.
  const Wide magnitude = Wide{u.significand} << (u.top + 60);
  const auto k = static_cast<uint64_t>((magnitude + (HalfPi >> 1)) / HalfPi);
  const Fixed r = WithSign(u.negative, magnitude - Wide{k} * HalfPi);
  const auto signed_k = u.negative ? -static_cast<int>(k) : static_cast<int>(k);
  const int quadrant = ((signed_k % 4) + 4) % 4;
  const Fixed c = Series(r, 0);
  const Fixed s = Series(r, 1);
  // cos(k pi/2 + r) and sin(k pi/2 + r), quadrant by quadrant.
  const Fixed cosines[4] = {c, Negated(s), Negated(c), s};
  const Fixed sines[4] = {s, c, Negated(s), Negated(c)};
  return FromFixed(want_sine ? sines[quadrant] : cosines[quadrant]);
}

}  // namespace

Extended Sqrt(Extended x) {
  using namespace detail;
  if (BiasedOf(x) == MaxBiased) {
    if (IsNaN(x)) return PropagateNaN(x, x);
    return SignOf(x) ? DefaultNaN() : x;
  }
  if (IsZero(x)) return x;  // sqrt(-0) is -0
  if (SignOf(x)) return DefaultNaN();
  const Unpacked u = Unpack(x);
  // x = m * 2^(2k) with 2^126 <= m < 2^128; the root is IntegerRoot(m) * 2^k, rounded.
  const int shift = (u.top % 2 == 0) ? 63 : 64;
  const Wide m = Wide{u.significand} << shift;
  const int twice_k = u.top - 63 - shift;
  const int k = twice_k / 2;  // twice_k is even
  const uint64_t r = IntegerRoot(m);
  const Wide rest = m - Wide{r} * r;  // 0 <= rest <= 2 r; above r is above the halfway point
  uint64_t tail = 0;
  if (rest > r) {
    tail = IntegerBit | 1;
  } else if (rest != 0) {
    tail = 1;
  }
  return RoundPack(false, 63 + k, (Wide{r} << 64) | tail);
}

Extended Cos(Extended x) {
  return CosOrSin(x, false);
}
Extended Sin(Extended x) {
  return CosOrSin(x, true);
}

}  // namespace arith::soft
