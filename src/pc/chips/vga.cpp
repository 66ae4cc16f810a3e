#include "pc/chips/vga.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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
  const auto first = static_cast<std::size_t>(top * BytesPerPlaneRow + x / 8);
  const auto last = static_cast<std::size_t>(bottom * BytesPerPlaneRow + x / 8);
  // One pass down the column, all four planes at each pixel.
  for (std::size_t at = first; at <= last; at += BytesPerPlaneRow) {
    plane0[at] = static_cast<uint8_t>((plane0[at] & keep) | bit0);
    plane1[at] = static_cast<uint8_t>((plane1[at] & keep) | bit1);
    plane2[at] = static_cast<uint8_t>((plane2[at] & keep) | bit2);
    plane3[at] = static_cast<uint8_t>((plane3[at] & keep) | bit3);
  }
}

void PutRowRuns(Vga& vga, int top, int rows, int first, int count, const uint8_t* paint_flips,
                uint8_t paint_colour, const uint8_t* wipe_flips, uint8_t wipe_colour) {
  static_assert(PlaneCount == 4);
  // Bitwise operations on 8 or 16 bytes at once, in memory order: no byte order to mind. Each
  // stretch of bytes goes down the rows with its maps' running XOR.
  const auto size = static_cast<std::size_t>(count);
  const auto first_row = static_cast<std::size_t>(top * BytesPerPlaneRow + first);
  std::size_t at = 0;
#if defined(__SSE2__)
  auto all16 = [](uint8_t colour, int p) {
    return _mm_set1_epi8((colour & (1 << p)) ? static_cast<char>(-1) : char{0});
  };
  const __m128i paint16[PlaneCount] = {all16(paint_colour, 0), all16(paint_colour, 1),
                                       all16(paint_colour, 2), all16(paint_colour, 3)};
  const __m128i wipe16[PlaneCount] = {all16(wipe_colour, 0), all16(wipe_colour, 1),
                                      all16(wipe_colour, 2), all16(wipe_colour, 3)};
  for (; at + 16 <= size; at += 16) {
    __m128i painted = _mm_setzero_si128(), wiping = _mm_setzero_si128();
    for (int r = 0; r < rows; ++r) {
      const std::size_t map = static_cast<std::size_t>(r) * size + at;
      painted = _mm_xor_si128(painted,
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(paint_flips + map)));
      wiping = _mm_xor_si128(wiping,
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(wipe_flips + map)));
      const __m128i wiped = _mm_andnot_si128(painted, wiping);
      const __m128i changed = _mm_or_si128(painted, wiped);
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(changed, _mm_setzero_si128())) == 0xFFFF) continue;
      const std::size_t row = first_row + static_cast<std::size_t>(r * BytesPerPlaneRow) + at;
      for (std::size_t p = 0; p < PlaneCount; ++p) {
        auto* bytes = reinterpret_cast<__m128i*>(vga.planes[p].data() + row);
        const __m128i kept = _mm_andnot_si128(changed, _mm_loadu_si128(bytes));
        const __m128i bits =
            _mm_or_si128(_mm_and_si128(painted, paint16[p]), _mm_and_si128(wiped, wipe16[p]));
        _mm_storeu_si128(bytes, _mm_or_si128(kept, bits));
      }
    }
  }
#endif
  auto all = [](uint8_t colour, int p) { return (colour & (1 << p)) ? ~uint64_t{0} : uint64_t{0}; };
  const uint64_t paint8[PlaneCount] = {all(paint_colour, 0), all(paint_colour, 1),
                                       all(paint_colour, 2), all(paint_colour, 3)};
  const uint64_t wipe8[PlaneCount] = {all(wipe_colour, 0), all(wipe_colour, 1), all(wipe_colour, 2),
                                      all(wipe_colour, 3)};
  for (; at + 8 <= size; at += 8) {
    uint64_t painted = 0, wiping = 0;
    for (int r = 0; r < rows; ++r) {
      const std::size_t map = static_cast<std::size_t>(r) * size + at;
      uint64_t flips;
      std::memcpy(&flips, paint_flips + map, 8);
      painted ^= flips;
      std::memcpy(&flips, wipe_flips + map, 8);
      wiping ^= flips;
      const uint64_t wiped = wiping & ~painted;
      const uint64_t changed = painted | wiped;
      if (changed == 0) continue;
      const std::size_t row = first_row + static_cast<std::size_t>(r * BytesPerPlaneRow) + at;
      for (std::size_t p = 0; p < PlaneCount; ++p) {
        uint8_t* bytes = vga.planes[p].data() + row;
        uint64_t plane;
        std::memcpy(&plane, bytes, 8);
        plane = (plane & ~changed) | (painted & paint8[p]) | (wiped & wipe8[p]);
        std::memcpy(bytes, &plane, 8);
      }
    }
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
