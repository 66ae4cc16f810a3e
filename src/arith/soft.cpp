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
  const double guess = std::sqrt(static_cast<double>(m));
  uint64_t r = guess >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(guess);
  if (r < IntegerBit) r = IntegerBit;
  const Wide next = (Wide{r} + m / r) >> 1;
  r = next > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(next);
  while (Wide{r} * r > m) --r;
  while (r < UINT64_MAX && Wide{r + 1} * (r + 1) <= m) ++r;
  return r;
}

// Fixed point for the cosine and sine: a signed 128-bit integer over 2^123 (|value| < 16).
__extension__ typedef __int128 Fixed;
constexpr int FractionBits = 123;
// pi / 2 to 123 fraction bits (rounded to nearest).
constexpr Fixed HalfPi = (Fixed{0x3243F6A8885A308D} << 64 | Fixed{0x313198A2E0370734}) >> 2;
static_assert(FractionBits == 123);

Wide MagnitudeOf(Fixed v) {
  return v < 0 ? Wide{0} - static_cast<Wide>(v) : static_cast<Wide>(v);
}

// a * b / 2^123, the product's low bits dropped.
Fixed MultiplyFixed(Fixed a, Fixed b) {
  const Wide x = MagnitudeOf(a);
  const Wide y = MagnitudeOf(b);
  const auto x0 = static_cast<uint64_t>(x), x1 = static_cast<uint64_t>(x >> 64);
  const auto y0 = static_cast<uint64_t>(y), y1 = static_cast<uint64_t>(y >> 64);
  const Wide low = Wide{x0} * y0;
  const Wide middle1 = Wide{x0} * y1;
  const Wide middle2 = Wide{x1} * y0;
  const Wide high = Wide{x1} * y1;
  // The 256-bit product as high:low words of 128 bits.
  const Wide carry = (low >> 64) + static_cast<uint64_t>(middle1) + static_cast<uint64_t>(middle2);
  const Wide top = high + (middle1 >> 64) + (middle2 >> 64) + (carry >> 64);
  const Wide bottom = (carry << 64) | static_cast<uint64_t>(low);
  const Wide product = (top << (128 - FractionBits)) | (bottom >> FractionBits);
  const auto result = static_cast<Fixed>(product);
  return (a < 0) != (b < 0) ? -result : result;
}

// The Taylor series of cosine (first = 0) or sine (first = 1) at r, |r| <= pi / 4 + a little.
Fixed Series(Fixed r, int first) {
  const Fixed square = MultiplyFixed(r, r);
  Fixed term = first == 0 ? Fixed{1} << FractionBits : r;
  Fixed sum = term;
  for (int n = first; term != 0; n += 2) {
    term = -MultiplyFixed(term, square) / static_cast<Fixed>((n + 1) * (n + 2));
    sum += term;
  }
  return sum;
}

// The extended value nearest to the fixed-point value v.
Extended FromFixed(Fixed v) {
  if (v == 0) return detail::Zero(false);
  Wide m = MagnitudeOf(v);
  const int lead = (m >> 64) != 0 ? std::countl_zero(static_cast<uint64_t>(m >> 64))
                                  : 64 + std::countl_zero(static_cast<uint64_t>(m));
  m <<= lead;
  return detail::RoundPack(v < 0, 127 - lead - FractionBits, m);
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
  const Fixed magnitude = static_cast<Fixed>(Wide{u.significand} << (u.top + 60));
  const Fixed value = u.negative ? -magnitude : magnitude;
  // x = k pi / 2 + r, |r| <= pi / 4 (a little more where the division rounds).
  const Fixed k = (value + (value < 0 ? -HalfPi / 2 : HalfPi / 2)) / HalfPi;
  const Fixed r = value - k * HalfPi;
  const int quadrant = static_cast<int>(((k % 4) + 4) % 4);
  const Fixed c = Series(r, 0);
  const Fixed s = Series(r, 1);
  // cos(k pi/2 + r) and sin(k pi/2 + r), quadrant by quadrant.
  const Fixed cosines[4] = {c, -s, -c, s};
  const Fixed sines[4] = {s, c, -s, -c};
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
