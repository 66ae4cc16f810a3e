#include "display/waterfall.h"

#include <cmath>

#include "display/graph.h"
#include "display/layout.h"
#include "pc/chips/vga.h"

namespace {

constexpr int BottomRow = WaterfallInterior.bottom;
constexpr int FirstScrolledByte = WaterfallInterior.left / 8;      // x = 320
constexpr int LastScrolledByte = WaterfallInterior.right / 8 - 1;  // x = 568..575
constexpr int16_t NewColumn = WaterfallInterior.right - 1;
static_assert(FirstScrolledByte == 40 && LastScrolledByte == 71 && NewColumn == 575);

void WaitForRetraceStart() {
  while (pc::VgaIn(pc::InputStatus1Port) & pc::VerticalRetraceBit) {
  }
  while (!(pc::VgaIn(pc::InputStatus1Port) & pc::VerticalRetraceBit)) {
  }
}

// Shifts one plane's bytes 40..71 of rows `top`..456 left by one pixel, bit 7 of each byte
// carried into bit 0 of its left neighbour.
void ShiftPlane(int top) {
  for (int y = top; y <= BottomRow; ++y) {
    const auto row = static_cast<uint32_t>(y * pc::BytesPerPlaneRow);
    auto carry = static_cast<uint8_t>(pc::VgaReadByte(row + LastScrolledByte) & 1);
    for (int b = LastScrolledByte; b >= FirstScrolledByte; --b) {
      const uint8_t v = pc::VgaReadByte(row + static_cast<uint32_t>(b));
      pc::VgaWriteByte(row + static_cast<uint32_t>(b), static_cast<uint8_t>((v << 1) | carry));
      carry = static_cast<uint8_t>(v >> 7);
    }
  }
}

}  // namespace

uint8_t WaterfallColour(int16_t L) {
  return static_cast<uint8_t>(std::lrintl(10 * L / 256.0L));
}

WaterfallColumnRows DrawnColumnRows(const AnalyzerEngine& engine) {
  const auto top = static_cast<int16_t>(std::lrintl(engine.LastBin / 4.0L));
  return {static_cast<int16_t>(BottomRow - top), static_cast<int16_t>(BottomRow - engine.FirstBin)};
}

void AdvanceWaterfall(const AnalyzerEngine& engine, const SpectrumPanel& panel) {
  const auto R = static_cast<int>(std::lrintl(engine.FftSize / 8.0L));
  pc::VgaOut(pc::GraphicsIndexPort, pc::ReadMapSelectIndex);
  pc::VgaOut(pc::SequencerIndexPort, pc::MapMaskIndex);
  WaitForRetraceStart();
  for (uint8_t p = 0; p < pc::PlaneCount; ++p) {
    pc::VgaOut(pc::GraphicsDataPort, p);
    pc::VgaOut(pc::SequencerDataPort, static_cast<uint8_t>(1 << p));
    ShiftPlane(BottomRow - R);
  }
  pc::VgaOut(pc::SequencerIndexPort, pc::MapMaskIndex);
  pc::VgaOut(pc::SequencerDataPort, 0x0F);
  const auto top = static_cast<int16_t>(BottomRow - DrawnColumnRows(engine).top);
  for (int16_t r = engine.FirstBin; r <= top; ++r) {
    int16_t L = 0;
    for (int k = 0; k < 4; ++k) {
      const int16_t level = panel.BinLevel[static_cast<size_t>(4 * r + k)];
      if (level > L) L = level;
    }
    SetColor(WaterfallColour(L));
    const auto y = static_cast<int16_t>(BottomRow - r);
    Line(NewColumn, y, NewColumn, y);
  }
}
