// The screenshot writer in the analyzer's own process: the fixed header, the run-length
// encoding of one plane's row, and whole files written from pictures put straight into video
// memory and read back with a strict reader of our own.
#include "display/screenshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pc/chips/vga.h"
#include "pcx_rows.h"
#include "run.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Repeat(size_t count, uint8_t value) {
  return Bytes(count, value);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Low16(uint16_t value) {
  return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
}

// --- the header ----------------------------------------------------------------------------

TEST(PcxHeaderTest, FirstSixteenBytes) {
  const Bytes expected = {0x0A, 0x05, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
                          0x7F, 0x02, 0xDF, 0x01, 0x2C, 0x01, 0x2C, 0x01};
  EXPECT_EQ(Bytes(PcxHeaderTemplate.begin(), PcxHeaderTemplate.begin() + 16), expected);
}

TEST(PcxHeaderTest, PaletteIsTheScreensSixteenColours) {
  const Bytes expected = {0x00, 0x00, 0x00, 0x18, 0x18, 0x18, 0x34, 0x34, 0x34, 0x4C, 0x4C, 0x4C,
                          0x64, 0x64, 0x64, 0x80, 0x80, 0x80, 0x98, 0x98, 0x98, 0xB0, 0xB0, 0xB0,
                          0xC8, 0xC8, 0xC8, 0xE4, 0xE4, 0xE4, 0xFC, 0xFC, 0xFC, 0x00, 0xE0, 0xA8,
                          0x00, 0x00, 0xA8, 0xA8, 0x00, 0x00, 0x3C, 0xFC, 0x3C, 0xFC, 0xFC, 0x3C};
  EXPECT_EQ(Bytes(PcxHeaderTemplate.begin() + 16, PcxHeaderTemplate.begin() + 64), expected);
}

TEST(PcxHeaderTest, PlanesLineLengthAndScreenSize) {
  // reserved 0, 4 planes, 80 bytes a plane's line, colour palette, screen 640 × 480, filler.
  const Bytes expected =
      Join({{0x00, 0x04}, Low16(80), Low16(1), Low16(640), Low16(480), Repeat(54, 0x00)});
  EXPECT_EQ(Bytes(PcxHeaderTemplate.begin() + 64, PcxHeaderTemplate.end()), expected);
}

// --- one plane's row -------------------------------------------------------------------------

struct EncodeCase {
  const char* name;
  Bytes plane;  // 80 bytes
  Bytes encoded;
};

Bytes Ascending(uint8_t first, size_t count) {
  Bytes bytes;
  for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(first + i));
  return bytes;
}

Bytes Alternating(uint8_t a, uint8_t b, size_t count) {
  Bytes bytes;
  for (size_t i = 0; i < count; ++i) bytes.push_back(i % 2 == 0 ? a : b);
  return bytes;
}

// Each byte as a run of one in the two-byte form.
Bytes EachAlone(const Bytes& plane) {
  Bytes bytes;
  for (uint8_t b : plane) bytes.insert(bytes.end(), {0xC1, b});
  return bytes;
}

std::vector<EncodeCase> EncodeCases() {
  return {
      // A run of 63 (C0h + 63 = FFh) and one of 17 (C0h + 17 = D1h).
      {"all ones", Repeat(80, 0xFF), {0xFF, 0xFF, 0xD1, 0xFF}},
      {"all zeros", Repeat(80, 0x00), {0xFF, 0x00, 0xD1, 0x00}},
      {"63 and 17 of another value",
       Join({Repeat(63, 0x05), Repeat(17, 0x06)}),
       {0xFF, 0x05, 0xD1, 0x06}},
      // A lone byte of C0h or more needs the run form; 79 zeros are 63 + 16 (D0h).
      {"lone C0h first", Join({{0xC0}, Repeat(79, 0x00)}), {0xC1, 0xC0, 0xFF, 0x00, 0xD0, 0x00}},
      {"lone FFh between low bytes",
       Join({{0x01, 0xFF, 0x02}, Repeat(77, 0x03)}),
       {0x01, 0xC1, 0xFF, 0x02, 0xFF, 0x03, 0xCE, 0x03}},
      {"lone BFh stays one byte", Join({{0xBF}, Repeat(79, 0x00)}), {0xBF, 0xFF, 0x00, 0xD0, 0x00}},
      {"lone C0h last", Join({Repeat(79, 0x00), {0xC0}}), {0xFF, 0x00, 0xD0, 0x00, 0xC1, 0xC0}},
      {"two equal low bytes",
       Join({{0x07, 0x07}, Repeat(78, 0x00)}),
       {0xC2, 0x07, 0xFF, 0x00, 0xCF, 0x00}},
      // 64 equal bytes: a full run of 63, then the 64th alone (the byte once more).
      {"64 equal low bytes", Join({Repeat(64, 0x12), Ascending(0x20, 16)}),
       Join({{0xFF, 0x12, 0x12}, Ascending(0x20, 16)})},
      {"64 equal high bytes",
       Join({Repeat(64, 0xC5), Repeat(16, 0x00)}),
       {0xFF, 0xC5, 0xC1, 0xC5, 0xD0, 0x00}},
      {"80 different low bytes", Ascending(0x00, 80), Ascending(0x00, 80)},
      // The longest encoding: every byte high and unlike its neighbours, 2 bytes each.
      {"alternating C0h C1h", Alternating(0xC0, 0xC1, 80), EachAlone(Alternating(0xC0, 0xC1, 80))},
  };
}

TEST(EncodePlaneRowTest, RunsOfEqualBytes) {
  constexpr uint8_t Untouched = 0xEE;
  for (const EncodeCase& c : EncodeCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.plane.size(), 80u);
    Bytes out(2 * MaxEncodedRow, Untouched);
    const size_t length = EncodePlaneRow(c.plane.data(), out.data());
    ASSERT_EQ(length, c.encoded.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length)), c.encoded);
    for (size_t i = length; i < out.size(); ++i) ASSERT_EQ(out[i], Untouched) << "byte " << i;
  }
}

// A run ends with the plane's 80 bytes even when the bytes behind them are equal.
TEST(EncodePlaneRowTest, RunsEndWithThePlane) {
  const Bytes two_planes(160, 0x00);
  Bytes out(2 * MaxEncodedRow, 0xEE);
  const size_t length = EncodePlaneRow(two_planes.data(), out.data());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length)),
            (Bytes{0xFF, 0x00, 0xD1, 0x00}));
}

// --- whole files from video memory ---------------------------------------------------------

// Every plane row from (plane, byte offset), and the encoded row expected for every row (empty
// when the rows differ).
struct ScreenCase {
  const char* name;
  std::function<void(pc::Vga&)> fill;
  Bytes every_row;
};

void FillAll(pc::Vga& vga, uint8_t (*byte)(size_t offset)) {
  for (auto& plane : vga.planes) {
    for (size_t offset = 0; offset < plane.size(); ++offset) plane[offset] = byte(offset);
  }
}

// Bytes from a few values, high and low, kept for a while, so runs of every length occur and
// cross the ends of the planes' rows.
void FillRandom(pc::Vga& vga) {
  static constexpr uint8_t values[] = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xC0, 0x3F, 0x81};
  std::mt19937 random(1431);
  uint8_t value = 0;
  for (auto& plane : vga.planes) {
    for (uint8_t& byte : plane) {
      if (random() % 4 == 0) value = values[random() % std::size(values)];
      byte = value;
    }
  }
}

std::vector<ScreenCase> ScreenCases() {
  const Bytes blank_plane = {0xFF, 0x00, 0xD1, 0x00};
  const Bytes longest_plane = EachAlone(Alternating(0xC0, 0xC1, 80));
  return {
      // Each plane on its own: four times a run of 63 and one of 17, never one long run.
      {"blank screen", [](pc::Vga& vga) { FillAll(vga, [](size_t) -> uint8_t { return 0x00; }); },
       Join({blank_plane, blank_plane, blank_plane, blank_plane})},
      {"every byte two bytes long",
       [](pc::Vga& vga) {
         FillAll(vga, [](size_t offset) -> uint8_t { return offset % 2 == 0 ? 0xC0 : 0xC1; });
       },
       Join({longest_plane, longest_plane, longest_plane, longest_plane})},
      {"random picture", FillRandom, {}},
  };
}

TEST(SaveScreenshotTest, FileHoldsVideoMemoryRowByRow) {
  for (const ScreenCase& c : ScreenCases()) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    pc::Vga& vga = pc::TheVga();
    pc::ResetVga(vga);
    c.fill(vga);
    // Leave the registers elsewhere, so that the writer must set them itself.
    pc::VgaOut(pc::GraphicsIndexPort, pc::ReadMapSelectIndex);
    pc::VgaOut(pc::GraphicsDataPort, 1);
    pc::VgaOut(pc::GraphicsIndexPort, pc::BitMaskIndex);

    SaveScreenshot(dir.path().string() + "/");

    const std::string path = dir / "OMBRA001.PCX";
    ASSERT_TRUE(std::filesystem::exists(path));
    const Bytes file = testing_support::ReadFile(path);
    ASSERT_GE(file.size(), PcxHeaderSize);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + PcxHeaderSize),
              Bytes(PcxHeaderTemplate.begin(), PcxHeaderTemplate.end()));
    const pcx_rows::Picture picture = pcx_rows::Read(file);
    ASSERT_TRUE(picture.ok()) << picture.error;
    size_t total = PcxHeaderSize;
    for (size_t length : picture.row_lengths) total += length;
    EXPECT_EQ(file.size(), total);
    if (!c.every_row.empty()) {
      for (size_t y = 0; y < picture.encoded_rows.size(); ++y) {
        ASSERT_EQ(picture.encoded_rows[y], c.every_row) << "row " << y;
      }
    }
    for (size_t p = 0; p < pc::PlaneCount; ++p) {
      SCOPED_TRACE(p);
      EXPECT_TRUE(picture.planes[p] == Bytes(vga.planes[p].begin(), vga.planes[p].end()));
    }
    // Read Map Select is left at plane 3 and the index at Read Map Select.
    EXPECT_EQ(vga.graphics_index, pc::ReadMapSelectIndex);
    EXPECT_EQ(vga.graphics[pc::ReadMapSelectIndex], 3);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
}

}  // namespace
