// The inputs of the transform's golden vectors, and the digest of an output.
//
// Each input is a block of n samples made from a 32-bit linear congruential sequence, with no
// library random numbers (whose sequences may change between library versions):
//   x(0) = 1000 n + input,  x(i + 1) = 1664525 x(i) + 1013904223 mod 2^32,
// and sample i is made from x(i + 1) as the input's kind says. All four are noise-like, so that
// every twiddle of every stage meets values that its last bit changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace golden {

enum Input : int {
  ByteNoise,       // the top byte of x: every value 0..255
  FullScaleNoise,  // the top bit of x: 0 or 255
  QuietNoise,      // 124 + the top three bits of x: 124..131, a few steps about the zero line
  SparsePulses,    // 128, except where the top byte of x is below 16: there bits 16..23 of x
};
inline constexpr Input Inputs[] = {ByteNoise, FullScaleNoise, QuietNoise, SparsePulses};
inline constexpr const char* InputNames[] = {"ByteNoise", "FullScaleNoise", "QuietNoise",
                                             "SparsePulses"};

inline std::vector<uint8_t> Block(Input input, int n) {
  std::vector<uint8_t> block(static_cast<size_t>(n));
  uint32_t x = static_cast<uint32_t>(1000 * n + input);
  for (uint8_t& sample : block) {
    x = 1664525u * x + 1013904223u;
    switch (input) {
      case ByteNoise:
        sample = static_cast<uint8_t>(x >> 24);
        break;
      case FullScaleNoise:
        sample = (x >> 31) != 0 ? 255 : 0;
        break;
      case QuietNoise:
        sample = static_cast<uint8_t>(124 + (x >> 29));
        break;
      case SparsePulses:
        sample = (x >> 24) < 16 ? static_cast<uint8_t>(x >> 16) : 128;
        break;
    }
  }
  return block;
}

// The bit pattern of a float.
inline uint32_t BitsOf(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// FNV-1a (64-bit) of re[0..n-1] and then im[0..n-1], each value's bit pattern taken as four
// bytes, the lowest first.
inline uint64_t Digest(const float* re, const float* im, int n) {
  uint64_t hash = 14695981039346656037u;
  const auto add = [&hash](float value) {
    const uint32_t bits = BitsOf(value);
    for (int shift = 0; shift < 32; shift += 8) {
      hash ^= (bits >> shift) & 0xFFu;
      hash *= 1099511628211u;
    }
  };
  for (int i = 0; i < n; ++i) add(re[i]);
  for (int i = 0; i < n; ++i) add(im[i]);
  return hash;
}

}  // namespace golden
