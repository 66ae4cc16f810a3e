// The generators' arithmetic in integers (see cycles.h). Every step is an exact integer
// operation or a floor of one, so no machine's floating-point unit takes part; the fast cosine
// alone uses doubles, within a bound that holds however a machine rounds them.
#include "signal/cycles.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace signals {
namespace {

constexpr int Limbs = Wide::Limbs;
// Finer steps of a frequency or a period than 2^-FracBitsLimit are rounded away.
constexpr unsigned FracBitsLimit = 40;
// A time from a double keeps at most this many bits below the second.
constexpr unsigned TimeShiftLimit = 64;
// Times from a double are taken modulo 2^62 s.
constexpr double TimeWrap = 4611686018427387904.0;
// The noise's index slack: t * rate at most 1e-6 below a whole number counts as it.
constexpr uint32_t SlackInverse = 1000000;
// Noise indices beyond this wrap (far beyond any run; keeps the index within 64 bits).
constexpr uint64_t NoiseIndexWrap = 9000000000000000000ULL;

Wide FromU64(uint64_t v) {
  Wide w;
  w.limb[0] = static_cast<uint32_t>(v);
  w.limb[1] = static_cast<uint32_t>(v >> 32);
  return w;
}

uint64_t Low64(const Wide& w) {
  return w.limb[0] | (uint64_t{w.limb[1]} << 32);
}

bool FitsU64(const Wide& w) {
  return std::all_of(w.limb + 2, w.limb + Limbs, [](uint32_t l) { return l == 0; });
}

bool IsZero(const Wide& w) {
  return FitsU64(w) && Low64(w) == 0;
}

int Compare(const Wide& a, const Wide& b) {
  for (int i = Limbs; i-- > 0;) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
  }
  return 0;
}

Wide Add(const Wide& a, const Wide& b) {
  Wide out;
  uint64_t carry = 0;
  for (int i = 0; i < Limbs; ++i) {
    const uint64_t sum = uint64_t{a.limb[i]} + b.limb[i] + carry;
    out.limb[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
  return out;
}

// a - b for a >= b.
Wide Sub(const Wide& a, const Wide& b) {
  Wide out;
  uint64_t borrow = 0;
  for (int i = 0; i < Limbs; ++i) {
    const uint64_t diff = uint64_t{a.limb[i]} - b.limb[i] - borrow;
    out.limb[i] = static_cast<uint32_t>(diff);
    borrow = (diff >> 32) & 1u;
  }
  return out;
}

// How many limbs hold a's value (those above are zero).
int UsedLimbs(const Wide& a) {
  int n = Limbs;
  while (n > 0 && a.limb[n - 1] == 0) --n;
  return n;
}

// The product, modulo 2^256 (every product here stays below it). Only the limbs that hold
// the operands' values take part.
Wide Mul(const Wide& a, const Wide& b) {
  Wide out;
  const int used_a = UsedLimbs(a);
  const int used_b = UsedLimbs(b);
  for (int i = 0; i < used_a; ++i) {
    if (a.limb[i] == 0) continue;
    uint64_t carry = 0;
    const int last = std::min(used_b, Limbs - i);
    for (int j = 0; j < last; ++j) {
      const uint64_t cell = uint64_t{a.limb[i]} * b.limb[j] + out.limb[i + j] + carry;
      out.limb[i + j] = static_cast<uint32_t>(cell);
      carry = cell >> 32;
    }
    for (int k = i + last; carry != 0 && k < Limbs; ++k) {
      const uint64_t cell = uint64_t{out.limb[k]} + carry;
      out.limb[k] = static_cast<uint32_t>(cell);
      carry = cell >> 32;
    }
  }
  return out;
}

Wide Shl(const Wide& a, unsigned bits) {
  Wide out;
  const unsigned whole = bits / 32;
  const unsigned part = bits % 32;
  for (unsigned i = Limbs; i-- > whole;) {
    uint64_t v = uint64_t{a.limb[i - whole]} << part;
    if (part != 0 && i > whole) v |= uint64_t{a.limb[i - whole - 1]} >> (32 - part);
    out.limb[i] = static_cast<uint32_t>(v);
  }
  return out;
}

Wide Shr(const Wide& a, unsigned bits) {
  Wide out;
  const unsigned whole = bits / 32;
  const unsigned part = bits % 32;
  for (unsigned i = 0; i + whole < Limbs; ++i) {
    uint64_t v = uint64_t{a.limb[i + whole]} >> part;
    if (part != 0 && i + whole + 1 < Limbs) v |= uint64_t{a.limb[i + whole + 1]} << (32 - part);
    out.limb[i] = static_cast<uint32_t>(v);
  }
  return out;
}

// a mod 2^bits.
Wide KeepLow(const Wide& a, unsigned bits) {
  Wide out;
  for (unsigned i = 0; i < Limbs; ++i) {
    if (32 * (i + 1) <= bits) {
      out.limb[i] = a.limb[i];
    } else if (32 * i < bits) {
      out.limb[i] = a.limb[i] & ((uint32_t{1} << (bits - 32 * i)) - 1u);
    }
  }
  return out;
}

// floor(a / d), with a mod d in `rem`; d >= 1.
Wide DivMod(const Wide& a, uint64_t d, uint64_t& rem) {
  Wide q;
  uint64_t r = 0;
  if (d <= 0xFFFFFFFFu) {
    // The zero limbs at the top give zero limbs of the quotient and leave r at 0.
    for (int i = UsedLimbs(a); i-- > 0;) {
      const uint64_t cur = (r << 32) | a.limb[i];
      q.limb[i] = static_cast<uint32_t>(cur / d);
      r = cur % d;
    }
  } else {
    for (int bit = 32 * Limbs; bit-- > 0;) {
      const bool top = (r >> 63) != 0;
      r = (r << 1) | ((a.limb[bit / 32] >> (bit % 32)) & 1u);
      if (top || r >= d) {
        r -= d;  // the true value lies below 2d, so the difference fits
        q.limb[bit / 32] |= uint32_t{1} << (bit % 32);
      }
    }
  }
  rem = r;
  return q;
}

Wide Value(const Divisor& q) {
  return Shl(Mul(Mul(FromU64(q.d[0]), FromU64(q.d[1])), FromU64(q.d[2])), q.shift);
}

// x mod q.
Wide Reduce(const Wide& x, const Divisor& q) {
  Wide whole = Shr(x, q.shift);
  uint64_t rem = 0;
  for (uint64_t f : q.d) {
    if (f != 1) whole = DivMod(whole, f, rem);
  }
  return Sub(x, Mul(whole, Value(q)));
}

// A finite v > 0 as mantissa * 2^exponent, read from its bits: the mantissa of 53 bits (its top
// bit set) for a normal double, as frexp and ldexp give it; a subnormal one is scaled up to 53
// bits the same way.
void Decode(double v, uint64_t& mantissa, int& exponent) {
  const auto bits = std::bit_cast<uint64_t>(v);
  const auto field = static_cast<int>(bits >> 52);  // the sign is clear
  mantissa = bits & ((uint64_t{1} << 52) - 1u);
  if (field != 0) {
    mantissa |= uint64_t{1} << 52;
    exponent = field - 1075;
    return;
  }
  const int up = 53 - static_cast<int>(std::bit_width(mantissa));
  mantissa <<= up;
  exponent = -1074 - up;
}

// v = mantissa * 2^exponent with a whole mantissa of at most `mantissa_bits` bits (the lower
// bits of v cut off) and no factor 2 left in it, for a finite v > 0.
void Split(double v, int mantissa_bits, uint64_t& mantissa, int& exponent) {
  Decode(v, mantissa, exponent);
  const int drop = 53 - mantissa_bits;
  if (drop > 0) {
    mantissa >>= drop;
    exponent += drop;
  }
  if (mantissa == 0) return;
  const int zeros = std::countr_zero(mantissa);
  mantissa >>= zeros;
  exponent += zeros;
}

// 2^bits as a Wide.
Wide Power(unsigned bits) {
  return Shl(FromU64(1), bits);
}

// 64×64-bit product, its high 64 bits and its low ones (the same integers either way).
constexpr uint64_t MulHigh(uint64_t a, uint64_t b, uint64_t& low) {
#ifdef __SIZEOF_INT128__
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  low = static_cast<uint64_t>(product);
  return static_cast<uint64_t>(product >> 64);
#else
  const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  low = (middle << 32) | (p00 & 0xFFFFFFFFu);
  return p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
#endif
}

// Reals in [0, 1] in units of 2^-63.
constexpr uint64_t One63 = uint64_t{1} << 63;

constexpr uint64_t Mul63(uint64_t a, uint64_t b) {
  uint64_t low = 0;
  const uint64_t high = MulHigh(a, b, low);
  return (high << 1) | (low >> 63);
}

// pi * 2^62, rounded.
constexpr uint64_t Pi62 = 0xC90FDAA22168C235ULL;
// Terms of the series: enough that the first one left out lies below 2^-64 at pi / 4.
constexpr int SeriesTerms = 10;

// 1 / (m (m + 1)) in units of 2^-63, for m = 1 .. 2 SeriesTerms: the series' ratios.
struct SeriesRatios {
  uint64_t of[2 * SeriesTerms + 2] = {};
  constexpr SeriesRatios() {
    for (uint64_t m = 1; m <= 2 * SeriesTerms; ++m) of[m] = One63 / (m * (m + 1));
  }
};
constexpr SeriesRatios Ratios;

// cos theta (odd = false) or sin theta (odd = true), theta in units of 2^-63,
// 0 <= theta <= pi / 4, by its series, summed from the smallest term up.
constexpr uint64_t Series(uint64_t theta, bool odd) {
  const uint64_t square = Mul63(theta, theta);
  uint64_t sum = One63;
  for (int k = SeriesTerms; k >= 1; --k) {
    const int m = odd ? 2 * k : 2 * k - 1;
    sum = One63 - Mul63(Mul63(square, sum), Ratios.of[m]);
  }
  return odd ? Mul63(theta, sum) : sum;
}

}  // namespace

ExactRate RateOf(double rate) {
  ExactRate out;
  Split(rate, 53, out.odd, out.exponent);
  if (out.exponent < -64) {
    out.odd >>= std::min(63, -64 - out.exponent);
    out.odd = std::max<uint64_t>(out.odd, 1);
    out.exponent = -64;
  }
  return out;
}

Dyadic DyadicOf(float value) {
  Dyadic out;
  if (!(value > 0.0f) || !std::isfinite(value)) return out;
  uint64_t mantissa = 0;
  int exponent = 0;
  Split(static_cast<double>(value), 24, mantissa, exponent);
  if (exponent >= 0) {
    out.whole = mantissa << std::min(exponent, 39);
  } else if (static_cast<unsigned>(-exponent) <= FracBitsLimit) {
    out.whole = mantissa;
    out.frac_bits = static_cast<unsigned>(-exponent);
  } else {
    const unsigned drop = static_cast<unsigned>(-exponent) - FracBitsLimit;
    out.whole = drop >= 32 ? 0 : (mantissa + (uint64_t{1} << (drop - 1))) >> drop;
    out.frac_bits = FracBitsLimit;
  }
  return out;
}

ExactTime IndexTime(uint64_t index, const ExactRate& rate) {
  ExactTime t;
  t.den = rate.odd;
  if (rate.exponent >= 0) {
    t.num = FromU64(index);
    t.shift = static_cast<unsigned>(rate.exponent);
  } else {
    t.num = Shl(FromU64(index), static_cast<unsigned>(-rate.exponent));
  }
  return t;
}

ExactTime DoubleTime(double t) {
  ExactTime out;
  if (!(t > 0.0)) return out;
  if (t >= TimeWrap) t = std::fmod(t, TimeWrap);
  if (t == 0.0) return out;
  uint64_t mantissa = 0;
  int exponent = 0;
  Split(t, 53, mantissa, exponent);
  if (exponent >= 0) {
    out.num = Shl(FromU64(mantissa), static_cast<unsigned>(exponent));
  } else {
    const auto shift = static_cast<unsigned>(-exponent);
    if (shift <= TimeShiftLimit) {
      out.num = FromU64(mantissa);
      out.shift = shift;
    } else {
      out.num = Shr(FromU64(mantissa), std::min(shift - TimeShiftLimit, 64u));
      out.shift = TimeShiftLimit;
    }
  }
  return out;
}

namespace {

// IndexOfTime where t * rate = mantissa * odd / 2^s with 64 < s < 128 (every time of a run at
// the usual rates, the simulated board's among them), in two 64-bit words: the product
// x < 2^117 is hi 2^64 + lo; the index nearest to x / 2^s is floor(x / 2^s), plus 1 where
// x mod 2^s reaches 2^(s - 1); t is the double nearest to index / rate where twice the distance
// of x from index 2^s is below odd (as in the wide form).
bool IndexOfScaledTime(uint64_t mantissa, uint64_t odd, unsigned s, uint64_t& index) {
  uint64_t lo = 0;
  const uint64_t hi = MulHigh(mantissa, odd, lo);
  const unsigned k = s - 64;  // x mod 2^s = (hi mod 2^k) 2^64 + lo
  const uint64_t below = hi & ((uint64_t{1} << k) - 1u);
  uint64_t distance = 0;  // of x from the nearest multiple of 2^s, where it is below 2^64
  uint64_t nearest = hi >> k;
  if (below == 0) {
    distance = lo;  // x mod 2^s = lo, below 2^(s - 1): the nearest multiple is below x
  } else if (below == (uint64_t{1} << k) - 1u && lo != 0) {
    distance = 0 - lo;  // 2^s - x mod 2^s = 2^64 - lo: the nearest multiple is above x
    ++nearest;
  } else {
    return false;  // the distance is 2^64 or more, beyond any odd
  }
  if (distance >= odd || distance >= odd - distance) return false;
  index = nearest;
  return true;
}

// The double's own scale, so that its unit in the last place is 2^exponent, for a positive
// finite t; returns s with t * rate = mantissa * odd / 2^s.
int TimeScale(double t, const ExactRate& rate, uint64_t& mantissa) {
  int exponent = 0;
  Decode(t, mantissa, exponent);
  return -(exponent + rate.exponent);
}

}  // namespace

bool IndexOfTime(double t, const ExactRate& rate, uint64_t& index) {
  if (t > 0.0 && std::isfinite(t)) {
    uint64_t mantissa = 0;
    const int s = TimeScale(t, rate, mantissa);
    if (s > 64 && s < 128) {
      return IndexOfScaledTime(mantissa, rate.odd, static_cast<unsigned>(s), index);
    }
  }
  return IndexOfTimeExactly(t, rate, index);
}

bool IndexOfTimeExactly(double t, const ExactRate& rate, uint64_t& index) {
  if (t == 0.0) {
    index = 0;
    return true;
  }
  if (!(t > 0.0) || !std::isfinite(t)) return false;
  uint64_t mantissa = 0;
  const int s = TimeScale(t, rate, mantissa);
  const Wide x = Mul(FromU64(mantissa), FromU64(rate.odd));  // t * rate = x * 2^-s
  if (s <= 0) {
    if (-s > 128) return false;
    const Wide whole = Shl(x, static_cast<unsigned>(-s));
    if (!FitsU64(whole) || Compare(x, Shr(whole, static_cast<unsigned>(-s))) != 0) return false;
    index = Low64(whole);
    return true;
  }
  if (s > 200) return false;
  const auto shift = static_cast<unsigned>(s);
  const Wide nearest = Shr(Add(x, Power(shift - 1)), shift);
  if (!FitsU64(nearest)) return false;
  // Nearest when |t - index / rate| < half a unit of t's last place, that is when
  // |2 x - index * 2^(s + 1)| < rate's odd factor.
  const Wide twice = Shl(x, 1);
  const Wide scaled = Shl(nearest, shift + 1);
  const Wide distance = Compare(twice, scaled) >= 0 ? Sub(twice, scaled) : Sub(scaled, twice);
  if (Compare(distance, FromU64(rate.odd)) >= 0) return false;
  index = Low64(nearest);
  return true;
}

uint64_t NoiseIndexOfTime(double t, double rate) {
  if (!(t > 0.0) || !std::isfinite(t)) return 0;
  const ExactRate r = RateOf(rate);
  uint64_t mantissa = 0;
  int exponent = 0;
  Split(t, 53, mantissa, exponent);
  const Wide x = Mul(FromU64(mantissa), FromU64(r.odd));
  const int s = -(exponent + r.exponent);
  Wide index;
  if (s <= 0) {
    if (-s > 150) return 0;  // beyond any double time
    index = Shl(x, static_cast<unsigned>(-s));
  } else if (s <= 200) {
    const auto shift = static_cast<unsigned>(s);
    index = Shr(x, shift);
    const Wide below = KeepLow(x, shift);
    if (Compare(Mul(below, FromU64(SlackInverse)), Mul(FromU64(SlackInverse - 1), Power(shift))) >=
        0) {
      index = Add(index, FromU64(1));
    }
  }
  if (FitsU64(index)) return Low64(index) % NoiseIndexWrap;
  uint64_t wrapped = 0;
  DivMod(index, NoiseIndexWrap, wrapped);
  return wrapped;
}

Phase PhaseOf(const Wide& y, const Divisor& q) {
  Phase phase;
  bool exact = true;
  uint64_t rem = 0;
  Wide z;
  if (q.shift <= 64) {
    z = Shl(y, 64 - q.shift);
  } else {
    z = Shr(y, q.shift - 64);
    exact = IsZero(KeepLow(y, q.shift - 64));
  }
  for (uint64_t f : q.d) {
    if (f == 1) continue;
    z = DivMod(z, f, rem);
    exact = exact && rem == 0;
  }
  phase.turn = Low64(z);
  phase.exact = exact;
  // The fraction is j / 12 exactly when 12 y is j times the divisor.
  const Wide twelve_y = Mul(y, FromU64(12));
  if (IsZero(KeepLow(twelve_y, q.shift))) {
    Wide j = Shr(twelve_y, q.shift);
    bool whole = true;
    for (uint64_t f : q.d) {
      if (f == 1) continue;
      j = DivMod(j, f, rem);
      whole = whole && rem == 0;
    }
    if (whole) phase.twelfth = static_cast<int>(Low64(j));
  }
  return phase;
}

Divisor ToneDivisor(const Dyadic& f, const ExactTime& t) {
  Divisor q;
  q.d[0] = t.den;
  q.shift = f.frac_bits + t.shift;
  return q;
}

Wide ToneRemainder(const Dyadic& f, const ExactTime& t) {
  return Reduce(Mul(FromU64(f.whole), t.num), ToneDivisor(f, t));
}

namespace {

// The phase of a tone at a time whose denominator is a power of two (every double's time),
// where the time's numerator fits in 64 bits: the same phase as PhaseOf, from one 128-bit
// product. The phase's fraction is y / 2^s with y = f.whole * num mod 2^s.
bool DyadicTonePhase(const Dyadic& f, const ExactTime& t, Phase& phase) {
  if (t.den != 1 || !FitsU64(t.num)) return false;
  const unsigned s = f.frac_bits + t.shift;  // at most 40 + 64
  uint64_t low = 0;
  const uint64_t high = MulHigh(f.whole, Low64(t.num), low);
  phase.exact = true;
  if (s == 0) {
    phase.turn = 0;
  } else if (s <= 64) {
    phase.turn = low << (64 - s);
  } else {
    const unsigned k = s - 64;  // the turn is the product's bits k .. s - 1
    phase.turn = (low >> k) | (high << (64 - k));
    phase.exact = (low & ((uint64_t{1} << k) - 1u)) == 0;
  }
  // A fraction of 2^s that is whole twelfths is whole quarters.
  phase.twelfth = -1;
  if (phase.exact && (phase.turn & ((uint64_t{1} << 62) - 1u)) == 0) {
    phase.twelfth = static_cast<int>(phase.turn >> 62) * 3;
  }
  return true;
}

}  // namespace

Phase TonePhase(const Dyadic& f, const ExactTime& t) {
  Phase phase;
  if (DyadicTonePhase(f, t, phase)) return phase;
  return PhaseOf(ToneRemainder(f, t), ToneDivisor(f, t));
}

namespace {

// The sweep's numbers on common scales: f1 = a1 / 2^bits, f2 = a2 / 2^bits, period = p / 2^g.
struct SweepScale {
  uint64_t a1 = 0;
  uint64_t a2 = 0;
  unsigned bits = 0;
  uint64_t p = 1;
  unsigned g = 0;
};

SweepScale ScaleOf(const Dyadic& f1, const Dyadic& f2, const Dyadic& period) {
  SweepScale s;
  s.bits = std::max(f1.frac_bits, f2.frac_bits);
  s.a1 = f1.whole << (s.bits - f1.frac_bits);
  s.a2 = f2.whole << (s.bits - f2.frac_bits);
  s.g = period.frac_bits;
  s.p = std::max<uint64_t>(period.whole, 1);
  return s;
}

// periods = floor(t / period); t - periods * period = offset / (den * 2^(shift + g)).
Wide SweepOffset(const SweepScale& s, const ExactTime& t, Wide& periods) {
  uint64_t rem = 0;
  const Wide scaled = Shl(t.num, s.g);
  periods = DivMod(DivMod(Shr(scaled, t.shift), t.den, rem), s.p, rem);
  return Sub(scaled, Mul(periods, Shl(Mul(FromU64(s.p), FromU64(t.den)), t.shift)));
}

constexpr uint64_t FastLimit = uint64_t{1} << 62;

bool Fits62(const Wide& w) {
  return FitsU64(w) && Low64(w) < FastLimit;
}

Accumulated AccumulatedOf(uint64_t y, uint64_t q, uint64_t q12) {
  Accumulated a;
  a.y = y;
  a.part = y % q12;
  a.turn = Low64(DivMod(Shl(FromU64(y), 64), q, a.rem));
  return a;
}

// q12 divides q, so taking q away leaves y's remainder by q12 as it is.
inline void AddTo(Accumulated& a, const Accumulated& b, uint64_t q, uint64_t q12) {
  a.y += b.y;
  if (a.y >= q) a.y -= q;
  a.part += b.part;
  if (a.part >= q12) a.part -= q12;
  a.rem += b.rem;
  const bool carry = a.rem >= q;
  if (carry) a.rem -= q;
  a.turn += b.turn + (carry ? 1u : 0u);
}

uint64_t Gcd(uint64_t a, uint64_t b) {
  while (b != 0) {
    const uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

Phase PhaseOfAccumulated(const Accumulated& a, uint64_t q12, uint64_t twelfths) {
  Phase phase;
  phase.turn = a.turn;
  phase.exact = a.rem == 0;
  if (a.part == 0) phase.twelfth = static_cast<int>(a.y / q12 * twelfths);
  return phase;
}

}  // namespace

// The phase's denominator: den^2 * p * 2^(bits + 2 shift + g + 1), over which the whole
// periods, f1 tau and (f2 - f1) tau^2 / (2 period) all are whole numbers.
Divisor SweepDivisor(const Dyadic& f1, const Dyadic& f2, const Dyadic& period, const ExactTime& t) {
  const SweepScale s = ScaleOf(f1, f2, period);
  Divisor q;
  q.d[0] = t.den;
  q.d[1] = t.den;
  q.d[2] = s.p;
  q.shift = s.bits + 2 * t.shift + s.g + 1;
  return q;
}

Wide SweepRemainder(const Dyadic& f1, const Dyadic& f2, const Dyadic& period, const ExactTime& t) {
  const SweepScale s = ScaleOf(f1, f2, period);
  const Divisor q = SweepDivisor(f1, f2, period, t);
  const Wide q_value = Value(q);
  Wide periods;
  const Wide r = SweepOffset(s, t, periods);
  // The whole periods: periods * (a1 + a2) * p / 2^(bits + g + 1), in units of 1 / q.
  const unsigned b = s.bits + s.g + 1;
  const Wide per_period = Mul(Add(FromU64(s.a1), FromU64(s.a2)), FromU64(s.p));
  const Wide runs = KeepLow(Mul(KeepLow(periods, b), KeepLow(per_period, b)), b);
  const Wide den_p = Mul(FromU64(t.den), FromU64(s.p));
  const Wide first = Shl(Mul(runs, Mul(den_p, FromU64(t.den))), 2 * t.shift);
  // f1 * tau.
  const Wide second = Reduce(Shl(Mul(Mul(FromU64(s.a1), r), den_p), t.shift + 1), q);
  // (f2 - f1) * tau^2 / (2 period).
  const uint64_t glide = s.a2 >= s.a1 ? s.a2 - s.a1 : s.a1 - s.a2;
  Wide third = Reduce(Mul(FromU64(glide), Mul(r, r)), q);
  if (s.a2 < s.a1 && !IsZero(third)) third = Sub(q_value, third);
  Wide sum = Add(Add(first, second), third);
  while (Compare(sum, q_value) >= 0) sum = Sub(sum, q_value);
  return sum;
}

namespace {

// An unsigned integer of 128 bits, for the sweep's phase at a double's time.
struct U128 {
  uint64_t high = 0;
  uint64_t low = 0;
};

U128 Product(uint64_t a, uint64_t b) {
  U128 out;
  out.high = MulHigh(a, b, out.low);
  return out;
}

U128 Plus(const U128& a, const U128& b) {  // modulo 2^128
  U128 out;
  out.low = a.low + b.low;
  out.high = a.high + b.high + (out.low < a.low ? 1u : 0u);
  return out;
}

U128 Minus(const U128& a, const U128& b) {  // modulo 2^128
  U128 out;
  out.low = a.low - b.low;
  out.high = a.high - b.high - (a.low < b.low ? 1u : 0u);
  return out;
}

U128 ShiftUp(const U128& a, unsigned bits) {  // modulo 2^128, bits < 128
  if (bits == 0) return a;
  if (bits >= 64) return {a.low << (bits - 64), 0};
  return {(a.high << bits) | (a.low >> (64 - bits)), a.low << bits};
}

U128 KeepBits(const U128& a, unsigned bits) {  // a mod 2^bits, bits < 128
  if (bits >= 64) return {a.high & ((uint64_t{1} << (bits - 64)) - 1u), a.low};
  return {0, bits == 0 ? 0 : a.low & (~uint64_t{0} >> (64 - bits))};
}

// floor(a / d) and a mod d for 1 <= d < 2^32, by 32-bit limbs.
U128 DivideSmall(const U128& a, uint64_t d, uint64_t& rem) {
  const uint32_t limbs[4] = {static_cast<uint32_t>(a.high >> 32), static_cast<uint32_t>(a.high),
                             static_cast<uint32_t>(a.low >> 32), static_cast<uint32_t>(a.low)};
  uint64_t q[4] = {};
  uint64_t r = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t cur = (r << 32) | limbs[i];
    q[i] = cur / d;
    r = cur % d;
  }
  rem = r;
  return {(q[0] << 32) | q[1], (q[2] << 32) | q[3]};
}

int BitLength(uint64_t v) {
  int n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// j where the fraction (W + rho / p) / 2^Q (W < 2^Q, rho < p < 2^32, Q < 128) is exactly j / 12,
// else -1; `turn` is floor(fraction 2^64). It is j / 12 where 12 (W p + rho) = j p 2^Q: modulo p
// that needs 12 rho = u p for a whole u (below 12), and then 12 W + u = j 2^Q. Then
// turn = floor(j 2^64 / 12), and j is 12 turn / 2^64 rounded up.
int TwelfthOf(const U128& w, uint64_t rho, uint64_t p, unsigned q_bits, uint64_t turn) {
  if (12 * rho % p != 0) return -1;
  const U128 twelve_w = Plus(ShiftUp(w, 3), ShiftUp(w, 2));  // modulo 2^128, a multiple of 2^Q
  const U128 whole = KeepBits(Plus(twelve_w, {0, 12 * rho / p}), q_bits);
  if (whole.high != 0 || whole.low != 0) return -1;
  uint64_t low = 0;
  const uint64_t high = MulHigh(turn, 12, low);
  return static_cast<int>(high + (low != 0 ? 1 : 0));
}

// The sweep's phase at a time whose denominator is a power of two (every double's time), in
// 128-bit words, where every number fits them; the same phase as PhaseOf(SweepRemainder(),
// SweepDivisor()). With r the time into the period (below), the phase times 2^Q is
//   A + C +/- (w + rho / p),  A = (periods (a1 + a2) p mod 2^B) 2^(Q - B),  C = a1 r 2^(shift + 1),
//   w + rho / p = glide r^2 / p,  Q = bits + 2 shift + g + 1,  B = bits + g + 1,
// that is (W + rho' / p) / 2^Q with W < 2^Q and rho' < p. False where a number would not fit.
bool DyadicSweepPhase(const SweepScale& s, const ExactTime& t, Phase& phase) {
  if (t.den != 1 || !FitsU64(t.num) || s.p >= (uint64_t{1} << 32)) return false;
  const unsigned q_bits = s.bits + 2 * t.shift + s.g + 1;
  const unsigned b_bits = s.bits + s.g + 1;
  if (q_bits >= 128 || b_bits > 64 || BitLength(s.p) + static_cast<int>(t.shift) > 62) return false;
  // The time in units of 2^-(shift + g): num 2^g; whole units of 2^-g (the periods' scale).
  const U128 scaled = ShiftUp({0, Low64(t.num)}, s.g);
  const U128 whole =
      t.shift >= 64
          ? U128{0, scaled.high >> (t.shift - 64)}
          : U128{scaled.high >> t.shift,
                 t.shift == 0 ? scaled.low
                              : (scaled.low >> t.shift) | (scaled.high << (64 - t.shift))};
  if (whole.high != 0) return false;
  const uint64_t periods = whole.low / s.p;
  const uint64_t r = ((whole.low % s.p) << t.shift) | KeepBits(scaled, t.shift).low;
  const uint64_t glide = s.a2 >= s.a1 ? s.a2 - s.a1 : s.a1 - s.a2;
  if (BitLength(glide) + 2 * BitLength(r) > 128 || BitLength(s.a1) + BitLength(r) > 128) {
    return false;
  }
  // The whole periods' cycles, modulo 2^B (uint64_t products wrap modulo 2^64).
  uint64_t runs = periods * (s.a1 + s.a2) * s.p;
  if (b_bits < 64) runs &= (uint64_t{1} << b_bits) - 1u;
  const U128 a = ShiftUp({0, runs}, q_bits - b_bits);
  const U128 c = ShiftUp(Product(s.a1, r), t.shift + 1);
  const U128 r2 = Product(r, r);
  // glide r^2 = glide (r2.high 2^64 + r2.low), within 128 bits (checked above).
  const U128 g = Plus(Product(glide, r2.low), ShiftUp({0, glide * r2.high}, 64));
  uint64_t rho = 0;
  const U128 w = DivideSmall(g, s.p, rho);
  U128 sum = Plus(a, c);
  if (s.a2 >= s.a1) {
    sum = Plus(sum, w);
  } else {
    sum = Minus(sum, w);
    if (rho != 0) {
      sum = Minus(sum, {0, 1});
      rho = s.p - rho;
    }
  }
  sum = KeepBits(sum, q_bits);
  // The turn: floor((W + rho / p) 2^(64 - Q)).
  if (q_bits <= 64) {
    uint64_t below = 0;
    const U128 part = DivideSmall(ShiftUp({0, rho}, 64 - q_bits), s.p, below);
    phase.turn = (q_bits == 0 ? 0 : sum.low << (64 - q_bits)) + part.low;
    phase.exact = below == 0;
  } else {
    const unsigned k = q_bits - 64;
    phase.turn = k >= 64 ? sum.high >> (k - 64) : (sum.low >> k) | (sum.high << (64 - k));
    phase.exact = rho == 0 && KeepBits(sum, k).low == 0 && KeepBits(sum, k).high == 0;
  }
  phase.twelfth = -1;
  if (s.p % 3 != 0) {
    // Without a factor 3 in p, a fraction that is whole twelfths is whole quarters.
    if (phase.exact && (phase.turn & ((uint64_t{1} << 62) - 1u)) == 0) {
      phase.twelfth = static_cast<int>(phase.turn >> 62) * 3;
    }
  } else {
    phase.twelfth = TwelfthOf(sum, rho, s.p, q_bits, phase.turn);
  }
  return true;
}

}  // namespace

Phase SweepPhase(const Dyadic& f1, const Dyadic& f2, const Dyadic& period, const ExactTime& t) {
  Phase phase;
  if (DyadicSweepPhase(ScaleOf(f1, f2, period), t, phase)) return phase;
  return PhaseOf(SweepRemainder(f1, f2, period, t), SweepDivisor(f1, f2, period, t));
}

ToneCounter StartTone(const Dyadic& f, const ExactRate& rate) {
  ToneCounter c;
  c.f = f;
  c.rate = rate;
  const Wide q = Value(ToneDivisor(f, IndexTime(0, rate)));
  c.fast = Fits62(q);
  if (c.fast) {
    c.q = Low64(q);
    const uint64_t g = Gcd(c.q, 12);
    c.q12 = c.q / g;
    c.twelfths = 12 / g;
    c.step = AccumulatedOf(Low64(ToneRemainder(f, IndexTime(1, rate))), c.q, c.q12);
  }
  return c;
}

namespace {

inline Phase StepTone(ToneCounter& c) {
  if (!c.fast) return TonePhase(c.f, IndexTime(c.index++, c.rate));
  const Phase phase = PhaseOfAccumulated(c.phase, c.q12, c.twelfths);
  AddTo(c.phase, c.step, c.q, c.q12);
  ++c.index;
  return phase;
}

}  // namespace

Phase NextPhase(ToneCounter& c) {
  return StepTone(c);
}

uint64_t RepeatLength(const ToneCounter& c) {
  // The phase of sample n is n step.y / q; step.y / q in lowest terms has q / gcd(step.y, q).
  return c.fast ? c.q / Gcd(c.step.y, c.q) : 0;
}

void NextPhases(ToneCounter& c, Phase* out, size_t count) {
  ToneCounter local = c;  // in registers, apart from `out`
  for (size_t i = 0; i < count; ++i) out[i] = StepTone(local);
  c = local;
}

namespace {

// The sweep counter's numbers at sample c.index, worked out afresh.
void Resync(SweepCounter& c) {
  const ExactTime now = IndexTime(c.index, c.rate);
  const ExactTime next = IndexTime(c.index + 1, c.rate);
  const uint64_t y = Low64(SweepRemainder(c.f1, c.f2, c.period, now));
  const uint64_t y_next = Low64(SweepRemainder(c.f1, c.f2, c.period, next));
  c.phase = AccumulatedOf(y, c.q, c.q12);
  c.step = AccumulatedOf(y_next >= y ? y_next - y : y_next + c.q - y, c.q, c.q12);
  Wide periods;
  c.offset = Low64(SweepOffset(ScaleOf(c.f1, c.f2, c.period), now, periods));
}

}  // namespace

SweepCounter StartSweep(const Dyadic& f1, const Dyadic& f2, const Dyadic& period,
                        const ExactRate& rate) {
  SweepCounter c;
  c.f1 = f1;
  c.f2 = f2;
  c.period = period;
  c.rate = rate;
  const ExactTime zero = IndexTime(0, rate);
  const SweepScale s = ScaleOf(f1, f2, period);
  const Wide q = Value(SweepDivisor(f1, f2, period, zero));
  const Wide limit = Shl(Mul(FromU64(s.p), FromU64(zero.den)), zero.shift);
  // One sample: 1 / rate = 2^-exponent / odd, that is 2^(g - exponent) units when exponent < 0.
  const unsigned sample_bits =
      s.g + (rate.exponent < 0 ? static_cast<unsigned>(-rate.exponent) : 0u);
  c.fast = Fits62(q) && Fits62(limit) && sample_bits < 62;
  if (!c.fast) return c;
  c.q = Low64(q);
  const uint64_t g = Gcd(c.q, 12);
  c.q12 = c.q / g;
  c.twelfths = 12 / g;
  c.offset_limit = Low64(limit);
  c.offset_step = uint64_t{1} << sample_bits;
  // The glide's term (f2 - f1) offset^2 / q rises by 2 (f2 - f1) step^2 / q more each sample.
  const uint64_t glide = s.a2 >= s.a1 ? s.a2 - s.a1 : s.a1 - s.a2;
  const Wide step = FromU64(c.offset_step);
  uint64_t bend =
      Low64(Reduce(Mul(FromU64(2 * glide), Mul(step, step)), SweepDivisor(f1, f2, period, zero)));
  if (s.a2 < s.a1 && bend != 0) bend = c.q - bend;
  c.bend = AccumulatedOf(bend, c.q, c.q12);
  Resync(c);
  return c;
}

namespace {

inline Phase StepSweep(SweepCounter& c) {
  if (!c.fast) return SweepPhase(c.f1, c.f2, c.period, IndexTime(c.index++, c.rate));
  const Phase phase = PhaseOfAccumulated(c.phase, c.q12, c.twelfths);
  ++c.index;
  c.offset += c.offset_step;
  if (c.offset >= c.offset_limit) {
    Resync(c);  // a new period begins
  } else {
    AddTo(c.phase, c.step, c.q, c.q12);
    AddTo(c.step, c.bend, c.q, c.q12);
  }
  return phase;
}

// The next `count` phases of a fast counter whose period goes on past all of them: the
// additions alone, on locals (few enough to stay in registers), with the index and the time
// into the period brought up to date once, after the run.
void SweepRun(SweepCounter& c, Phase* out, size_t count) {
  Accumulated phase = c.phase;
  Accumulated step = c.step;
  const Accumulated bend = c.bend;
  const uint64_t q = c.q;
  const uint64_t q12 = c.q12;
  const uint64_t twelfths = c.twelfths;
  for (size_t i = 0; i < count; ++i) {
    out[i] = PhaseOfAccumulated(phase, q12, twelfths);
    AddTo(phase, step, q, q12);
    AddTo(step, bend, q, q12);
  }
  c.phase = phase;
  c.step = step;
  c.index += count;
  c.offset += count * c.offset_step;
}

}  // namespace

Phase NextPhase(SweepCounter& c) {
  return StepSweep(c);
}

void NextPhases(SweepCounter& c, Phase* out, size_t count) {
  if (!c.fast) {
    for (size_t i = 0; i < count; ++i) out[i] = StepSweep(c);
    return;
  }
  size_t done = 0;
  while (done < count) {
    // The samples after which the time into the period stays below one period (the counter
    // keeps it below, so the difference does not wrap); the one after them starts a new
    // period, through StepSweep.
    const uint64_t steady = (c.offset_limit - 1 - c.offset) / c.offset_step;
    const auto run = static_cast<size_t>(std::min<uint64_t>(steady, count - done));
    SweepRun(c, out + done, run);
    done += run;
    if (done < count) out[done++] = StepSweep(c);
  }
}

namespace {

// The cosines that are rational, exact where the fraction is a whole number of twelfths:
// false where it is not one of them.
bool RationalCosine(int twelfth, int64_t& value) {
  switch (twelfth) {
    case 0:
      value = OneQ56;
      return true;
    case 2:
    case 10:
      value = OneQ56 / 2;
      return true;
    case 3:
    case 9:
      value = 0;
      return true;
    case 4:
    case 8:
      value = -OneQ56 / 2;
      return true;
    case 6:
      value = -OneQ56;
      return true;
    default:
      return false;
  }
}

// |cos(2 pi turn / 2^64)| in units of 2^-63 by the series, and its sign.
constexpr uint64_t CosineMagnitude63(uint64_t turn, bool& negative) {
  // 2 pi turn = quadrant * pi / 2 + x, 0 <= x < pi / 2; x beyond pi / 4 through its complement.
  const uint64_t quadrant = turn >> 62;
  const uint64_t within = turn & ((uint64_t{1} << 62) - 1u);
  const bool upper = within >= (uint64_t{1} << 61);
  const uint64_t reduced = upper ? (uint64_t{1} << 62) - within : within;
  uint64_t low = 0;
  const uint64_t theta = (MulHigh(reduced, Pi62, low) << 2) | (low >> 62);  // reduced * pi
  // Quadrants 0 and 2 want cos x, 1 and 3 sin x; past pi / 4 each is the other of the
  // complement.
  const bool want_sin = (quadrant & 1u) != 0;
  negative = !(quadrant == 0 || quadrant == 3);
  return Series(theta, want_sin != upper);
}

// ---- The fast cosine ----
//
// cos(2 pi turn / 2^64) as cos(a + b) = cos a + (cos a (cos b - 1) - sin a sin b), where a is
// the turn's top TableBits bits (cos a and sin a from a table) and b the rest,
// 0 <= b < 2 pi / 2^TableBits < 0.006136, with cos b - 1 = -b^2/2 + b^4/24 and
// sin b = b - b^3/6 + b^5/120, in doubles. The doubles need not round alike on every machine
// (x87 units round twice, or keep more bits; a compiler may fuse a product and a sum): the
// bound below holds for each way, and a level is only trusted where it lies further than the
// bound from a rounding edge, so every machine still gives the same samples.
//
// Let e = 2^-52: every operation, conversion and constant here is within a relative e of its
// exact value (one rounding to 53 bits is 2^-53; rounding first to 64 bits and then to 53 is
// under 2^-53 + 2^-64; more bits kept, or a fused product, round less). Its error against the
// true cosine, term by term:
//   - the series left out: b^6/720 < 7.5e-17 (0.34 e) for cos b, b^7/5040 < 1e-19 for sin b;
//   - b from r, 2 pi / 2^64 and their product: 3 e b < 0.02 e; it moves sin b by as much and
//     cos b - 1 by b times as much;
//   - cos b - 1 (below 1.9e-5) and sin b (below 0.0062) in their own operations: under
//     5 e * 1.9e-5 and 4 e * 0.0062 + 0.02 e, so sin b within 0.05 e;
//   - the table: the exact series, within 2^-54 (0.25 e) of the true cosine as CosineQ56 is,
//     then rounded to a double (0.5 e): 0.75 e for each of cos a and sin a;
//   - the correction cos a (cos b - 1) - sin a sin b (below 0.0063): its products and
//     difference (3 e * 0.0063), cos a's and sin a's errors times 1.9e-5 and 0.0062, and
//     sin b's (times |sin a| <= 1): under 0.08 e;
//   - the sum with cos a: e (its rounding) + 0.75 e (cos a's);
//   - to units of 2^-56: the product by 2^56 is exact; the conversion cuts under 2^-56.
// Together under 0.34 e + 0.08 e + 1.75 e + 2^-56 (e / 16) < 2.25 e < 2^-50.8. CosineQ56 lies
// within 2^-54 of the true cosine too, so the two differ by less than 2^-50.5 < 2^-50:
// FastCosineBound. FastCosineSlack, the margin a level keeps from a rounding edge, is far
// wider still (2^-40).

constexpr int TableBits = 10;
constexpr int TableSize = 1 << TableBits;
constexpr uint64_t TableRest = (uint64_t{1} << (64 - TableBits)) - 1u;
// 2 pi / 2^64, rounded.
constexpr double TurnRadians = 6.283185307179586476925286766559 / 18446744073709551616.0;

// cos and sin of 2 pi i / TableSize.
struct CosineTable {
  struct Entry {
    double cos = 0.0;
    double sin = 0.0;
  };
  Entry at[TableSize] = {};
  constexpr CosineTable() {
    for (int i = 0; i < TableSize; ++i) {
      const uint64_t turn = static_cast<uint64_t>(i) << (64 - TableBits);
      at[i].cos = Of(turn);
      at[i].sin = Of(turn - (uint64_t{1} << 62));  // sin x = cos(x - pi / 2)
    }
  }
  static constexpr double Of(uint64_t turn) {
    bool negative = false;
    // Units of 2^-63: the product by a power of two is exact.
    const double magnitude =
        static_cast<double>(CosineMagnitude63(turn, negative)) * (1.0 / 9223372036854775808.0);
    return negative ? -magnitude : magnitude;
  }
};
constexpr CosineTable Table;

}  // namespace

int64_t CosineQ56(const Phase& phase) {
  int64_t rational = 0;
  if (RationalCosine(phase.twelfth, rational)) return rational;
  bool negative = false;
  const auto value = static_cast<int64_t>(CosineMagnitude63(phase.turn, negative) >> 7);
  return negative ? -value : value;
}

namespace {

inline int64_t FastCosine(const Phase& phase) {
  int64_t rational = 0;
  if (phase.twelfth >= 0 && RationalCosine(phase.twelfth, rational)) return rational;
  const CosineTable::Entry& a = Table.at[phase.turn >> (64 - TableBits)];
  // r < 2^54 converts as a signed integer (one instruction on every machine).
  const auto r = static_cast<int64_t>(phase.turn & TableRest);
  const double b = static_cast<double>(r) * TurnRadians;
  const double b2 = b * b;
  const double cos_b_less_1 = b2 * (-0.5 + b2 * (1.0 / 24.0));
  const double sin_b = b + b * b2 * (-1.0 / 6.0 + b2 * (1.0 / 120.0));
  const double value = a.cos + (a.cos * cos_b_less_1 - a.sin * sin_b);
  return static_cast<int64_t>(value * 72057594037927936.0);  // to units of 2^-56, cut
}

}  // namespace

int64_t FastCosineQ56(const Phase& phase) {
  return FastCosine(phase);
}

void AddFastWaves(int64_t amplitude, const Phase* phases, size_t count, int64_t* levels) {
  for (size_t i = 0; i < count; ++i) levels[i] += amplitude * FastCosine(phases[i]);
}

int64_t LevelSteps(const Wave* waves, size_t count) {
  int64_t level = 0;
  int64_t amplitude = 0;
  for (size_t i = 0; i < count; ++i) {
    level += waves[i].amplitude * FastCosine(waves[i].phase);
    amplitude += waves[i].amplitude;
  }
  if (FastLevelRounds(level, amplitude)) return RoundQ56(level);
  level = 0;
  for (size_t i = 0; i < count; ++i) level += waves[i].amplitude * CosineQ56(waves[i].phase);
  return RoundQ56(level);
}

}  // namespace signals
