// The software form against the x87 unit, bit for bit, on random operands over the whole range
// that reaches each operation and formula, and on constructed cases at (and one unit of the
// extended format beside) the halfway points between floats. OMBRAVEL_DIFFERENTIAL_COUNT sets
// the operands per case (default a million, a quarter of that on i386; CI runs ten million:
// .ci/arith.sh).
#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "formulas.h"
#include "operands.h"
#include "x87_bits.h"

namespace {

using namespace operands;
using arith::soft::Extended;

uint64_t Count() {
  const char* text = std::getenv("OMBRAVEL_DIFFERENTIAL_COUNT");
  if (text == nullptr || *text == '\0') {
#if defined(__SIZEOF_INT128__)
    return 1000000;
#else
    return 250000;  // the soft form's 128-bit words are emulated here (i386), four times slower
#endif
  }
  return std::strtoull(text, nullptr, 10);
}

uint32_t Bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

// Counts and shows the first few mismatches of one case.
struct Mismatches {
  const char* name;
  uint64_t count = 0;
  void Note(const std::string& what) {
    if (++count <= 5) ADD_FAILURE() << name << ": " << what;
  }
};

std::string Hex(float f) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", static_cast<double>(f));
  return text;
}
std::string Hex(long double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%La", v);
  return text;
}

// --- The operations on extended operands -------------------------------------------------

TEST(ArithDifferential, OperationsOnExtendedOperands) {
  Random random(19);
  const uint64_t count = Count();
  Mismatches add{"add"}, subtract{"subtract"}, multiply{"multiply"}, divide{"divide"}, root{"sqrt"},
      compare{"compare"}, single{"to float"}, integer{"to integer"};
  for (uint64_t n = 0; n < count; ++n) {
    const Extended a = AnyExtended(random, 0, false);
    // The second operand near the first (cancellation, ties) half of the time.
    const Extended b = AnyExtended(random, TopOf(a), (n & 1) != 0);
    const long double x = LongDoubleOf(a), y = LongDoubleOf(b);
    const auto check = [&](Mismatches& m, Extended soft, long double hard, const char* op) {
      if (!SameBits(soft, SoftOf(hard))) {
        m.Note(Hex(x) + " " + op + " " + Hex(y) + ": x87 " + Hex(hard) + ", soft " +
               Hex(LongDoubleOf(soft)));
      }
    };
    check(add, arith::soft::Add(a, b), x + y, "+");
    check(subtract, arith::soft::Subtract(a, b), x - y, "-");
    check(multiply, arith::soft::Multiply(a, b), x * y, "*");
    check(divide, arith::soft::Divide(a, b), x / y, "/");
    check(root, arith::soft::Sqrt(a), std::sqrt(x), "sqrt");
    const int hard_order = x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
    if (arith::soft::Compare(a, b) != hard_order) compare.Note(Hex(x) + " <=> " + Hex(y));
    if (Bits(arith::soft::ToFloat(a)) != Bits(static_cast<float>(x))) {
      single.Note(Hex(x) + ": x87 " + Hex(static_cast<float>(x)) + ", soft " +
                  Hex(arith::soft::ToFloat(a)));
    }
    const Extended small = AnyExtended(random, Between(random, -2, 66), true);
    const long double s = LongDoubleOf(small);
    if (arith::soft::ToInteger(small, false) != arith::x87::ToInteger({s}, false) ||
        arith::soft::ToInteger(small, true) != arith::x87::ToInteger({s}, true)) {
      integer.Note(Hex(s));
    }
  }
}

TEST(ArithDifferential, ConversionsIn) {
  Random random(20);
  Mismatches floats{"from float"}, integers{"from integer"}, decimals{"decimal"};
  for (uint64_t n = 0; n < Count(); ++n) {
    const auto bits = static_cast<uint32_t>(random());  // NaNs and infinities included
    const float f = std::bit_cast<float>(bits);
    if (!SameBits(arith::soft::FromFloat(f), SoftOf(static_cast<long double>(f)))) {
      floats.Note(Hex(f));
    }
    const auto i = static_cast<int64_t>(random() >> Below(random, 64));
    const int64_t v = (n & 1) != 0 ? -i : i;
    if (!SameBits(arith::soft::FromInteger(v), SoftOf(static_cast<long double>(v)))) {
      integers.Note(std::to_string(v));
    }
  }
  // Decimal constants as the compiler reads them.
  const struct {
    const char* text;
    long double value;
  } constants[] = {
      {"0.05", 0.05L},         {"0.45", 0.45L},   {"0.99", 0.99L},
      {"255", 255.0L},         {"0.5", 0.5L},     {"0.1", 0.1L},
      {"0.3", 0.3L},           {"2.5", 2.5L},     {"1193182", 1193182.0L},
      {"0.000001", 0.000001L}, {"-0.05", -0.05L}, {"123456789.123456789", 123456789.123456789L}};
  for (const auto& c : constants) {
    if (!SameBits(arith::soft::FromDecimal(c.text), SoftOf(c.value))) decimals.Note(c.text);
  }
}

// --- The formulas' shapes on float inputs ---------------------------------------------------

// Four float inputs for a formula of two products: random, near each other, or constructed.
struct Four {
  float a, b, c, d;
};
Four ProductsOperands(Random& random, uint64_t n) {
  switch (n % 4) {
    case 0:
      return {AnyFloat(random), AnyFloat(random), AnyFloat(random), AnyFloat(random)};
    case 1: {
      // Products of about the same size: the difference cancels.
      const float a = AnyFloat(random), b = AnyFloat(random);
      return {a, b, FloatNear(random, a, 2), FloatNear(random, b, 2)};
    }
    default: {
      ProductPair pair;
      while (!HalfwayPair(random, pair)) {
      }
      return {pair.p.a, pair.p.b, pair.q.a, pair.q.b};
    }
  }
}

TEST(ArithDifferential, ButterflyProducts) {
  Random random(21);
  Mismatches difference{"c re - s im"}, sum{"s re + c im"};
  // The constructed cases are the ones that tell the formats apart: binary128 rounds a good
  // share of them the other way (one in seven: 70722 of 500000 at the default count).
  __extension__ typedef __float128 Quad;
  uint64_t constructed = 0, quad_differs = 0;
  for (uint64_t n = 0; n < Count(); ++n) {
    const Four v = ProductsOperands(random, n);
    const float soft_d = formulas::Difference<SoftForm>(v.a, v.b, v.c, v.d);
    const float hard_d = formulas::Difference<X87Form>(v.a, v.b, v.c, v.d);
    if (n % 4 >= 2) {
      ++constructed;
      const auto quad = static_cast<float>(Quad(v.a) * Quad(v.b) - Quad(v.c) * Quad(v.d));
      quad_differs += Bits(quad) != Bits(hard_d);
    }
    if (Bits(soft_d) != Bits(hard_d)) {
      difference.Note(Hex(v.a) + " " + Hex(v.b) + " " + Hex(v.c) + " " + Hex(v.d) + ": x87 " +
                      Hex(hard_d) + ", soft " + Hex(soft_d));
    }
    // The sum with the second product negated lands on the same halfway points.
    const float soft_s = formulas::Sum<SoftForm>(v.a, v.b, -v.c, v.d);
    const float hard_s = formulas::Sum<X87Form>(v.a, v.b, -v.c, v.d);
    if (Bits(soft_s) != Bits(hard_s)) {
      sum.Note(Hex(v.a) + " " + Hex(v.b) + " " + Hex(v.c) + " " + Hex(v.d));
    }
  }
  EXPECT_GT(quad_differs, constructed / 20) << "of " << constructed << " constructed cases";
}

TEST(ArithDifferential, ButterflySumsAndDifferences) {
  Random random(22);
  Mismatches sums{"x + t"}, differences{"x - t"};
  for (uint64_t n = 0; n < Count(); ++n) {
    const float x = AnyFloat(random);
    const float t = (n & 1) != 0 ? FloatNear(random, x, 30) : AnyFloat(random);
    if (Bits(formulas::Add<SoftForm>(x, t)) != Bits(formulas::Add<X87Form>(x, t))) {
      sums.Note(Hex(x) + " " + Hex(t));
    }
    if (Bits(formulas::Subtract<SoftForm>(x, t)) != Bits(formulas::Subtract<X87Form>(x, t))) {
      differences.Note(Hex(x) + " " + Hex(t));
    }
  }
}

// re and im of a Pythagorean triple: the root is exactly a halfway point between floats (the
// hypotenuse has 25 bits) or a float.
bool PythagoreanPair(Random& random, float& re, float& im) {
  const auto m = static_cast<uint64_t>(Between(random, 2, 5792));
  const auto k = static_cast<uint64_t>(Between(random, 1, static_cast<int>(m) - 1));
  if ((m + k) % 2 == 0) return false;
  const uint64_t a = m * m - k * k, b = 2 * m * k;
  if (BitLength(a) > 24 || BitLength(b >> std::countr_zero(b)) > 24) return false;
  const int scale = Between(random, -140, 100);
  bool ok = true;
  re = ExactFloat(a, scale, ok);
  im = ExactFloat(b, scale, ok);
  return ok;
}

TEST(ArithDifferential, Magnitudes) {
  Random random(23);
  Mismatches magnitudes{"sqrt(re^2 + im^2)"};
  for (uint64_t n = 0; n < Count(); ++n) {
    float re = 0, im = 0;
    switch (n % 3) {
      case 0:
        re = AnyFloat(random);
        im = AnyFloat(random);
        break;
      case 1:
        re = AnyFloat(random);
        im = FloatNear(random, re, 12);
        break;
      default:
        while (!PythagoreanPair(random, re, im)) {
        }
    }
    const float soft = formulas::Magnitude<SoftForm>(re, im);
    const float hard = formulas::Magnitude<X87Form>(re, im);
    if (Bits(soft) != Bits(hard)) {
      magnitudes.Note(Hex(re) + " " + Hex(im) + ": x87 " + Hex(hard) + ", soft " + Hex(soft));
    }
  }
}

// The square root near the halfway points: x = h^2 and a few units of the format either side,
// h halfway between two floats.
TEST(ArithDifferential, RootsBesideHalfwayPoints) {
  Random random(24);
  Mismatches roots{"sqrt near a halfway point"};
  for (uint64_t n = 0; n < Count(); ++n) {
    const uint64_t h = OddOfBits(random, 25);
    const Extended square = arith::soft::FromUnsigned(false, h * h);  // exact: 50 bits
    Extended x = square;
    x.sign_exponent = static_cast<uint16_t>(x.sign_exponent + Between(random, -300, 300) * 2);
    x.significand += static_cast<uint64_t>(Between(random, -3, 3));
    const long double hard = std::sqrt(LongDoubleOf(x));
    if (!SameBits(arith::soft::Sqrt(x), SoftOf(hard)) ||
        Bits(arith::soft::ToFloat(arith::soft::Sqrt(x))) != Bits(static_cast<float>(hard))) {
      roots.Note(Hex(LongDoubleOf(x)));
    }
  }
}

TEST(ArithDifferential, BarLevelsAndScale) {
  Random random(25);
  Mismatches levels{"round(m / scale * 255)"}, decay{"0.99 scale"};
  for (uint64_t n = 0; n < Count(); ++n) {
    float scale = AnyFloat(random);
    float magnitude = 0;
    switch (n % 3) {
      case 0:
        magnitude = AnyFloat(random);
        break;
      case 1: {
        // A magnitude at most the scale, as the panel has them.
        magnitude = scale * static_cast<float>(Below(random, 1 << 24)) / 16777216.0f;
        break;
      }
      default: {
        // Exactly a half-step: m = (2j + 1) t 2^e, scale = 510 t 2^e, and the floats beside m.
        const auto j = static_cast<uint64_t>(Between(random, 0, 254));
        const uint64_t t = OddOfBits(random, Between(random, 1, 15));
        const int e = Between(random, -140, 100);
        bool ok = true;
        magnitude = ExactFloat((2 * j + 1) * t, e, ok);
        scale = ExactFloat(510 * t, e, ok);
        if (!ok) continue;
        const int beside = Between(random, -1, 1);
        magnitude = std::bit_cast<float>(static_cast<uint32_t>(
            static_cast<int64_t>(std::bit_cast<uint32_t>(magnitude)) + beside));
      }
    }
    if (formulas::BarLevel<SoftForm>(magnitude, scale) !=
        formulas::BarLevel<X87Form>(magnitude, scale)) {
      levels.Note(Hex(magnitude) + " / " + Hex(scale));
    }
    if (Bits(formulas::Decayed<SoftForm>(scale)) != Bits(formulas::Decayed<X87Form>(scale))) {
      decay.Note(Hex(scale));
    }
  }
}

// The formulas of a few integers, over every input they can take (the falling bar over levels
// and heights -300..300, the rest over their whole 16-bit range).
TEST(ArithDifferential, SmallDomainsInFull) {
  Mismatches fallen{"falling bar"}, grey{"grey"}, rows{"scope row"}, samples{"sample value"},
      rates{"rate of a divisor"}, halves{"half the rate"};
  for (int old = -300; old <= 300; ++old) {
    for (int level = -300; level <= 300; ++level) {
      if (formulas::Fallen<SoftForm>(old, level) != formulas::Fallen<X87Form>(old, level)) {
        fallen.Note(std::to_string(old) + " " + std::to_string(level));
      }
    }
  }
  for (int v = -32768; v <= 65535; ++v) {
    if (formulas::Grey<SoftForm>(v) != formulas::Grey<X87Form>(v)) grey.Note(std::to_string(v));
    if (formulas::ScopeRow<SoftForm>(271, v) != formulas::ScopeRow<X87Form>(271, v)) {
      rows.Note(std::to_string(v));
    }
    if (v >= 1 && formulas::RateOfDivisor<SoftForm>(1193182, v) !=
                      formulas::RateOfDivisor<X87Form>(1193182, v)) {
      rates.Note(std::to_string(v));
    }
    const auto soft_half = arith::soft::ToInteger(
        arith::soft::Divide(arith::soft::FromInteger(v), arith::soft::FromInteger(2)), false);
    if (soft_half != std::llrint(static_cast<long double>(v) / 2.0L))
      halves.Note(std::to_string(v));
  }
  for (int length = 1; length <= 4096; ++length) {
    for (int s = 0; s < 256; ++s) {
      if (Bits(formulas::SampleValue<SoftForm>(s, length)) !=
          Bits(formulas::SampleValue<X87Form>(s, length))) {
        samples.Note(std::to_string(s) + " / " + std::to_string(length));
      }
    }
  }
}

TEST(ArithDifferential, BinFrequencies) {
  Random random(26);
  Mismatches frequencies{"bin frequency"};
  for (uint64_t n = 0; n < Count(); ++n) {
    const int64_t length = int64_t{1} << Between(random, 0, 12);
    const int64_t bin = Between(random, 0, 4096);
    const int64_t rate = Between(random, 0, 65535);
    if (formulas::BinFrequency<SoftForm>(bin, rate, length) !=
        formulas::BinFrequency<X87Form>(bin, rate, length)) {
      frequencies.Note(std::to_string(bin) + " " + std::to_string(rate) + " " +
                       std::to_string(length));
    }
  }
}

}  // namespace
