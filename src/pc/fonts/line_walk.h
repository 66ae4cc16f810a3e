// Bresenham's walk of a one-pixel line, shared by the stroked font's strokes and the graphics
// layer's lines: from (x0, y0) to (x1, y1), both ends plotted, every pixel once.
#pragma once

#include <cstdlib>

namespace pc {

template <typename Plot>
void WalkLine(int x0, int y0, int x1, int y1, Plot&& plot) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int step_x = x0 < x1 ? 1 : -1, step_y = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  while (true) {
    plot(x0, y0);
    if (x0 == x1 && y0 == y1) return;
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x0 += step_x;
    }
    if (twice <= dx) {
      error += dx;
      y0 += step_y;
    }
  }
}

}  // namespace pc
