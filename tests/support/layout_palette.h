// The 16 colours of the analyzer's screen as its layout sets them, in the DAC's 6-bit form:
// 0 to 10 the grey ramp, 11 to 15 the colours of the labels, frames, trace and notice. The
// tests hold their own copy, apart from the code that sets them.
#pragma once

namespace testing_support {

struct Rgb6 {
  int red, green, blue;
};

inline constexpr Rgb6 LayoutPalette[16] = {
    {0, 0, 0},    {6, 6, 6},    {13, 13, 13}, {19, 19, 19}, {25, 25, 25}, {32, 32, 32},
    {38, 38, 38}, {44, 44, 44}, {50, 50, 50}, {57, 57, 57}, {63, 63, 63}, {0, 56, 42},
    {0, 0, 42},   {42, 0, 0},   {15, 63, 15}, {63, 63, 15},
};

}  // namespace testing_support
