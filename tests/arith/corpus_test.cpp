// The committed corpus of discriminating cases (corpus.h), in the form the programs are built
// with and in the software form, on every machine: products that a binary128 or double
// evaluation rounds the other way, and exact halves that must go to even. Also the module's
// edges: decimal constants, pi, the float's denormals and overflow, the integer conversions.
#include "corpus.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "formulas.h"

namespace {

uint32_t Bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

template <class F>
void CheckCorpus() {
  for (const auto& c : corpus::ProductCases) {
    SCOPED_TRACE(testing::Message()
                 << std::hexfloat << c.a << " " << c.b << " " << c.c << " " << c.d);
    EXPECT_EQ(Bits(formulas::Difference<F>(c.a, c.b, c.c, c.d)), Bits(c.difference));
    EXPECT_EQ(Bits(formulas::Sum<F>(c.a, c.b, c.c, c.d)), Bits(c.sum));
  }
  for (const auto& c : corpus::LevelCases) {
    EXPECT_EQ(formulas::BarLevel<F>(c.magnitude, c.scale), c.level)
        << std::hexfloat << c.magnitude << " / " << c.scale;
  }
  for (const auto& c : corpus::FallCases) {
    EXPECT_EQ(formulas::Fallen<F>(c.old, c.level), c.height) << c.old << " falling to " << c.level;
  }
  for (const auto& c : corpus::DecayCases) {
    EXPECT_EQ(Bits(formulas::Decayed<F>(c.scale)), Bits(c.decayed)) << std::hexfloat << c.scale;
  }
}

TEST(ArithCorpus, BuiltForm) {
  CheckCorpus<BuiltForm>();
}

TEST(ArithCorpus, SoftForm) {
  CheckCorpus<SoftForm>();
}

template <class F>
void CheckEdges() {
  // Floats: the largest one's halfway point to 2^128 goes up (its significand is odd) and
  // overflows; the halfway point between 0 and the smallest denormal goes to 0, a hair above
  // it to the denormal; a denormal result keeps its own bits.
  const auto largest_halfway = F::Ext(0x1.fffffep127f) + F::Ext(0x1p103f);
  EXPECT_EQ(F::Single(largest_halfway), INFINITY);
  EXPECT_EQ(F::Single(F::Ext(0x1.fffffep127f) + F::Ext(0x1.fffffep102f)), 0x1.fffffep127f);
  EXPECT_EQ(Bits(F::Single(F::Ext(0x1p-149f) / F::Int(2))), 0u);
  EXPECT_EQ(Bits(F::Single(F::Ext(0x1p-149f) * F::Decimal("0.5000001"))), 1u);
  EXPECT_EQ(Bits(F::Single(F::Ext(0x1p-149f) * F::Int(3) / F::Int(2))), 2u);  // 1.5: to even
  EXPECT_EQ(Bits(F::Single(F::Ext(0x1p-126f) - F::Ext(0x1p-149f))), 0x7FFFFFu);
  EXPECT_EQ(Bits(F::Single(-F::Ext(0.0f))), 0x80000000u);
  // Integers: halves to even both ways, truncation toward zero, the indefinite outside int64_t.
  const struct {
    const char* text;
    int64_t nearest, toward_zero;
  } integers[] = {{"0.5", 0, 0},      {"1.5", 2, 1},       {"2.5", 2, 2},
                  {"-0.5", 0, 0},     {"-1.5", -2, -1},    {"-2.5", -2, -2},
                  {"0.500001", 1, 0}, {"254.5", 254, 254}, {"255.5", 256, 255}};
  for (const auto& i : integers) {
    EXPECT_EQ(F::Round(F::Decimal(i.text)), i.nearest) << i.text;
    EXPECT_EQ(F::Truncate(F::Decimal(i.text)), i.toward_zero) << i.text;
  }
  const auto two_to_63 = F::Int(INT64_MAX) + F::Int(1);
  EXPECT_EQ(F::Round(two_to_63), INT64_MIN);
  EXPECT_EQ(F::Round(-two_to_63), INT64_MIN);
  EXPECT_EQ(F::Round(F::Int(INT64_MAX)), INT64_MAX);  // 63 bits: exact in the format
  EXPECT_EQ(F::Round(F::Int(1) / F::Int(0)), INT64_MIN);
  EXPECT_EQ(F::Round(F::Int(0) / F::Int(0)), INT64_MIN);
  EXPECT_EQ(Bits(F::Single(F::Decimal("0.99"))), Bits(0.99f));
}

TEST(ArithCorpus, EdgesOfTheBuiltForm) {
  CheckEdges<BuiltForm>();
}

TEST(ArithCorpus, EdgesOfTheSoftForm) {
  CheckEdges<SoftForm>();
}

// Pi, and the square roots of exact squares and of the halfway points' squares.
TEST(ArithCorpus, PiAndRoots) {
  EXPECT_EQ(Bits(arith::Single(arith::Pi())), Bits(3.14159265f));
  const arith::soft::Extended pi = arith::soft::Pi();
  EXPECT_EQ(pi.significand, 0xC90FDAA22168C235u);
  EXPECT_EQ(pi.sign_exponent, 0x4000);
  // (2^24 + 1)^2: its root is halfway between 2^24 and 2^24 + 2, and goes to 2^24 (even).
  const auto square = BuiltForm::Int(int64_t{16777217} * 16777217);
  EXPECT_EQ(BuiltForm::Single(BuiltForm::Sqrt(square)), 16777216.0f);
  const auto next = BuiltForm::Int(int64_t{16777219} * 16777219);
  EXPECT_EQ(BuiltForm::Single(BuiltForm::Sqrt(next)), 16777220.0f);
  EXPECT_EQ(BuiltForm::Single(BuiltForm::Sqrt(BuiltForm::Int(-1))) !=
                BuiltForm::Single(BuiltForm::Sqrt(BuiltForm::Int(-1))),
            true);  // NaN
}

}  // namespace
