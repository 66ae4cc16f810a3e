// A digest of bytes for tests that pin outputs bit for bit: FNV-1a, 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testing_support {

constexpr uint64_t DigestStart = 0xCBF29CE484222325ULL;

// The digest of `count` bytes from `bytes`, going on from `h` (a digest so far, or DigestStart).
inline uint64_t Digest(const uint8_t* bytes, size_t count, uint64_t h = DigestStart) {
  for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 0x100000001B3ULL;
  return h;
}

}  // namespace testing_support
