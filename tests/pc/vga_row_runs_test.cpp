// The planes' row runs (PutRowRuns) against PutPixel on each pixel they name: for several
// widths, places and colour pairs, on planes and maps of random bytes, every byte of every
// plane ends as the pixel-by-pixel painting leaves it, and the blocks noted as written are
// those whose bytes changed (the window compares only those with what it showed).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "pc/chips/vga.h"

namespace {

struct RowRunsCase {
  int top, rows, first, count;
  uint8_t paint_colour, wipe_colour;
};

// The pixels of row r's maps, each the XOR of the flips of rows 0..r, painted one at a time.
void PaintPixelByPixel(pc::Vga& vga, const RowRunsCase& c, const std::vector<uint8_t>& paint,
                       const std::vector<uint8_t>& wipe) {
  const auto width = static_cast<size_t>(c.count);
  std::vector<uint8_t> painted(width), wiping(width);
  for (int r = 0; r < c.rows; ++r) {
    for (size_t b = 0; b < width; ++b) {
      painted[b] ^= paint[static_cast<size_t>(r) * width + b];
      wiping[b] ^= wipe[static_cast<size_t>(r) * width + b];
      for (int bit = 0; bit < 8; ++bit) {
        const int x = (c.first + static_cast<int>(b)) * 8 + bit;
        const auto mask = static_cast<uint8_t>(0x80u >> bit);
        if (painted[b] & mask) {
          pc::PutPixel(vga, x, c.top + r, c.paint_colour);
        } else if (wiping[b] & mask) {
          pc::PutPixel(vga, x, c.top + r, c.wipe_colour);
        }
      }
    }
  }
}

// The blocks of video memory in which some byte of some plane differs from `a` to `b`, as the
// adapter's marks of written blocks.
std::array<uint64_t, pc::BlocksAcross> ChangedBlocks(const pc::Vga& a, const pc::Vga& b) {
  std::array<uint64_t, pc::BlocksAcross> blocks{};
  for (size_t p = 0; p < pc::PlaneCount; ++p) {
    for (size_t at = 0; at < a.planes[p].size(); ++at) {
      if (a.planes[p][at] == b.planes[p][at]) continue;
      const size_t y = at / pc::BytesPerPlaneRow, x = at % pc::BytesPerPlaneRow;
      blocks[x / pc::BlockBytes] |= uint64_t{1} << (y / pc::BlockRows);
    }
  }
  return blocks;
}

TEST(VgaRowRuns, PaintTheMapsPixelsAsPutPixelDoes) {
  // The scope's own width (32 bytes from byte 8, 129 rows, trace 14 over erasing 0) and others.
  const RowRunsCase cases[] = {
      {328, 129, 8, 32, 14, 0}, {0, 1, 0, 8, 15, 0},     {5, 7, 72, 8, 1, 14},
      {100, 40, 3, 16, 5, 10},  {470, 10, 40, 40, 9, 9}, {0, 480, 0, 80, 0, 15},
      {200, 64, 47, 32, 3, 12},
  };
  std::mt19937 random(7);
  for (const RowRunsCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "top " << c.top << ", rows " << c.rows << ", first " << c.first << ", count "
                 << c.count << ", colours " << int{c.paint_colour} << "/" << int{c.wipe_colour});
    for (int trial = 0; trial < 3; ++trial) {
      pc::Vga runs;
      for (auto& plane : runs.planes) {
        for (uint8_t& byte : plane) byte = static_cast<uint8_t>(random());
      }
      runs.written = {};
      const pc::Vga before = runs;
      pc::Vga pixels = runs;
      // Sparse flips, as strokes give (a byte of ones now and then in the first trial).
      const auto size = static_cast<size_t>(c.rows * c.count);
      std::vector<uint8_t> paint(size), wipe(size);
      for (size_t i = 0; i < size; ++i) {
        paint[i] = random() % 5 == 0 ? static_cast<uint8_t>(random()) : uint8_t{0};
        wipe[i] = random() % 4 == 0 ? static_cast<uint8_t>(random()) : uint8_t{0};
        if (trial == 0 && random() % 50 == 0) paint[i] = 0xFF;
      }
      pc::PutRowRuns(runs, c.top, c.rows, c.first, c.count, paint.data(), c.paint_colour,
                     wipe.data(), c.wipe_colour);
      PaintPixelByPixel(pixels, c, paint, wipe);
      for (size_t p = 0; p < pc::PlaneCount; ++p) {
        ASSERT_EQ(runs.planes[p], pixels.planes[p]) << "plane " << p << ", trial " << trial;
      }
      EXPECT_EQ(runs.written, ChangedBlocks(before, runs)) << "trial " << trial;
      // The same runs again change nothing, and note nothing.
      runs.written = {};
      pc::PutRowRuns(runs, c.top, c.rows, c.first, c.count, paint.data(), c.paint_colour,
                     wipe.data(), c.wipe_colour);
      EXPECT_EQ(runs.written, decltype(runs.written){}) << "trial " << trial;
    }
  }
}

}  // namespace
