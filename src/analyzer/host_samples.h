// The analyzer's copies of the host's two sample rings into SampleWindow.
//
// The host's record, byte-packed and little-endian: ScopePos (2 bytes, low 9 bits used) at 0,
// ScopeRing (512 samples) at 2, one byte of the host's at 514, SpectrumPos (2 bytes, low 10
// bits used) at 515 and SpectrumRing (1024 samples) at 517. Each copy reads its position word
// once and takes the ring from that slot on, wrapping, so the window is oldest sample first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr size_t ScopePosOffset = 0;
inline constexpr size_t ScopeRingOffset = 2;
inline constexpr size_t ScopeRingSize = 512;
inline constexpr size_t SpectrumPosOffset = 515;
inline constexpr size_t SpectrumRingOffset = 517;
inline constexpr size_t SpectrumRingSize = 1024;

using SampleWindowArray = std::array<uint8_t, 1024>;

// SampleWindow[0..511] from ScopeRing; indices 512..1023 are left as they are.
void CopyScopeSamples(SampleWindowArray& SampleWindow);
// SampleWindow[0..1023] from SpectrumRing.
void CopySpectrumSamples(SampleWindowArray& SampleWindow);
