// Operands for the arithmetic's tests: random values over the whole range that can reach each
// operation, and constructed cases that sit on, or one unit of the extended format beside, the
// halfway points between two floats.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "arith/soft.h"

namespace operands {

using Random = std::mt19937_64;

inline uint64_t Below(Random& random, uint64_t n) {
  return random() % n;
}
inline int Between(Random& random, int lo, int hi) {
  return lo + static_cast<int>(Below(random, static_cast<uint64_t>(hi - lo + 1)));
}

// A finite float of any exponent, denormals included: random bits.
inline float AnyFloat(Random& random) {
  for (;;) {
    const auto bits = static_cast<uint32_t>(random());
    if (((bits >> 23) & 0xFF) != 0xFF) return std::bit_cast<float>(bits);
  }
}

// A float whose exponent lies within `spread` of `near`'s (sums that cancel, quotients near 1).
inline float FloatNear(Random& random, float near, int spread) {
  const auto bits = static_cast<uint32_t>(random());
  const int field = std::bit_cast<uint32_t>(near) >> 23 & 0xFF;
  const int wanted = std::clamp(field + Between(random, -spread, spread), 1, 254);
  return std::bit_cast<float>((bits & 0x807FFFFFu) | static_cast<uint32_t>(wanted) << 23);
}

// A random odd number of exactly `bits` bits (1..64).
inline uint64_t OddOfBits(Random& random, int bits) {
  if (bits == 1) return 1;
  const uint64_t top = uint64_t{1} << (bits - 1);
  return top | (random() & (top - 1)) | 1;
}

inline int BitLength(uint64_t v) {
  return 64 - std::countl_zero(v);
}

// m * 2^e as a float when that is exact, else 0 (and ok false).
inline float ExactFloat(uint64_t m, int e, bool& ok) {
  const long double v = std::ldexp(static_cast<long double>(m), e);
  const auto f = static_cast<float>(v);
  ok = ok && std::isfinite(f) && f != 0 && static_cast<long double>(f) == v;
  return f;
}

// Two floats whose exact product has `bits` significant bits, odd, with its top bit at 2^top:
// a halfway point between two floats when bits is one more than the floats hold there.
struct Factors {
  float a = 0;
  float b = 0;
};
inline bool ProductOfBits(Random& random, int bits, int top, Factors& out) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int k = Between(random, 1, std::min(24, bits));
    const uint64_t u = OddOfBits(random, k);
    const int rest = bits - k + Between(random, 0, 1);
    if (rest < 1 || rest > 24) continue;
    const uint64_t v = OddOfBits(random, rest);
    if (BitLength(u * v) != bits) continue;
    // u * 2^x * v * 2^y with its top bit at `top`; x split at random between the factors.
    const int scale = top - (bits - 1);
    const int x = Between(random, -60, 60) + scale / 2;
    const int y = scale - x;
    bool ok = true;
    out.a = ExactFloat(u, x, ok);
    out.b = ExactFloat(v, y, ok);
    if (ok) return true;
  }
  return false;
}

// A float product of magnitude about 2^e: t 2^a times 2^b, t random in [1, 2) with `bits` bits.
inline bool ProductNear(Random& random, int e, int bits, Factors& out) {
  const uint64_t t = OddOfBits(random, bits);
  const int a = e / 2 - (bits - 1);
  const int b = e - e / 2;
  bool ok = true;
  out.a = ExactFloat(t, a, ok);
  out.b = ExactFloat(1, b, ok);
  return ok;
}

// The bits that a float holds below its top bit at exponent `top` (24 for normal floats, fewer
// for the denormals, 0 at and below half the smallest denormal).
inline int FloatBitsAt(int top) {
  if (top >= -126) return 24;
  return std::max(0, top + 150);
}

// A pair of products P = a b and Q = c d whose difference P - Q lies on a halfway point
// between floats (Q 0 or exactly cancelling P's tail), or within a few units of the extended
// format of one (Q tiny): the cases where rounding the difference to 64 bits first decides.
struct ProductPair {
  Factors p;
  Factors q;
};
inline bool HalfwayPair(Random& random, ProductPair& out) {
  // Where the result lands: mostly normal floats, also denormal floats, the overflow edge.
  const int where = Between(random, 0, 9);
  int top = Between(random, -126, 127);
  if (where == 0) top = Between(random, -150, -127);
  if (where == 1) top = 127;
  const int bits = FloatBitsAt(top) + 1;
  if (!ProductOfBits(random, bits, top, out.p)) return false;
  if (where == 1 && Between(random, 0, 3) == 0) {
    // The largest float's halfway point to 2^128: (2^25 - 1) 2^103 = 18631 2^52 * 1801 2^51.
    out.p = {std::ldexp(18631.0f, 52), std::ldexp(1801.0f, 51)};
  }
  const int mode = Between(random, 0, 2);
  if (mode == 0) {
    out.q = {0, 0};  // exactly on the halfway point
    return true;
  }
  // Q a few units of the extended format (2^(top - 63)) either side, or a random value about
  // that size; a power of two exactly one unit, or half a unit (a tie of the extended format).
  const int e = top - 63 + Between(random, -3, 2);
  const int qbits = mode == 1 ? 1 : Between(random, 1, 24);
  if (!ProductNear(random, e, qbits, out.q)) return false;
  if (Between(random, 0, 1) == 1) out.q.a = -out.q.a;
  return true;
}

// A random extended value: any significand (or one with few bits, so that operations tie),
// exponents over the whole range or near `near_top` (within 70), denormals, zeros, infinities.
inline arith::soft::Extended AnyExtended(Random& random, int near_top, bool near) {
  const int kind = Between(random, 0, 99);
  const uint16_t sign = (random() & 1) != 0 ? 0x8000 : 0;
  if (kind == 0) return {0, sign};
  if (kind == 1) return {uint64_t{1} << 63, static_cast<uint16_t>(sign | 0x7FFF)};
  if (kind == 2) return {random() >> 1, sign};  // a denormal (a zero now and then)
  uint64_t significand = random() | (uint64_t{1} << 63);
  if (kind < 40) {
    const int bits = Between(random, 1, 64);
    significand = bits == 64 ? significand : (significand >> (64 - bits)) << (64 - bits);
  }
  int top = near ? near_top + Between(random, -70, 70) : Between(random, -16382, 16383);
  if (!near && kind < 60) top = Between(random, -400, 400);
  top = std::clamp(top, -16382, 16383);
  return {significand, static_cast<uint16_t>(sign | (top + 16383))};
}

inline int TopOf(arith::soft::Extended x) {
  return (x.sign_exponent & 0x7FFF) - 16383;
}

}  // namespace operands
