// The oscilloscope panel: a triggered trace of 193 samples over the interior (64, 328)-(256,
// 456), one vertical stroke per column, each column's old stroke erased just before the new one.
#pragma once

#include <array>
#include <cstdint>

struct ScopePanel {
  // The y at which each column (x = 64 + c) ended its stroke on the previous call.
  std::array<int16_t, 517> ScopeLastY{};
};

// y of sample s: round(456 - 0.5 s), halves to even.
int16_t ScopeY(uint8_t sample);

// Finds the trigger in SampleWindow[1..510] and redraws the trace.
void DrawScope(ScopePanel& panel, const uint8_t* SampleWindow);
