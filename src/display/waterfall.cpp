#include "display/waterfall.h"

#include <array>
#include <bit>
#include <cstring>

#include "arith/arith.h"
#include "display/graph.h"
#include "display/layout.h"
#include "pc/chips/vga.h"
#include "spectral/lanes.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

constexpr int BottomRow = WaterfallInterior.bottom;
constexpr int FirstScrolledByte = WaterfallInterior.left / 8;      // x = 320
constexpr int LastScrolledByte = WaterfallInterior.right / 8 - 1;  // x = 568..575
constexpr int16_t NewColumn = WaterfallInterior.right - 1;
static_assert(FirstScrolledByte == 40 && LastScrolledByte == 71 && NewColumn == 575);
static_assert(FirstScrolledByte % pc::BlockBytes == 0 &&
              (LastScrolledByte + 1 - FirstScrolledByte) == 4 * pc::BlockBytes);

void WaitForRetraceStart() {
  while (pc::VgaIn(pc::InputStatus1Port) & pc::VerticalRetraceBit) {
  }
  while (!(pc::VgaIn(pc::InputStatus1Port) & pc::VerticalRetraceBit)) {
  }
}

// Shifts bytes 40..71 of row y of the plane that the adapter reads and writes left by one
// pixel through its byte access, bit 7 of each byte carried into bit 0 of its left neighbour
// and byte 71's own bit 0 into its bit 0.
void ShiftRowBytes(int y) {
  const auto row = static_cast<uint32_t>(y * pc::BytesPerPlaneRow);
  auto carry = static_cast<uint8_t>(pc::VgaReadByte(row + LastScrolledByte) & 1);
  for (int b = LastScrolledByte; b >= FirstScrolledByte; --b) {
    const uint8_t v = pc::VgaReadByte(row + static_cast<uint32_t>(b));
    pc::VgaWriteByte(row + static_cast<uint32_t>(b), static_cast<uint8_t>((v << 1) | carry));
    carry = static_cast<uint8_t>(v >> 7);
  }
}

// The groups of eight bytes (bit j: bytes 40 + 8j to 47 + 8j, a block of the adapter's
// written marks) whose bytes a shift changed.
using ChangedGroups = unsigned;

#if defined(__SSE2__)
// The groups of eight bytes of a 16-byte lane (bit 0 its first eight) where `before` and `after`
// differ.
unsigned LaneGroupsChanged(__m128i before, __m128i after) {
  const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(before, after)));
  return ((same & 0xFFu) != 0xFFu ? 1u : 0u) | ((same >> 8) != 0xFFu ? 2u : 0u);
}

// The same shift on two 16-byte lanes: each byte doubled, with bit 7 of the byte to its right
// coming in as bit 0 (byte 71 keeps its own bit 0). The bytes to the right are read before any
// byte is stored.
ChangedGroups ShiftRowLanes(uint8_t* scrolled) {
  const auto at = [scrolled](int offset) { return reinterpret_cast<__m128i*>(scrolled + offset); };
  const __m128i left = _mm_loadu_si128(at(0));
  const __m128i right = _mm_loadu_si128(at(16));
  const __m128i after_left = _mm_loadu_si128(at(1));
  // Bytes 57..71 and byte 71 again, its bit 0 in bit 7 for the carry.
  const __m128i last_bit = _mm_slli_epi16(_mm_srli_si128(right, 15), 7);
  const __m128i after_right = _mm_or_si128(_mm_srli_si128(right, 1), _mm_slli_si128(last_bit, 15));
  const __m128i carry_left = _mm_cmplt_epi8(after_left, _mm_setzero_si128());
  const __m128i carry_right = _mm_cmplt_epi8(after_right, _mm_setzero_si128());
  const __m128i one = _mm_set1_epi8(1);
  const __m128i new_left = _mm_or_si128(_mm_add_epi8(left, left), _mm_and_si128(carry_left, one));
  const __m128i new_right =
      _mm_or_si128(_mm_add_epi8(right, right), _mm_and_si128(carry_right, one));
  _mm_storeu_si128(at(0), new_left);
  _mm_storeu_si128(at(16), new_right);
  return LaneGroupsChanged(left, new_left) | LaneGroupsChanged(right, new_right) << 2;
}

#else
// The 32 scrolled bytes of a row are one 256-bit number, byte 40 (the leftmost pixels) most
// significant: four 64-bit words, each read with its first byte highest.
constexpr int ScrolledWords = (LastScrolledByte - FirstScrolledByte + 1) / 8;
static_assert(ScrolledWords == 4);

uint64_t LoadWord(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}
void StoreWord(uint8_t* bytes, uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  std::memcpy(bytes, &word, sizeof word);
}

// The same shift on one row of a plane's memory: the 256-bit number doubled, its lowest bit
// kept (pixel 575), the bit shifted out at the top (the old pixel 320) dropped.
ChangedGroups ShiftRowWords(uint8_t* scrolled) {
  const uint64_t w[4] = {LoadWord(scrolled), LoadWord(scrolled + 8), LoadWord(scrolled + 16),
                         LoadWord(scrolled + 24)};
  const uint64_t shifted[4] = {(w[0] << 1) | (w[1] >> 63), (w[1] << 1) | (w[2] >> 63),
                               (w[2] << 1) | (w[3] >> 63), (w[3] << 1) | (w[3] & 1)};
  ChangedGroups changed = 0;
  for (size_t j = 0; j < 4; ++j) {
    StoreWord(scrolled + 8 * j, shifted[j]);
    changed |= (shifted[j] != w[j] ? 1u : 0u) << j;
  }
  return changed;
}
#endif

// Groups `groups` of row y noted in `changed`: bit b of word j, block row b of group j.
inline void NoteChanged(std::array<uint64_t, 4>& changed, int y, ChangedGroups groups) {
  const auto block_row = static_cast<unsigned>(y) / pc::BlockRows;
  for (size_t j = 0; j < changed.size(); ++j) {
    changed[j] |= uint64_t{(groups >> j) & 1u} << block_row;
  }
}

#if defined(__SSE2__) && defined(__GNUC__)
// The same shift of rows of the plane memory `memory` (80 bytes a row) from `top` to `bottom`, a
// row in one 32-byte lane (compiled for AVX2 on its own, called only where the processor has it):
// each byte doubled, with bit 7 of the byte to its right coming in as bit 0, read from the 32 bytes
// one further on, whose last (byte 72) gives way to byte 71's own bit 0 moved to bit 7. All the
// bytes of the row are read before it is stored. The blocks that changed are marked written.
[[gnu::target("avx2")]] void ShiftRowsWide(uint8_t* memory, int top, int bottom,
                                           std::array<uint64_t, 4>& changed) {
  const __m256i last_byte = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
  const __m256i one = _mm256_set1_epi8(1);
  for (int y = top; y <= bottom; ++y) {
    uint8_t* scrolled = memory + y * pc::BytesPerPlaneRow + FirstScrolledByte;
    const __m256i row = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scrolled));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scrolled + 1));
    // Byte 71's bit 0 in its bit 7 (the 16-bit shift moves each byte's bit 0 to its bit 7).
    const __m256i own = _mm256_slli_epi16(row, 7);
    const __m256i after = _mm256_blendv_epi8(next, own, last_byte);
    const __m256i carry = _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_setzero_si256(), after), one);
    const __m256i shifted = _mm256_or_si256(_mm256_add_epi8(row, row), carry);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scrolled), shifted);
    const auto same = static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(shifted, row))));
    NoteChanged(changed, y, ~same & 0xFu);
  }
}
#endif

// The shift of rows top..bottom of a plane's memory, in the AVX2 lanes while the spectral
// engine's are in use (the processor has them; a test may choose the narrower ones for both);
// the blocks whose bytes it changed noted in `changed`, as NoteChanged does.
void ShiftRows(uint8_t* memory, int top, int bottom, std::array<uint64_t, 4>& changed) {
#if defined(__SSE2__) && defined(__GNUC__)
  if (spectral_lanes::InUse() == spectral_lanes::Lanes::Avx2) {
    ShiftRowsWide(memory, top, bottom, changed);
    return;
  }
#endif
  for (int y = top; y <= bottom; ++y) {
    uint8_t* scrolled = memory + y * pc::BytesPerPlaneRow + FirstScrolledByte;
#if defined(__SSE2__)
    NoteChanged(changed, y, ShiftRowLanes(scrolled));
#else
    NoteChanged(changed, y, ShiftRowWords(scrolled));
#endif
  }
}

// Shifts one plane's rows `top`..456, the plane selected for reading and writing. Where the
// adapter stores bytes unchanged into that plane, the rows are shifted on the plane's memory as
// words, and the latches are left as the byte access leaves them: its last read, byte 40 of row
// 456, loads every plane's byte there, this plane's before its shift. Only the blocks whose
// bytes changed are marked written (a steady tone's lines shift onto themselves).
void ShiftPlane(int top, int plane) {
  pc::Vga& vga = pc::TheVga();
  if (CurrentPlaneAccess() == PlaneAccess::Direct && pc::PlaneTakesBytesUnchanged(vga, plane)) {
    uint8_t* memory = vga.planes[static_cast<size_t>(plane)].data();
    const auto last_read =
        static_cast<size_t>(BottomRow * pc::BytesPerPlaneRow + FirstScrolledByte);
    const uint8_t unshifted = memory[last_read];
    std::array<uint64_t, 4> changed{};
    ShiftRows(memory, top, BottomRow, changed);
    for (size_t j = 0; j < changed.size(); ++j) {
      vga.written[FirstScrolledByte / pc::BlockBytes + j] |= changed[j];
    }
    for (size_t p = 0; p < vga.latches.size(); ++p) vga.latches[p] = vga.planes[p][last_read];
    vga.latches[static_cast<size_t>(plane)] = unshifted;
    return;
  }
  for (int y = top; y <= BottomRow; ++y) ShiftRowBytes(y);
}

// Rows first..last of the new column (first the lowest) in one colour.
void DrawRun(int16_t first, int16_t last, uint8_t colour) {
  SetColor(colour);
  Line(NewColumn, static_cast<int16_t>(BottomRow - first), NewColumn,
       static_cast<int16_t>(BottomRow - last));
}

}  // namespace

uint8_t WaterfallColour(int16_t L) {
  // round(10 L / 256), halves to even, on integers: the quotient by 256 rounded down and the
  // remainder 0..255 of it, 128 being the half. The same as in the extended arithmetic (the
  // quotient is exact there, an integer below 2^19 divided by a power of two).
  const int tenfold = 10 * L;
  const int quotient = tenfold >> 8;  // rounded down, also below 0
  const int remainder = tenfold - quotient * 256;
  const bool up = remainder > 128 || (remainder == 128 && (quotient & 1) != 0);
  return static_cast<uint8_t>(quotient + (up ? 1 : 0));
}

WaterfallColumnRows DrawnColumnRows(const AnalyzerEngine& engine) {
  const auto top =
      static_cast<int16_t>(arith::RoundToInteger(arith::Ext(engine.LastBin) / arith::Ext(4)));
  return {static_cast<int16_t>(BottomRow - top), static_cast<int16_t>(BottomRow - engine.FirstBin)};
}

void AdvanceWaterfall(const AnalyzerEngine& engine, const SpectrumPanel& panel) {
  const auto R =
      static_cast<int>(arith::RoundToInteger(arith::Ext(engine.FftSize) / arith::Ext(8)));
  pc::VgaOut(pc::GraphicsIndexPort, pc::ReadMapSelectIndex);
  pc::VgaOut(pc::SequencerIndexPort, pc::MapMaskIndex);
  WaitForRetraceStart();
  for (uint8_t p = 0; p < pc::PlaneCount; ++p) {
    pc::VgaOut(pc::GraphicsDataPort, p);
    pc::VgaOut(pc::SequencerDataPort, static_cast<uint8_t>(1 << p));
    ShiftPlane(BottomRow - R, p);
  }
  pc::VgaOut(pc::SequencerIndexPort, pc::MapMaskIndex);
  pc::VgaOut(pc::SequencerDataPort, 0x0F);
  const auto top = static_cast<int16_t>(BottomRow - DrawnColumnRows(engine).top);
  // Row r's point, one after the other upwards. Directly into the planes, each run of rows of
  // one colour is one vertical line: the same pixels, in one pass.
  const bool runs = CurrentPlaneAccess() == PlaneAccess::Direct;
  int16_t run_start = engine.FirstBin;
  uint8_t run_colour = 0;
  for (int16_t r = engine.FirstBin; r <= top; ++r) {
    int16_t L = 0;
    for (int k = 0; k < 4; ++k) {
      const int16_t level = panel.BinLevel[static_cast<size_t>(4 * r + k)];
      if (level > L) L = level;
    }
    const uint8_t colour = WaterfallColour(L);
    if (!runs) {
      SetColor(colour);
      const auto y = static_cast<int16_t>(BottomRow - r);
      Line(NewColumn, y, NewColumn, y);
      continue;
    }
    if (r != run_start && colour != run_colour) {
      DrawRun(run_start, static_cast<int16_t>(r - 1), run_colour);
      run_start = r;
    }
    run_colour = colour;
  }
  if (runs && run_start <= top) DrawRun(run_start, top, run_colour);
}
