/*
 * Encodes the indices as a palette PNG in memory, with the 16 colours shown at the time of the
 * call, and hands the bytes to the caller's file.
 */
#include "pc/machine/png_file.h"

#include <array>

#include "pc/chips/vga.h"
#include "pc/machine/png_encoder.h"

namespace pc {

bool WritePalettePngFile(WholeFile& file, int width, int height, const uint8_t* index) {
  std::array<PngColour, 16> palette{};
  for (uint8_t i = 0; i < 16; ++i) {
    const Rgb6 c = ShownColour(TheVga(), i);
    palette[i] = PngColour{DacTo8Bit(c.red), DacTo8Bit(c.green), DacTo8Bit(c.blue)};
  }
  const std::vector<uint8_t> png = EncodePalettePng(width, height, index, palette);
  file.Put(png.data(), png.size());
  // Also false when the Put above failed, since the file remembers its failure.
  return file.Close();
}

}  // namespace pc
