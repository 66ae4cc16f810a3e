// Our PNG encoder, read back by libpng (a reader that is not ours): every kind of picture that
// exercises the compressor's paths decodes to the same indices and palette.
#include "pc/machine/png_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "png_read.h"
#include "run.h"

namespace {

using testing_support::TempDir;

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(PngEncoder, ChecksumsGiveTheStandardsCheckValues) {
  EXPECT_EQ(pc::Crc32(Bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(pc::Crc32(Bytes("IEND")), 0xAE426082u);  // the CRC of every PNG's last chunk
  EXPECT_EQ(pc::Adler32(Bytes("Wikipedia")), 0x11E60398u);
  EXPECT_EQ(pc::Adler32({}), 1u);
  // Past the block after which the sums are reduced.
  const std::vector<uint8_t> ones(100000, 0xFF);
  uint32_t a = 1, b = 0;
  for (uint8_t byte : ones) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(pc::Adler32(ones), b << 16 | a);
}

struct Picture {
  const char* name;
  int width;
  int height;
  std::vector<uint8_t> index;
};

std::vector<Picture> Pictures() {
  std::mt19937 random(7);
  auto noise = [&](size_t n, int colours) {
    std::vector<uint8_t> v(n);
    for (uint8_t& x : v) x = static_cast<uint8_t>(random() % static_cast<unsigned>(colours));
    return v;
  };
  std::vector<Picture> pictures;
  pictures.push_back({"one pixel", 1, 1, {5}});
  // Long runs: matches of the longest length, back to back.
  pictures.push_back({"one colour", 640, 480, std::vector<uint8_t>(640 * 480, 3)});
  // Nothing repeats: literals only, also those of nine bits (144 and above).
  pictures.push_back({"noise of every byte", 256, 64, noise(256 * 64, 256)});
  // Every match length and many distances: a row of noise repeated with small changes.
  std::vector<uint8_t> rows = noise(300 * 40, 16);
  for (size_t i = 300; i < rows.size(); ++i) {
    if (random() % 7 != 0) rows[i] = rows[i - 300 + (i / 300) % 5];
  }
  pictures.push_back({"rows that nearly repeat", 300, 40, rows});
  // Rows wider than the window: a repeat further back than 32 KiB cannot be used, one just
  // within can.
  std::vector<uint8_t> wide = noise(40000, 16);
  std::vector<uint8_t> twice = wide;
  twice.insert(twice.end(), wide.begin(), wide.end());
  pictures.push_back({"rows wider than the window", 40000, 2, twice});
  std::vector<uint8_t> near = noise(32767, 16);
  near.insert(near.end(), near.begin(), near.end());
  pictures.push_back({"a repeat at the window's edge", 32767, 2, near});
  return pictures;
}

TEST(PngEncoder, LibpngReadsBackTheIndicesAndThePalette) {
  TempDir dir;
  std::vector<pc::PngColour> palette;
  for (int i = 0; i < 16; ++i) {
    palette.push_back(
        {static_cast<uint8_t>(i * 17), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3)});
  }
  for (const Picture& picture : Pictures()) {
    SCOPED_TRACE(picture.name);
    const std::vector<uint8_t> png =
        pc::EncodePalettePng(picture.width, picture.height, picture.index.data(), palette);
    const std::string path = dir / "picture.png";
    testing_support::WriteFile(path, png);
    const testing_support::IndexedImage image = testing_support::ReadPalettePng(path);
    EXPECT_EQ(image.width, picture.width);
    EXPECT_EQ(image.height, picture.height);
    EXPECT_TRUE(image.index == picture.index);
    ASSERT_EQ(image.palette.size(), palette.size());
    for (size_t i = 0; i < palette.size(); ++i) {
      EXPECT_EQ(image.palette[i],
                (testing_support::Rgb{palette[i].red, palette[i].green, palette[i].blue}));
    }
  }
}

TEST(PngEncoder, TheScreensRepeatsAreCompressed) {
  // A screen of one colour with a few lines: far below the 300 KiB of its pixels.
  std::vector<uint8_t> screen(640 * 480, 1);
  for (int x = 0; x < 640; ++x) screen[static_cast<size_t>(240 * 640 + x)] = 14;
  const std::vector<pc::PngColour> palette(16);
  EXPECT_LT(pc::EncodePalettePng(640, 480, screen.data(), palette).size(), 4000u);
}

}  // namespace
