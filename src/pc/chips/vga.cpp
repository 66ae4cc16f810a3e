#include "pc/chips/vga.h"

#include <bit>
#include <cstring>

// The scope's row runs in 32-byte lanes, compiled for AVX2 in that function alone (GCC's and
// clang's target attribute) and used only where the processor has AVX2.
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define OMBRAVEL_AVX2_ROW_RUNS 1
#endif

namespace pc {
namespace {

Vga the_vga;
void (*retrace_wait)() = nullptr;

// The 64 colours of the EGA palette: bits 5-0 are r g b R G B, a lower-case bit adding a third
// and an upper-case bit two thirds of full intensity.
Rgb6 EgaColour(int n) {
  auto component = [n](int high_bit, int low_bit) {
    return static_cast<uint8_t>(((n >> high_bit) & 1) * 42 + ((n >> low_bit) & 1) * 21);
  };
  return {component(2, 5), component(1, 4), component(0, 3)};
}

uint8_t ApplyFunction(uint8_t function, uint8_t value, uint8_t latch) {
  switch (function) {
    case 1:
      return static_cast<uint8_t>(value & latch);
    case 2:
      return static_cast<uint8_t>(value | latch);
    case 3:
      return static_cast<uint8_t>(value ^ latch);
    default:
      return value;
  }
}

}  // namespace

Vga& TheVga() {
  return the_vga;
}

void ResetVga(Vga& vga) {
  vga = Vga{};
  vga.written.fill((uint64_t{1} << BlocksDown) - 1);  // the memory was cleared
  for (int n = 0; n < 64; ++n) vga.dac[static_cast<std::size_t>(n)] = EgaColour(n);
}

void SetRetraceWait(void (*wait)()) {
  retrace_wait = wait;
}

void VgaOut(uint16_t port, uint8_t value) {
  Vga& vga = the_vga;
  switch (port) {
    case GraphicsIndexPort:
      vga.graphics_index = value;
      break;
    case GraphicsDataPort:
      if (vga.graphics_index < vga.graphics.size()) vga.graphics[vga.graphics_index] = value;
      break;
    case SequencerIndexPort:
      vga.sequencer_index = value;
      break;
    case SequencerDataPort:
      if (vga.sequencer_index == MapMaskIndex) vga.map_mask = value & 0x0F;
      break;
    default:
      break;
  }
}

uint8_t VgaIn(uint16_t port) {
  Vga& vga = the_vga;
  switch (port) {
    case GraphicsIndexPort:
      return vga.graphics_index;
    case GraphicsDataPort:
      return vga.graphics_index < vga.graphics.size() ? vga.graphics[vga.graphics_index] : 0xFF;
    case SequencerIndexPort:
      return vga.sequencer_index;
    case SequencerDataPort:
      return vga.sequencer_index == MapMaskIndex ? vga.map_mask : 0xFF;
    case InputStatus1Port:
      // Outside a retrace the next retrace is waited for (at once when headless), so that a
      // loop that waits for its start sees one clear read followed by one set read.
      if (vga.in_retrace) {
        vga.in_retrace = false;
        return VerticalRetraceBit;
      }
      if (retrace_wait != nullptr) retrace_wait();
      vga.in_retrace = true;
      return 0;
    default:
      return 0xFF;
  }
}

uint8_t VgaReadByte(uint32_t offset) {
  Vga& vga = the_vga;
  if (offset >= PlaneSize) return 0xFF;
  for (int p = 0; p < PlaneCount; ++p)
    vga.latches[static_cast<std::size_t>(p)] = vga.planes[static_cast<std::size_t>(p)][offset];
  return vga.planes[vga.graphics[ReadMapSelectIndex] & 3u][offset];
}

void VgaWriteByte(uint32_t offset, uint8_t value) {
  Vga& vga = the_vga;
  if (offset >= PlaneSize) return;
  const uint8_t set_reset = vga.graphics[SetResetIndex];
  const uint8_t enable_set_reset = vga.graphics[EnableSetResetIndex];
  const uint8_t function = static_cast<uint8_t>((vga.graphics[DataRotateIndex] >> 3) & 3);
  const uint8_t bit_mask = vga.graphics[BitMaskIndex];
  const auto y = static_cast<int>(offset / BytesPerPlaneRow);
  const auto x = static_cast<int>(offset % BytesPerPlaneRow);
  MarkWritten(vga, y, y, x, x);
  for (int p = 0; p < PlaneCount; ++p) {
    if ((vga.map_mask & (1 << p)) == 0) continue;
    const auto plane = static_cast<std::size_t>(p);
    uint8_t data = value;
    if (enable_set_reset & (1 << p)) data = (set_reset & (1 << p)) ? 0xFF : 0x00;
    const uint8_t latch = vga.latches[plane];
    const uint8_t combined = ApplyFunction(function, data, latch);
    vga.planes[plane][offset] =
        static_cast<uint8_t>((combined & bit_mask) | (latch & static_cast<uint8_t>(~bit_mask)));
  }
}

uint8_t PixelAt(const Vga& vga, int x, int y) {
  const auto offset = static_cast<std::size_t>(y * BytesPerPlaneRow + x / 8);
  const int bit = 7 - x % 8;
  uint8_t colour = 0;
  for (int p = 0; p < PlaneCount; ++p) {
    colour = static_cast<uint8_t>(
        colour | (((vga.planes[static_cast<std::size_t>(p)][offset] >> bit) & 1) << p));
  }
  return colour;
}

void PutPixel(Vga& vga, int x, int y, uint8_t colour) {
  const auto offset = static_cast<std::size_t>(y * BytesPerPlaneRow + x / 8);
  const auto mask = static_cast<uint8_t>(0x80u >> (x % 8));
  MarkWritten(vga, y, y, x / 8, x / 8);
  for (int p = 0; p < PlaneCount; ++p) {
    uint8_t& byte = vga.planes[static_cast<std::size_t>(p)][offset];
    byte = (colour & (1 << p)) ? static_cast<uint8_t>(byte | mask)
                               : static_cast<uint8_t>(byte & static_cast<uint8_t>(~mask));
  }
}

void PutRowPattern(Vga& vga, int y, int left, int right, uint8_t pattern, uint8_t colour) {
  const auto row = static_cast<std::size_t>(y * BytesPerPlaneRow);
  const int first = left / 8;
  const int last = right / 8;
  MarkWritten(vga, y, y, first, last);
  for (int p = 0; p < PlaneCount; ++p) {
    // The plane's bits of the row's pixels: the pattern's where the colour has this plane's bit.
    const uint8_t bits = (colour & (1 << p)) ? pattern : uint8_t{0};
    uint8_t* plane = vga.planes[static_cast<std::size_t>(p)].data() + row;
    for (int b = first; b <= last; ++b) {
      auto mask = uint8_t{0xFF};
      if (b == first) mask = static_cast<uint8_t>(mask & (0xFFu >> (left % 8)));
      if (b == last) mask = static_cast<uint8_t>(mask & (0xFFu << (7 - right % 8)));
      uint8_t& byte = plane[b];
      byte = static_cast<uint8_t>((byte & static_cast<uint8_t>(~mask)) | (bits & mask));
    }
  }
}

void PutColumn(Vga& vga, int x, int top, int bottom, uint8_t colour) {
  static_assert(PlaneCount == 4);
  const auto mask = static_cast<uint8_t>(0x80u >> (x % 8));
  const auto keep = static_cast<uint8_t>(~mask);
  // Each plane's bit of the colour, in the pixel's place.
  auto bit = [&](int p) { return (colour & (1 << p)) ? mask : uint8_t{0}; };
  const uint8_t bit0 = bit(0), bit1 = bit(1), bit2 = bit(2), bit3 = bit(3);
  uint8_t* plane0 = vga.planes[0].data();
  uint8_t* plane1 = vga.planes[1].data();
  uint8_t* plane2 = vga.planes[2].data();
  uint8_t* plane3 = vga.planes[3].data();
  MarkWritten(vga, top, bottom, x / 8, x / 8);
  const auto first = static_cast<std::size_t>(top * BytesPerPlaneRow + x / 8);
  const auto last = static_cast<std::size_t>(bottom * BytesPerPlaneRow + x / 8);
  // Colour 15 sets the pixel's bit in every plane, colour 0 clears it in every plane: one
  // operation on each byte.
  if ((colour & 0x0F) == 0x0F) {
    for (std::size_t at = first; at <= last; at += BytesPerPlaneRow) {
      plane0[at] |= mask;
      plane1[at] |= mask;
      plane2[at] |= mask;
      plane3[at] |= mask;
    }
    return;
  }
  if ((colour & 0x0F) == 0) {
    for (std::size_t at = first; at <= last; at += BytesPerPlaneRow) {
      plane0[at] &= keep;
      plane1[at] &= keep;
      plane2[at] &= keep;
      plane3[at] &= keep;
    }
    return;
  }
  // One pass down the column, all four planes at each pixel.
  for (std::size_t at = first; at <= last; at += BytesPerPlaneRow) {
    plane0[at] = static_cast<uint8_t>((plane0[at] & keep) | bit0);
    plane1[at] = static_cast<uint8_t>((plane1[at] & keep) | bit1);
    plane2[at] = static_cast<uint8_t>((plane2[at] & keep) | bit2);
    plane3[at] = static_cast<uint8_t>((plane3[at] & keep) | bit3);
  }
}

namespace {

// Each plane's byte of a colour, all ones or all zeros, in every byte of a word.
struct PlaneWords {
  uint64_t paint[PlaneCount], wipe[PlaneCount];
  PlaneWords(uint8_t paint_colour, uint8_t wipe_colour) {
    for (int p = 0; p < PlaneCount; ++p) {
      paint[p] = (paint_colour & (1 << p)) ? ~uint64_t{0} : 0;
      wipe[p] = (wipe_colour & (1 << p)) ? ~uint64_t{0} : 0;
    }
  }
};

// The blocks whose bytes row runs changed, gathered a row of blocks at a time: bit k of
// `bytes` is byte first + k of the rows (at most 64 of them).
struct ChangedBytes {
  int first;
  uint64_t bytes = 0;

  // Whether row y is the last of its row of blocks, or `last` (the last of the runs): its row
  // of blocks is then done.
  static bool EndsBlocks(int y, bool last) {
    static_assert((BlockRows & (BlockRows - 1)) == 0);
    return (y & (BlockRows - 1)) == BlockRows - 1 || last;
  }

  // The bytes of `differs` (a word of the rows at byte first + at) that are not zero.
  void Note(std::size_t at, uint64_t differs) {
    if (differs == 0) return;
    uint8_t each[8];
    std::memcpy(each, &differs, 8);
    for (std::size_t k = 0; k < 8; ++k) {
      if (each[k] != 0) bytes |= uint64_t{1} << (at + k);
    }
  }

  // The blocks of the changed bytes, in the row of blocks of row y, noted as written.
  void Done(Vga& vga, int y) {
    for (uint64_t left = bytes; left != 0;) {
      const int byte = first + std::countr_zero(left);
      MarkWritten(vga, y, y, byte, byte);
      // The other bytes of that block are noted with it.
      const int next = (byte / BlockBytes + 1) * BlockBytes - first;
      left = next >= 64 ? 0 : left & (~uint64_t{0} << next);
    }
    bytes = 0;
  }
};

// PutRowRuns on `Words` 8-byte words a row (the maps' rows `map_row` bytes apart), the rows
// walked once, top to bottom, with each word's running XOR of its maps kept from row to row, so
// that each line of plane memory is read and written once. Bitwise operations only: no byte
// order to mind. Only the blocks whose bytes changed are noted as written.
template <std::size_t Words>
void RowRunsInWords(Vga& vga, int top, int first, int rows, const uint8_t* paint_flips,
                    const uint8_t* wipe_flips, std::size_t map_row, const PlaneWords& colours) {
  const auto first_row = static_cast<std::size_t>(top * BytesPerPlaneRow + first);
  ChangedBytes marks{first};
  uint64_t painted[Words] = {}, wiping[Words] = {}, differs[Words] = {};
  for (int r = 0; r < rows; ++r) {
    const std::size_t map = static_cast<std::size_t>(r) * map_row;
    const std::size_t row = first_row + static_cast<std::size_t>(r * BytesPerPlaneRow);
    for (std::size_t w = 0; w < Words; ++w) {
      const std::size_t at = w * 8;
      uint64_t flips;
      std::memcpy(&flips, paint_flips + map + at, 8);
      painted[w] ^= flips;
      std::memcpy(&flips, wipe_flips + map + at, 8);
      wiping[w] ^= flips;
      const uint64_t wiped = wiping[w] & ~painted[w];
      const uint64_t changed = painted[w] | wiped;
      if (changed == 0) continue;
#pragma GCC unroll 4
      for (std::size_t p = 0; p < PlaneCount; ++p) {
        uint8_t* bytes = vga.planes[p].data() + row + at;
        uint64_t before;
        std::memcpy(&before, bytes, 8);
        const uint64_t plane =
            (before & ~changed) | (painted[w] & colours.paint[p]) | (wiped & colours.wipe[p]);
        differs[w] |= plane ^ before;
        std::memcpy(bytes, &plane, 8);
      }
    }
    if (ChangedBytes::EndsBlocks(top + r, r == rows - 1)) {
      for (std::size_t w = 0; w < Words; ++w) {
        marks.Note(w * 8, differs[w]);
        differs[w] = 0;
      }
      marks.Done(vga, top + r);
    }
  }
}

#if OMBRAVEL_AVX2_ROW_RUNS
// The same on one 32-byte lane a row.
[[gnu::target("avx2")]] void RowRunsInWideLane(Vga& vga, int top, int first, int rows,
                                               const uint8_t* paint_flips,
                                               const uint8_t* wipe_flips,
                                               const PlaneWords& colours) {
  const auto first_row = static_cast<std::size_t>(top * BytesPerPlaneRow + first);
  ChangedBytes marks{first};
  __m256i paint[PlaneCount], wipe[PlaneCount];
  for (std::size_t p = 0; p < PlaneCount; ++p) {
    paint[p] = _mm256_set1_epi64x(static_cast<long long>(colours.paint[p]));
    wipe[p] = _mm256_set1_epi64x(static_cast<long long>(colours.wipe[p]));
  }
  __m256i painted = _mm256_setzero_si256(), wiping = _mm256_setzero_si256();
  __m256i differs = _mm256_setzero_si256();
  constexpr std::size_t Ahead = 6;
  for (int r = 0; r < rows; ++r) {
    const std::size_t map = static_cast<std::size_t>(r) * 32;
    const std::size_t row = first_row + static_cast<std::size_t>(r * BytesPerPlaneRow);
    painted = _mm256_xor_si256(
        painted, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(paint_flips + map)));
    wiping = _mm256_xor_si256(
        wiping, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wipe_flips + map)));
    const __m256i wiped = _mm256_andnot_si256(painted, wiping);
    const __m256i changed = _mm256_or_si256(painted, wiped);
    for (std::size_t p = 0; p < PlaneCount; ++p) {
      __builtin_prefetch(vga.planes[p].data() + row + Ahead * BytesPerPlaneRow, 1);
    }
    if (!_mm256_testz_si256(changed, changed)) {
#pragma GCC unroll 4
      for (std::size_t p = 0; p < PlaneCount; ++p) {
        auto* bytes = reinterpret_cast<__m256i*>(vga.planes[p].data() + row);
        const __m256i before = _mm256_loadu_si256(bytes);
        const __m256i bits =
            _mm256_or_si256(_mm256_and_si256(painted, paint[p]), _mm256_and_si256(wiped, wipe[p]));
        const __m256i plane = _mm256_or_si256(_mm256_andnot_si256(changed, before), bits);
        differs = _mm256_or_si256(differs, _mm256_xor_si256(plane, before));
        _mm256_storeu_si256(bytes, plane);
      }
    }
    if (ChangedBytes::EndsBlocks(top + r, r == rows - 1)) {
      // A set bit for each of the 32 bytes that differs.
      const __m256i same = _mm256_cmpeq_epi8(differs, _mm256_setzero_si256());
      marks.bytes = ~static_cast<uint32_t>(_mm256_movemask_epi8(same));
      differs = _mm256_setzero_si256();
      marks.Done(vga, top + r);
    }
  }
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

}  // namespace

void PutRowRuns(Vga& vga, int top, int rows, int first, int count, const uint8_t* paint_flips,
                uint8_t paint_colour, const uint8_t* wipe_flips, uint8_t wipe_colour) {
  static_assert(PlaneCount == 4);
  const PlaneWords colours(paint_colour, wipe_colour);
#if OMBRAVEL_AVX2_ROW_RUNS
  if (count == 32 && HasAvx2()) {
    RowRunsInWideLane(vga, top, first, rows, paint_flips, wipe_flips, colours);
    return;
  }
#endif
  const auto map_row = static_cast<std::size_t>(count);
  if (count == 32) {
    RowRunsInWords<4>(vga, top, first, rows, paint_flips, wipe_flips, map_row, colours);
    return;
  }
  // Any other width a word at a time, each down all the rows.
  for (std::size_t at = 0; at + 8 <= map_row; at += 8) {
    RowRunsInWords<1>(vga, top, first + static_cast<int>(at), rows, paint_flips + at,
                      wipe_flips + at, map_row, colours);
  }
}

bool PlaneTakesBytesUnchanged(const Vga& vga, int plane) {
  const auto bit = static_cast<uint8_t>(1u << plane);
  return (vga.graphics[ReadMapSelectIndex] & 3) == plane && vga.map_mask == bit &&
         (vga.graphics[GraphicsModeIndex] & 3) == 0 &&
         (vga.graphics[EnableSetResetIndex] & bit) == 0 &&
         (vga.graphics[DataRotateIndex] & 0x18) == 0 && vga.graphics[BitMaskIndex] == 0xFF;
}

Rgb6 ShownColour(const Vga& vga, uint8_t colour) {
  return vga.dac[vga.palette[colour & 15u]];
}

}  // namespace pc
