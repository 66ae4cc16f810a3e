// The analyzer's copies of the host's two sample rings into SampleWindow.
//
// The record's layout is in pc/bios/host_record_layout.h. Each copy reads its position word
// once and takes the ring from that slot on, wrapping, so the window is oldest sample first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/bios/host_record_layout.h"

using SampleWindowArray = std::array<uint8_t, 1024>;

// SampleWindow[0..511] from ScopeRing; indices 512..1023 are left as they are.
void CopyScopeSamples(SampleWindowArray& SampleWindow);
// SampleWindow[0..1023] from SpectrumRing.
void CopySpectrumSamples(SampleWindowArray& SampleWindow);

// The same spectrum copy from a record's bytes held elsewhere (`record` is the whole record, as
// the host writes it), into `block`'s 1024 bytes.
void CopySpectrumSamplesOf(const uint8_t* record, uint8_t* block);
