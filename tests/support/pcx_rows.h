// A strict reader of the analyzer's screenshot files for the tests: the 128-byte header, then
// 480 rows, each the four planes' 80 bytes run-length encoded one plane after the other. It
// reads run by run and refuses what the writer must never produce: a run that reaches past
// its plane's 80 bytes, a run of length 0, a row longer than 640 bytes, a file that ends in a
// row or goes on after the last one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/chips/vga.h"

namespace pcx_rows {

inline constexpr size_t HeaderSize = 128;
inline constexpr int Width = pc::ScreenWidth;
inline constexpr int Height = pc::ScreenHeight;
inline constexpr size_t PlaneBytes = 80;  // bytes of one plane in one row
inline constexpr int Planes = 4;
inline constexpr size_t LongestRow = 640;  // every byte encoded in two

struct Picture {
  std::string error;                // empty when the file was read to its end
  std::vector<size_t> row_lengths;  // encoded length of each row
  std::vector<std::vector<uint8_t>> encoded_rows;
  std::array<std::vector<uint8_t>, Planes> planes;  // each Height × PlaneBytes, row by row
  bool ok() const { return error.empty(); }
  // Colour index of pixel (x, y): bit p from plane p, bit 7 of a byte being its leftmost pixel.
  uint8_t at(int x, int y) const {
    const size_t offset = static_cast<size_t>(y) * PlaneBytes + static_cast<size_t>(x / 8);
    const int bit = 7 - x % 8;
    uint8_t colour = 0;
    for (int p = 0; p < Planes; ++p) {
      colour = static_cast<uint8_t>(colour |
                                    (((planes[static_cast<size_t>(p)][offset] >> bit) & 1) << p));
    }
    return colour;
  }
};

inline Picture Read(const std::vector<uint8_t>& file) {
  Picture picture;
  if (file.size() < HeaderSize) {
    picture.error = "shorter than the header";
    return picture;
  }
  for (auto& plane : picture.planes) plane.reserve(static_cast<size_t>(Height) * PlaneBytes);
  size_t at = HeaderSize;
  for (int y = 0; y < Height; ++y) {
    const size_t row_start = at;
    for (size_t p = 0; p < static_cast<size_t>(Planes); ++p) {
      size_t filled = 0;
      while (filled < PlaneBytes) {
        if (at >= file.size()) {
          picture.error = "file ends in row " + std::to_string(y);
          return picture;
        }
        size_t count = 1;
        uint8_t value = file[at++];
        if (value >= 0xC0) {
          count = value & 0x3Fu;
          if (at >= file.size()) {
            picture.error = "file ends in a run of row " + std::to_string(y);
            return picture;
          }
          value = file[at++];
        }
        if (count == 0 || filled + count > PlaneBytes) {
          picture.error = "row " + std::to_string(y) + " plane " + std::to_string(p) + ": run of " +
                          std::to_string(count) + " after " + std::to_string(filled) + " bytes";
          return picture;
        }
        picture.planes[p].insert(picture.planes[p].end(), count, value);
        filled += count;
      }
    }
    picture.row_lengths.push_back(at - row_start);
    picture.encoded_rows.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(row_start),
                                      file.begin() + static_cast<std::ptrdiff_t>(at));
    if (at - row_start > LongestRow) {
      picture.error =
          "row " + std::to_string(y) + " is " + std::to_string(at - row_start) + " bytes long";
      return picture;
    }
  }
  if (at != file.size()) {
    picture.error = std::to_string(file.size() - at) + " bytes after the last row";
  }
  return picture;
}

}  // namespace pcx_rows
