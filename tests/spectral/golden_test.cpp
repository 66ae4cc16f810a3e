// The transform's golden vectors (transform_golden.h): at every length, the reference transform
// and the engine must each give the committed bits for every golden input. The reference is
// what a faster engine is compared with; these vectors keep the reference itself from moving.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "golden_inputs.h"
#include "spectral_test_util.h"
#include "transform_golden.h"
#include "transform_reference.h"

namespace {

using spectral_test::AllSizes;
using spectral_test::Transform;
using spectral_test::WithEngine;

std::string Hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
  return text;
}

// The committed values of that length and input, re then im, or nullptr past the lengths that
// are written out in full.
const uint32_t* CommittedBits(int n, golden::Input input) {
  if (n == 32) return golden::Bits32[input];
  if (n == 64) return golden::Bits64[input];
  return nullptr;
}

// "" when re[0..n-1] and im[0..n-1] are the committed bits, else where they are not.
std::string GoldenProblem(int n, golden::Input input, const float* re, const float* im) {
  if (const uint32_t* bits = CommittedBits(n, input)) {
    for (int p = 0; p < 2 * n; ++p) {
      const uint32_t got = golden::BitsOf(p < n ? re[p] : im[p - n]);
      if (got != bits[p]) {
        return std::string(p < n ? "FftRe[" : "FftIm[") + std::to_string(p % n) + "] is " +
               Hex(got, 8) + ", committed " + Hex(bits[p], 8);
      }
    }
  }
  for (const golden::DigestRow& row : golden::Digests) {
    if (row.size != n || row.input != input) continue;
    const uint64_t got = golden::Digest(re, im, n);
    if (got == row.digest) return "";
    return "digest " + Hex(got, 16) + ", committed " + Hex(row.digest, 16);
  }
  return "no committed digest";
}

TEST(SpectralGolden, ReferenceGivesTheCommittedBits) {
  for (int n : AllSizes) {
    for (golden::Input input : golden::Inputs) {
      SCOPED_TRACE(testing::Message() << "FftSize " << n << ", " << golden::InputNames[input]);
      const std::vector<uint8_t> block = golden::Block(input, n);
      const transform_reference::Values rules = transform_reference::TransformOf(block.data(), n);
      EXPECT_EQ(GoldenProblem(n, input, rules.re.data(), rules.im.data()), "");
    }
  }
}

TEST(SpectralGolden, EngineGivesTheCommittedBits) {
  for (int16_t n : AllSizes) {
    WithEngine(n, [&](auto& engine) {
      for (golden::Input input : golden::Inputs) {
        SCOPED_TRACE(testing::Message() << "FftSize " << n << ", " << golden::InputNames[input]);
        Transform(engine, golden::Block(input, n));
        EXPECT_EQ(GoldenProblem(n, input, engine.FftRe, engine.FftIm), "");
      }
    });
  }
}

}  // namespace
