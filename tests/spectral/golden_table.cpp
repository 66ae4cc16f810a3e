// Prints transform_golden.h: the bits that the engine gives for the golden inputs at every
// length, after checking that the reference transform gives the same bits. Run it only when the
// transform's rules themselves change, and say why in the commit:
//   build/bin/transform_golden_table > tests/spectral/transform_golden.h
//   clang-format -i tests/spectral/transform_golden.h
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "golden_inputs.h"
#include "spectral/engine.h"
#include "transform_reference.h"

namespace {

// Ascending order matters: the last loop of main stops at the first length above LongestWrittenOut
// and counts on the shorter ones coming first in outputs.
constexpr int Sizes[] = {32, 64, 128, 256, 512, 1024, 4096};
// golden_test.cpp looks the written-out arrays up by name, Bits32 and Bits64, so a higher limit
// needs a new branch in its CommittedBits.
constexpr int LongestWrittenOut = 64;  // every value written out up to this length

struct Output {
  std::vector<float> re, im;
};

// For an analyzer the caller must have set FftSize, because SetAnalysisParameters derives the
// other parameters from it and the next two steps depend on them.
template <class Engine>
Output EngineOutput(Engine& engine, const std::vector<uint8_t>& block) {
  engine.SetAnalysisParameters();
  engine.LoadFftInput(block.data());
  engine.RunFft();
  // Read only after SetAnalysisParameters, since the meter's form gets its length there; a fresh
  // engine still holds 0.
  const auto n = static_cast<size_t>(engine.FftSize);
  // Copies positions 0..n-1 alone; the arrays are one element longer than the longest length.
  return {std::vector<float>(engine.FftRe, engine.FftRe + n),
          std::vector<float>(engine.FftIm, engine.FftIm + n)};
}

Output EngineOutput(int n, const std::vector<uint8_t>& block) {
  if (n == MeterForm::LongestFft) {
    auto engine = std::make_unique<MeterEngine>();
    return EngineOutput(*engine, block);
  }
  auto engine = std::make_unique<AnalyzerEngine>();
  engine->FftSize = static_cast<int16_t>(n);
  return EngineOutput(*engine, block);
}

// Whether the reference gives the same bits; says where not.
bool SameAsReference(int n, golden::Input input, const Output& engine) {
  const std::vector<uint8_t> block = golden::Block(input, n);
  const transform_reference::Values rules = transform_reference::TransformOf(block.data(), n);
  for (size_t p = 0; p < static_cast<size_t>(n); ++p) {
    // Comparing bits rather than floats tells -0.0f from 0.0f, which == would call equal.
    if (golden::BitsOf(engine.re[p]) != golden::BitsOf(rules.re[p]) ||
        golden::BitsOf(engine.im[p]) != golden::BitsOf(rules.im[p])) {
      // Goes to stderr because stdout is the generated header.
      std::fprintf(stderr,
                   "transform_golden_table: the engine and the reference differ at length %d, "
                   "input %s, position %zu; no table written\n",
                   n, golden::InputNames[input], p);
      return false;
    }
  }
  return true;
}

// Eight hex digits a value, so 1.0f prints as 0x3F800000u; the trailing comma is valid in an
// initializer.
void PrintBits(const std::vector<float>& values) {
  for (float value : values) std::printf("0x%08" PRIX32 "u, ", golden::BitsOf(value));
}

}  // namespace

int main() {
  // Everything is computed and checked before the first printf, so a mismatch prints no partial
  // table.
  std::vector<Output> outputs;
  for (int n : Sizes) {
    for (golden::Input input : golden::Inputs) {
      outputs.push_back(EngineOutput(n, golden::Block(input, n)));
      if (!SameAsReference(n, input, outputs.back())) return 1;
    }
  }
  std::printf(
      "// The transform's golden vectors: for each length and each input of golden_inputs.h, what\n"
      "// FftRe and FftIm hold after LoadFftInput and RunFft, as bits. Both the reference\n"
      "// transform (tests/support/transform_reference.h) and the engine must give them, so that\n"
      "// neither can drift, not even together.\n"
      "//\n"
      "// Made by golden_table.cpp from the engine, which gave the reference's bits for every one "
      "of\n"
      "// them; regenerate only when the transform's rules change:\n"
      "//   build/bin/transform_golden_table > tests/spectral/transform_golden.h\n"
      "//   clang-format -i tests/spectral/transform_golden.h\n"
      "#pragma once\n\n#include <cstdint>\n\n#include \"golden_inputs.h\"\n\n"
      "namespace golden {\n\n");
  std::printf(
      "// Digest(FftRe, FftIm, n) of every length and input.\n"
      "struct DigestRow {\n  int size;\n  Input input;\n  uint64_t digest;\n};\n"
      "inline constexpr DigestRow Digests[] = {\n");
  // Walks outputs in the order they were pushed, four inputs to a length: length 64 with
  // QuietNoise is 1 * 4 + 2 = 6. Both loops must keep that nesting.
  size_t at = 0;
  for (int n : Sizes) {
    for (golden::Input input : golden::Inputs) {
      const Output& o = outputs[at++];
      std::printf("{%d, %s, 0x%016" PRIX64 "u},\n", n, golden::InputNames[input],
                  golden::Digest(o.re.data(), o.im.data(), n));
    }
  }
  std::printf("};\n\n");
  at = 0;
  for (int n : Sizes) {
    if (n > LongestWrittenOut) break;
    std::printf(
        "// Every value at length %d, input by input: the bits of FftRe[0..%d], then of "
        "FftIm[0..%d].\n"
        "inline constexpr uint32_t Bits%d[][2 * %d] = {\n",
        n, n - 1, n - 1, n, n);
    // Rows follow Inputs, which is in enumerator order, so the test can index BitsN by the input
    // itself.
    for (golden::Input input : golden::Inputs) {
      const Output& o = outputs[at++];
      // The newline ends the generated comment; without it the row's values would be commented
      // out.
      std::printf("{// %s\n", golden::InputNames[input]);
      // Re before im, as GoldenProblem reads a row: at length 32, entries 0..31 are FftRe and
      // 32..63 FftIm.
      PrintBits(o.re);
      PrintBits(o.im);
      std::printf("},\n");
    }
    std::printf("};\n\n");
  }
  std::printf("}  // namespace golden\n");
  return 0;
}
