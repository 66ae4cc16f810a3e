#include "analyzer/host_samples.h"

#include <cstring>

#include "pc/bios/host_record.h"

using namespace host_record;

namespace {

// The ring `ring` of `ring_size` bytes from the slot that the position word `pos_bytes` names
// (masked to the ring size) onwards: sample k is ring[(p + k) AND mask], the slots from p's to
// the end, then those before it.
void Unwrap(const uint8_t* pos_bytes, const uint8_t* ring, size_t ring_size, uint8_t* out) {
  const auto p = static_cast<uint16_t>(pos_bytes[0] | (pos_bytes[1] << 8));
  const size_t first = p & (ring_size - 1);
  std::memcpy(out, ring + first, ring_size - first);
  std::memcpy(out + (ring_size - first), ring, first);
}

// Reads the position word and the ring as they are now, in one read (the word first, as the ring
// follows it), and unwraps the ring.
void CopyRing(SampleWindowArray& SampleWindow, size_t pos_offset, size_t ring_offset,
              size_t ring_size) {
  static_assert(ScopeRingOffset == ScopePosOffset + PosWordSize &&
                SpectrumRingOffset == SpectrumPosOffset + PosWordSize);
  uint8_t record[PosWordSize + SpectrumRingSize];
  pc::ReadHostRecord(pos_offset, record, PosWordSize + ring_size);
  Unwrap(record, record + (ring_offset - pos_offset), ring_size, SampleWindow.data());
}

}  // namespace

void CopyScopeSamples(SampleWindowArray& SampleWindow) {
  CopyRing(SampleWindow, ScopePosOffset, ScopeRingOffset, ScopeRingSize);
}

void CopySpectrumSamples(SampleWindowArray& SampleWindow) {
  CopyRing(SampleWindow, SpectrumPosOffset, SpectrumRingOffset, SpectrumRingSize);
}

void CopySpectrumSamplesOf(const uint8_t* record, uint8_t* block) {
  Unwrap(record + SpectrumPosOffset, record + SpectrumRingOffset, SpectrumRingSize, block);
}
