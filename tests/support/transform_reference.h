// The reference transform: the spectral engine's input scaling and FFT written out step by
// step from their rules, apart from the engine's code, so that an engine (today's, or a faster
// one) can be compared with it bit for bit.
//
// The rules it follows: every stored value is a float; each formula is evaluated in the x87's
// extended format (64-bit significand, through arith/arith.h) and rounded to float once, where
// its result is stored; the
// transform is the in-place radix-2 one, from span n / 2 down to 1, whose group starting at lo
// turns by the twiddle W^r, r = lo / span with the stage count's bits reversed, W^r computed
// per group as cos and -sin of r times the single-precision step 2 pi / n. The output stays in
// bit-reversed order: bin k lies at position ReversedBits(k, log2 n).
//
// The library is built with the engine's arithmetic flags (no contraction into fused
// multiply-adds, no fast-math), so that what it gives does not depend on who includes this.
// Its own golden vectors (tests/spectral/transform_golden.h) pin it, so that it cannot drift
// together with an engine.
#pragma once

#include <cstdint>
#include <vector>

namespace transform_reference {

// index with its `bits` low bits in reverse order.
int ReversedBits(int index, int bits);

// The real and imaginary parts of positions 0..n-1.
struct Values {
  std::vector<float> re;
  std::vector<float> im;
};

// The input scaling: re[i] = (block[i] - 128) / 128 / n rounded once, im[i] = 0, for the first
// n samples of the block; n a power of two.
Values LoadInput(const uint8_t* block, int n);

// The transform in place, n = re.size() = im.size() a power of two.
void RunTransform(Values& values);

// Both: what the engine's LoadFftInput and RunFft leave in FftRe and FftIm at length n.
Values TransformOf(const uint8_t* block, int n);

}  // namespace transform_reference
