// The palette PNG encoder of the snapshots and the render: our own, so that every build (the
// native programs and the web page) writes the same bytes for the same picture. The image data
// is compressed with deflate (LZ77 matches in a 32 KiB window, the fixed Huffman codes, one
// block), wrapped in zlib with its Adler-32; each row uses filter type 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pc {

struct PngColour {
  uint8_t red = 0, green = 0, blue = 0;
};

// `width` × `height` palette indices (row by row) as an 8-bit palette PNG whose palette is
// `palette`: signature, IHDR, PLTE, one IDAT and IEND.
std::vector<uint8_t> EncodePalettePng(int width, int height, const uint8_t* index,
                                      std::span<const PngColour> palette);

// The zlib stream (RFC 1950) of `data`, its deflate part compressed as above.
std::vector<uint8_t> ZlibCompress(std::span<const uint8_t> data);

// The CRC-32 of PNG chunks (ISO 3309, reflected, polynomial EDB88320h) and zlib's Adler-32.
uint32_t Crc32(std::span<const uint8_t> data, uint32_t crc = 0);
uint32_t Adler32(std::span<const uint8_t> data);

}  // namespace pc
