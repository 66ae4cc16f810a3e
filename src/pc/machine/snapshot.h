// Snapshots of what the screen shows: an 8-bit palette PNG (graphics mode: palette index =
// colour index, the 16 shown colours as palette; text mode: the text screen drawn with the
// 8 × 16 font) or, in a text mode, the text screen as UTF-8 text, one line per row.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc {

// What the screen shows, as palette indices: 640 × 480 in the graphics mode; in a text mode
// the text screen drawn with the 8 × 16 font (640 × 400, or 320 × 400 with 40 columns).
struct ScreenPicture {
  int width = 0;
  int height = 0;
  std::array<uint8_t, 640 * 480> index{};  // row by row, `width` pixels a row
};

void RenderScreen(ScreenPicture& picture);

// Both return false with `error` set when the file cannot be written (or, for text, when the
// screen is in the graphics mode).
bool WritePngSnapshot(const std::string& path, std::string& error);
// Writes `width` × `height` colour indices (row by row) as an 8-bit palette PNG whose palette is
// the 16 colours that the screen shows now; false with `error` set when it cannot be written.
bool WritePalettePng(const std::string& path, int width, int height, const uint8_t* index,
                     std::string& error);
bool WriteTextSnapshot(const std::string& path, std::string& error);

}  // namespace pc
