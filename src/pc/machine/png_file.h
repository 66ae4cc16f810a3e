// 8-bit palette PNGs of colour indices (our own encoder, png_encoder.h), with the 16 colours
// that the screen shows now as their palette, written into a file that is written whole or not
// at all.
#pragma once

#include <cstdint>

#include "pc/runtime/whole_file.h"

namespace pc {

// Writes `width` x `height` colour indices (row by row) into `file`, which it closes; true
// when every byte is in it.
bool WritePalettePngFile(WholeFile& file, int width, int height, const uint8_t* index);

}  // namespace pc
