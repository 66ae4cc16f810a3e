// The colour index of every pixel of the stand-in's 640 × 480 screen, row by row, read straight
// from the planes, for tests that compare the screen before and after an operation, and the
// pixel (x, y) of such a picture, to read or to set in an expected one.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/chips/vga.h"

namespace testing_support {

using Screen = std::vector<uint8_t>;

inline Screen ScreenPixels() {
  Screen pixels(pc::ScreenWidth * pc::ScreenHeight);
  for (int y = 0; y < pc::ScreenHeight; ++y) {
    for (int x = 0; x < pc::ScreenWidth; ++x) {
      pixels[static_cast<size_t>(y * pc::ScreenWidth + x)] = pc::PixelAt(pc::TheVga(), x, y);
    }
  }
  return pixels;
}

inline uint8_t& PixelIn(Screen& pixels, int x, int y) {
  return pixels[static_cast<size_t>(y * pc::ScreenWidth + x)];
}

}  // namespace testing_support
