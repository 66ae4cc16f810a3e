/*
 * Draws strings one cell at a time through BIOS calls, beside independent uppercase and video-mode
 * helpers.
 */
#include "textcell/textcell.h"

#include "pc/bios/video_bios.h"

void UpcaseString(std::string& S) {
  for (char& c : S) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
}

void WriteTextAt(uint8_t Col, uint8_t Row, uint16_t Colour, std::string_view S) {
  if (S.empty()) return;
  const auto fill = static_cast<uint8_t>(Colour >> 8);
  // Colour 018Eh gives fill 01h and attribute 8Fh; on the graphics screen 0Fh XOR 01h shows 0Eh.
  const auto attribute = static_cast<uint8_t>((Colour & 0xFF) ^ fill);
  auto position = static_cast<uint16_t>((Row << 8) | Col);
  for (char c : S) {
    const auto row = static_cast<uint8_t>(position >> 8);
    const auto column = static_cast<uint8_t>(position & 0xFF);
    pc::BiosSetCursor(row, column);
    // Must precede the write, whose exclusive or would otherwise mix with the cell's old pixels.
    pc::BiosScrollUp(1, fill, row, column, row, column);
    pc::BiosWriteCharAttr(static_cast<uint8_t>(c), attribute, 1);
    // The row advances only when the column passes FFh, not at the screen's right edge.
    ++position;
  }
}

uint8_t GetVideoMode() {
  return pc::BiosGetMode();
}

void SetVideoMode(uint8_t Mode) {
  pc::BiosSetMode(Mode);
}
