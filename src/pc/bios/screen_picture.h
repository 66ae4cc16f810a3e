// What the screen shows, as colour indices: the graphics mode's planes, or the text screen
// drawn with the 8 x 16 font in its attributes' colours. Snapshots and the window draw from it.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

// 640 x 480 in the graphics mode; in a text mode the text screen drawn with the 8 x 16 font
// (640 x 400, or 320 x 400 with 40 columns).
struct ScreenPicture {
  int width = 0;
  int height = 0;
  std::array<uint8_t, 640 * 480> index{};  // row by row, `width` pixels a row
};

void RenderScreen(ScreenPicture& picture);

}  // namespace pc
