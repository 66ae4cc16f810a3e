// Prints corpus.h: cases of the formulas' shapes with the x87's results: products whose x87
// result differs from the same formula evaluated in binary128 (__float128) or in double, and
// the exact halves of the panel's formulas, found among the differential test's constructed
// operands. Regenerate (x86 only) when a formula's
// shape changes:
//   build/bin/arith_corpus_table > tests/arith/corpus.h && clang-format -i tests/arith/corpus.h
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "formulas.h"
#include "operands.h"

namespace {

using namespace operands;
__extension__ typedef __float128 Quad;

template <class T>
int64_t RoundEven(T x) {
  const auto t = static_cast<int64_t>(x);  // toward zero; the values here are small
  const T rest = x - static_cast<T>(t);
  if (rest > T(0.5) || (rest == T(0.5) && (t & 1) != 0)) return t + 1;
  if (rest < T(-0.5) || (rest == T(-0.5) && (t & 1) != 0)) return t - 1;
  return t;
}

template <class T>
float DifferenceIn(float c, float re, float s, float im) {
  return static_cast<float>(static_cast<T>(c) * static_cast<T>(re) -
                            static_cast<T>(s) * static_cast<T>(im));
}
template <class T>
float SumIn(float s, float re, float c, float im) {
  return static_cast<float>(static_cast<T>(s) * static_cast<T>(re) +
                            static_cast<T>(c) * static_cast<T>(im));
}
template <class T>
int64_t BarLevelIn(float m, float scale) {
  return RoundEven((static_cast<T>(m) / static_cast<T>(scale)) * T(255));
}

const char* Hex(float f) {
  static char text[8][64];
  static int next = 0;
  next = (next + 1) % 8;
  if (std::isinf(f)) {
    std::snprintf(text[next], sizeof text[next], "%s", f > 0 ? "Infinity" : "-Infinity");
  } else {
    std::snprintf(text[next], sizeof text[next], "%af", static_cast<double>(f));
  }
  return text[next];
}

constexpr int PerShape = 12;

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::puts(
      "// Discriminating cases of the formulas' shapes, with the x87's results: products that\n"
      "// binary128 (__float128) or double evaluation rounds the other way, and the exact halves\n"
      "// of the panel's level, fall and decay, which go to even. Made by corpus_table.cpp from\n"
      "// the differential test's constructed operands; regenerate (x86) only when a formula's\n"
      "// shape changes:\n"
      "//   build/bin/arith_corpus_table > tests/arith/corpus.h\n"
      "//   clang-format -i tests/arith/corpus.h\n"
      "#pragma once\n\n#include <cstdint>\n#include <limits>\n\nnamespace corpus {\n\n"
      "inline constexpr float Infinity = std::numeric_limits<float>::infinity();\n");
  Random random(1919);
  // c re - s im and s re + c im: 12 cases that binary128 gets wrong, 12 that double does.
  std::puts(
      "struct Products {\n  float a, b, c, d;\n  float difference;  // Single(a b - c d)\n"
      "  float sum;         // Single(a b + c d)\n};\ninline constexpr Products "
      "ProductCases[] = {");
  int quad = 0, dbl = 0;
  while (quad < PerShape || dbl < PerShape) {
    ProductPair pair;
    if (!HalfwayPair(random, pair)) continue;
    const float a = pair.p.a, b = pair.p.b, c = pair.q.a, d = pair.q.b;
    const float x87 = formulas::Difference<X87Form>(a, b, c, d);
    const bool quad_wrong =
        std::bit_cast<uint32_t>(DifferenceIn<Quad>(a, b, c, d)) != std::bit_cast<uint32_t>(x87);
    const bool double_wrong =
        std::bit_cast<uint32_t>(DifferenceIn<double>(a, b, c, d)) != std::bit_cast<uint32_t>(x87);
    if ((quad_wrong && quad < PerShape) || (double_wrong && dbl < PerShape)) {
      quad += quad_wrong;
      dbl += double_wrong;
      std::printf("  {%s, %s, %s, %s, %s, %s},\n", Hex(a), Hex(b), Hex(c), Hex(d), Hex(x87),
                  Hex(formulas::Sum<X87Form>(a, b, c, d)));
    }
  }
  std::puts("};\n");
  // The bar's level at a half-step: m / scale * 255 = j + 1/2 exactly. No float inputs bring it
  // nearer a half than 2^-33 of it without reaching it (510 m and (2j + 1) scale are whole
  // numbers of 33 bits), and an exact half comes out exact in every format: these cases tell a
  // rounding of halves that is not to even, not a format.
  std::puts(
      "struct Level {\n  float magnitude, scale;\n  int64_t level;\n};\n"
      "inline constexpr Level LevelCases[] = {");
  for (int found = 0; found < PerShape;) {
    const auto j = static_cast<uint64_t>(Between(random, 0, 254));
    const uint64_t t = OddOfBits(random, Between(random, 1, 15));
    const int e = Between(random, -140, 100);
    bool ok = true;
    const float m = ExactFloat((2 * j + 1) * t, e, ok);
    const float scale = ExactFloat(510 * t, e, ok);
    if (!ok) continue;
    ++found;
    std::printf("  {%s, %s, %" PRId64 "},\n", Hex(m), Hex(scale),
                formulas::BarLevel<X87Form>(m, scale));
  }
  std::puts("};\n");
  // The falling bar at its halves: old - 0.05 (old - level) - 0.45 is a half exactly when
  // old - level is 1 more than a multiple of 20, and every other value lies 0.05 or more from
  // a half; the halves come out exact in every format. A spread of them over the panel's
  // heights.
  std::puts(
      "struct Fall {\n  int16_t old, level, height;\n};\n"
      "inline constexpr Fall FallCases[] = {");
  for (int old = 1; old <= 255; old += 17) {
    for (int d = 1; d <= old; d += 20 * (1 + old % 3)) {
      std::printf("  {%d, %d, %" PRId64 "},\n", old, old - d,
                  formulas::Fallen<X87Form>(old, old - d));
    }
  }
  std::puts("};\n");
  // The scale's decay at a tie: 0.99 n = k + 1/2 exactly for n = 50 (mod 100), a float's
  // halfway point once 0.99 n >= 2^23. The x87's 0.99 (like double's and binary128's) errs by
  // so little that the product rounds onto the tie, which then goes to even.
  std::puts("struct Decay {\n  float scale, decayed;\n};\ninline constexpr Decay DecayCases[] = {");
  for (int found = 0; found < PerShape;) {
    const uint64_t n = 8473350 + 100 * static_cast<uint64_t>(Between(random, 0, 83037));
    bool ok = true;
    const float scale = ExactFloat(n, Between(random, -140, 100), ok);
    if (!ok) continue;
    ++found;
    std::printf("  {%s, %s},\n", Hex(scale), Hex(formulas::Decayed<X87Form>(scale)));
  }
  std::puts("};\n\n}  // namespace corpus");
}
