// The stand-in VGA adapter: four bit planes of video memory, the registers that the analyzer
// programs directly, the attribute palette and the DAC.
//
// The analyzer reaches the adapter in two ways: the graphics layer puts pixels (as a driver
// would), and the waterfall and screenshot writer program the registers through ports and then
// read and write single bytes of video memory at an offset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

inline constexpr int ScreenWidth = 640;
inline constexpr int ScreenHeight = 480;
inline constexpr int BytesPerPlaneRow = 80;  // 8 pixels a byte, bit 7 leftmost
inline constexpr int PlaneCount = 4;
inline constexpr int PlaneSize = BytesPerPlaneRow * ScreenHeight;

// Graphics Controller: index port, data port, and the indices in use.
inline constexpr uint16_t GraphicsIndexPort = 0x3CE;
inline constexpr uint16_t GraphicsDataPort = 0x3CF;
inline constexpr uint8_t SetResetIndex = 0;        // colour written when set/reset is enabled
inline constexpr uint8_t EnableSetResetIndex = 1;  // planes that take the set/reset colour
inline constexpr uint8_t DataRotateIndex = 3;      // bits 3-4: logical function (0 = replace)
inline constexpr uint8_t ReadMapSelectIndex = 4;   // plane that CPU reads return
inline constexpr uint8_t GraphicsModeIndex = 5;    // bits 0-1: write mode
inline constexpr uint8_t BitMaskIndex = 8;         // bits the CPU may change
// Sequencer: index port, data port and the Map Mask index (planes that CPU writes reach).
inline constexpr uint16_t SequencerIndexPort = 0x3C4;
inline constexpr uint16_t SequencerDataPort = 0x3C5;
inline constexpr uint8_t MapMaskIndex = 2;
// Input Status 1; bit 3 is set while the vertical retrace is in progress.
inline constexpr uint16_t InputStatus1Port = 0x3DA;
inline constexpr uint8_t VerticalRetraceBit = 0x08;

// Video memory in blocks of 8 rows by 8 bytes of a row (64 pixels): BlocksAcross columns of
// blocks, BlocksDown rows of them.
inline constexpr int BlockRows = 8;
inline constexpr int BlockBytes = 8;
inline constexpr int BlocksAcross = BytesPerPlaneRow / BlockBytes;
inline constexpr int BlocksDown = ScreenHeight / BlockRows;
static_assert(BlocksAcross * BlockBytes == BytesPerPlaneRow &&
              BlocksDown * BlockRows == ScreenHeight);
static_assert(BlocksDown <= 64);

struct Rgb6 {
  uint8_t red = 0, green = 0, blue = 0;  // 6-bit components, 0-63
};

struct Vga {
  std::array<std::array<uint8_t, PlaneSize>, PlaneCount> planes{};
  uint8_t graphics_index = 0;
  std::array<uint8_t, 9> graphics{0, 0, 0, 0, 0, 0, 0x05, 0x0F, 0xFF};
  uint8_t sequencer_index = 0;
  uint8_t map_mask = 0x0F;
  std::array<uint8_t, PlaneCount> latches{};
  bool in_retrace = false;  // what the next read of Input Status 1 reports
  // Attribute controller palette: colour index -> DAC register.
  std::array<uint8_t, 16> palette{0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
  std::array<Rgb6, 256> dac{};
  // Bit r of written[c]: a write reached the block in row r and column c of blocks, in some
  // plane, since the display that shows the planes last cleared it (it compares only those
  // blocks with what it showed).
  std::array<uint64_t, BlocksAcross> written{};
};

// Rows top..bottom, bytes first..last of each (on the screen, top <= bottom, first <= last),
// noted as written.
inline void MarkWritten(Vga& vga, int top, int bottom, int first, int last) {
  const auto block_row = [](int y) { return static_cast<unsigned>(y) / BlockRows; };
  const auto block_column = [](int x) { return static_cast<unsigned>(x) / BlockBytes; };
  const uint64_t rows =
      (~uint64_t{0} >> (63 - block_row(bottom))) & (~uint64_t{0} << block_row(top));
  for (unsigned c = block_column(first); c <= block_column(last); ++c) vga.written[c] |= rows;
}

// The one adapter of this machine.
Vga& TheVga();

// Power-on state of registers and DAC, with video memory cleared (the mode set of mode 12h).
void ResetVga(Vga& vga);

// Port access to the adapter's registers. A port that the adapter does not decode reads FFh.
void VgaOut(uint16_t port, uint8_t value);
uint8_t VgaIn(uint16_t port);

// CPU access to video memory at an offset into segment A000h: a read returns the byte of the
// plane chosen by Read Map Select (and loads the latches); a write changes the planes that the
// Map Mask enables, through write mode 0 with set/reset, the logical function and the bit mask.
uint8_t VgaReadByte(uint32_t offset);
void VgaWriteByte(uint32_t offset, uint8_t value);

// Called by the Input Status 1 read that precedes the start of a vertical retrace; the machine
// sets it so that a window can wait for the display's next refresh and show the picture.
void SetRetraceWait(void (*wait)());

// Driver-level pixel access, used by the graphics layer and by snapshots; no register changes.
uint8_t PixelAt(const Vga& vga, int x, int y);
void PutPixel(Vga& vga, int x, int y, uint8_t colour);
// The pixels left..right of row y (all on the screen, left <= right): `colour` where the bit of
// `pattern` for x % 8 (bit 7 for 0) is set, else colour 0, as PutPixel on each of them sets them.
void PutRowPattern(Vga& vga, int y, int left, int right, uint8_t pattern, uint8_t colour);
// The pixels (x, top..bottom) in one colour, as PutPixel on each of them sets them; all of them
// must lie on the screen.
void PutColumn(Vga& vga, int x, int top, int bottom, uint8_t colour);
// Bytes first..first + count - 1 of rows top..top + rows - 1 (count a multiple of 8, all on
// the screen), painted by bit maps given as their changes from row to row: row r's paint map is
// the XOR of rows 0..r of paint_flips, its wipe map likewise of wipe_flips (`count` bytes a
// row, a bit a pixel, bit 7 leftmost). The pixels whose bits are set in the paint map take
// `paint_colour`, those set in the wipe map take `wipe_colour`, painting winning where a bit is
// in both; the others stay. As PutPixel on each pixel sets it, but only the blocks whose bytes
// changed are noted as written.
void PutRowRuns(Vga& vga, int top, int rows, int first, int count, const uint8_t* paint_flips,
                uint8_t paint_colour, const uint8_t* wipe_flips, uint8_t wipe_colour);

// Whether a CPU read of video memory returns plane `plane` and a CPU write stores its byte,
// unchanged, into that plane alone: Read Map Select names the plane, the Map Mask enables it
// only, write mode 0, no set/reset for it, the replace function and bit mask FFh. In that state
// a program may change the plane's bytes in `planes` directly and get what byte access gives,
// the latches excepted: only reads through VgaReadByte load them.
bool PlaneTakesBytesUnchanged(const Vga& vga, int plane);

// The colour that colour index `colour` shows, as 6-bit DAC components.
Rgb6 ShownColour(const Vga& vga, uint8_t colour);
// A DAC component of 6 bits as the 8 bits a monitor shows: round(v × 255 / 63).
constexpr uint8_t DacTo8Bit(uint8_t six_bit) {
  return static_cast<uint8_t>((six_bit * 255 + 31) / 63);
}

}  // namespace pc
