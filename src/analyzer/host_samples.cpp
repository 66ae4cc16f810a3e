#include "analyzer/host_samples.h"

#include "pc/bios/host_record.h"

using namespace host_record;

namespace {

// Reads the position word and the ring as they are now and copies the ring from the slot that
// the position names (masked to the ring size) onwards.
void CopyRing(SampleWindowArray& SampleWindow, size_t pos_offset, size_t ring_offset,
              size_t ring_size) {
  uint8_t pos_bytes[2];
  pc::ReadHostRecord(pos_offset, pos_bytes, 2);
  const auto p = static_cast<uint16_t>(pos_bytes[0] | (pos_bytes[1] << 8));
  uint8_t ring[SpectrumRingSize];
  pc::ReadHostRecord(ring_offset, ring, ring_size);
  const auto mask = static_cast<uint16_t>(ring_size - 1);
  for (size_t k = 0; k < ring_size; ++k) {
    SampleWindow[k] = ring[static_cast<uint16_t>(p + k) & mask];
  }
}

}  // namespace

void CopyScopeSamples(SampleWindowArray& SampleWindow) {
  CopyRing(SampleWindow, ScopePosOffset, ScopeRingOffset, ScopeRingSize);
}

void CopySpectrumSamples(SampleWindowArray& SampleWindow) {
  CopyRing(SampleWindow, SpectrumPosOffset, SpectrumRingOffset, SpectrumRingSize);
}
