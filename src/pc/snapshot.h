// Snapshots of what the screen shows: an 8-bit palette PNG (graphics mode: palette index =
// colour index, the 16 shown colours as palette; text mode: the text screen drawn with the
// 8 × 16 font) or, in a text mode, the text screen as UTF-8 text, one line per row.
#pragma once

#include <string>

namespace pc {

// Both return false with `error` set when the file cannot be written (or, for text, when the
// screen is in the graphics mode).
bool WritePngSnapshot(const std::string& path, std::string& error);
bool WriteTextSnapshot(const std::string& path, std::string& error);

}  // namespace pc
