// Reads the palette PNG snapshots that the stand-in PC writes.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct IndexedImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> index;  // width × height palette indices, row by row
  std::vector<Rgb> palette;
  uint8_t at(int x, int y) const { return index[static_cast<size_t>(y * width + x)]; }
};

// Throws std::runtime_error when the file is no 8-bit palette PNG.
IndexedImage ReadPalettePng(const std::string& path);

}  // namespace testing_support
