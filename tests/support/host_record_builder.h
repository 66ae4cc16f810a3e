// Host records laid out by hand: the one builder of the record's bytes that the tests use, apart
// from the host's own writer, with the windows that the analyzer's copies make of a record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace testing_support::host_record_builder {

// Byte offsets and sizes of the host's record, as the host lays it out.
inline constexpr size_t RecordBytes = 1541;
inline constexpr size_t ScopePosAt = 0;
inline constexpr size_t ScopeRingAt = 2;
inline constexpr size_t HostByteAt = 514;
inline constexpr size_t SpectrumPosAt = 515;
inline constexpr size_t SpectrumRingAt = 517;
inline constexpr int ScopeSlots = 512;
inline constexpr int SpectrumSlots = 1024;

struct RecordContent {
  uint16_t scope_pos = 0;
  std::function<uint8_t(int)> scope = [](int) { return uint8_t{128}; };
  uint8_t host_byte = 0;
  uint16_t spectrum_pos = 0;
  std::function<uint8_t(int)> spectrum = [](int) { return uint8_t{128}; };
};

inline std::vector<unsigned char> RecordOf(const RecordContent& c) {
  std::vector<unsigned char> bytes(RecordBytes, 0);
  bytes[ScopePosAt] = static_cast<unsigned char>(c.scope_pos & 0xFF);
  bytes[ScopePosAt + 1] = static_cast<unsigned char>(c.scope_pos >> 8);
  for (int s = 0; s < ScopeSlots; ++s) bytes[ScopeRingAt + static_cast<size_t>(s)] = c.scope(s);
  bytes[HostByteAt] = c.host_byte;
  bytes[SpectrumPosAt] = static_cast<unsigned char>(c.spectrum_pos & 0xFF);
  bytes[SpectrumPosAt + 1] = static_cast<unsigned char>(c.spectrum_pos >> 8);
  for (int s = 0; s < SpectrumSlots; ++s) {
    bytes[SpectrumRingAt + static_cast<size_t>(s)] = c.spectrum(s);
  }
  return bytes;
}

// The windows that the analyzer's copies make of a record: each ring from the slot its position
// names, wrapping; the scope's 512 samples fill the first half of its window.
inline std::array<uint8_t, 1024> ScopeWindowOf(const RecordContent& c) {
  std::array<uint8_t, 1024> w{};
  for (int k = 0; k < ScopeSlots; ++k) w[static_cast<size_t>(k)] = c.scope((c.scope_pos + k) & 511);
  return w;
}
inline std::array<uint8_t, 1024> SpectrumWindowOf(const RecordContent& c) {
  std::array<uint8_t, 1024> w{};
  for (int k = 0; k < SpectrumSlots; ++k)
    w[static_cast<size_t>(k)] = c.spectrum((c.spectrum_pos + k) & 1023);
  return w;
}

}  // namespace testing_support::host_record_builder
