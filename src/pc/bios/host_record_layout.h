// The host's record: the memory behind the far pointer at 0000:04F0, shared by the host that
// writes it and the analyzer that reads it (as launch_token.h holds the text they share).
//
// Byte-packed, little-endian:
//   0     ScopePos     16-bit; its low 9 bits name the scope ring's slot written next
//   2     ScopeRing    512 unsigned 8-bit samples
//   514   one byte of the host's, read by nobody
//   515   SpectrumPos  16-bit; its low 10 bits name the spectrum ring's slot written next
//   517   SpectrumRing 1024 unsigned 8-bit samples
//
// The host writes a sample into Ring[Pos AND mask] and then adds 1 to Pos (wrapping), so the
// slot a position names holds the oldest sample. It writes the rings before the position words
// that announce them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host_record {

inline constexpr size_t ScopePosOffset = 0;
inline constexpr size_t ScopeRingOffset = 2;
inline constexpr size_t ScopeRingSize = 512;
inline constexpr uint16_t ScopeMask = ScopeRingSize - 1;
inline constexpr size_t SpareByteOffset = 514;
inline constexpr size_t SpectrumPosOffset = 515;
inline constexpr size_t SpectrumRingOffset = 517;
inline constexpr size_t SpectrumRingSize = 1024;
inline constexpr uint16_t SpectrumMask = SpectrumRingSize - 1;
inline constexpr size_t RecordSize = SpectrumRingOffset + SpectrumRingSize;  // 1541
inline constexpr size_t PosWordSize = 2;
// The host fills both rings at this rate, in samples a second; every frequency label and
// readout of the analyzer rests on it.
inline constexpr uint16_t SampleRateHz = 5550;

static_assert(ScopeRingOffset + ScopeRingSize == SpareByteOffset);
static_assert(SpareByteOffset + 1 == SpectrumPosOffset);
static_assert(RecordSize == 1541);

}  // namespace host_record
