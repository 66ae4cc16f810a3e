#include "analyzer/host_samples.h"

#include <cstring>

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
  // Sample k is ring[(p + k) AND mask]: the slots from p's to the end, then those before it.
  const size_t first = p & (ring_size - 1);
  std::memcpy(SampleWindow.data(), ring + first, ring_size - first);
  std::memcpy(SampleWindow.data() + (ring_size - first), ring, first);
}

}  // namespace

void CopyScopeSamples(SampleWindowArray& SampleWindow) {
  CopyRing(SampleWindow, ScopePosOffset, ScopeRingOffset, ScopeRingSize);
}

void CopySpectrumSamples(SampleWindowArray& SampleWindow) {
  CopyRing(SampleWindow, SpectrumPosOffset, SpectrumRingOffset, SpectrumRingSize);
}
