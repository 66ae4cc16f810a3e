// The stand-in video BIOS (the services of interrupt 10h that the programs use) and the text
// screen it keeps in the text modes. In mode 12h the character services draw into the planes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

// BIOS video mode numbers.
inline constexpr uint8_t Mode40x25Grey = 0x00;
inline constexpr uint8_t Mode40x25Colour = 0x01;
inline constexpr uint8_t Mode80x25Grey = 0x02;
inline constexpr uint8_t Mode80x25Colour = 0x03;
inline constexpr uint8_t Mode80x25Mono = 0x07;
inline constexpr uint8_t ModeVga640x480 = 0x12;

inline constexpr int TextRows = 25;
inline constexpr int MaxTextColumns = 80;
inline constexpr int GraphicsTextRows = 30;  // 8 × 16 cells on the 640 × 480 screen
inline constexpr uint8_t DefaultTextAttribute = 0x07;

struct TextCell {
  uint8_t character = ' ';
  uint8_t attribute = DefaultTextAttribute;
};

struct VideoBios {
  uint8_t mode = Mode80x25Colour;
  uint8_t columns = 80;
  uint8_t cursor_row = 0;
  uint8_t cursor_column = 0;
  std::array<TextCell, TextRows * MaxTextColumns> text{};  // row-major, `columns` cells a row
  int service_calls = 0;  // counts every service call, so tests can see that none was made
};

VideoBios& TheVideoBios();

bool IsTextMode(uint8_t mode);

// Function 00h: set the mode and clear the screen (text modes: blanks in attribute 07h; mode
// 12h: all planes 0, default palette). The cursor goes to the top left cell.
void BiosSetMode(uint8_t mode);
// Function 0Fh: the current mode.
uint8_t BiosGetMode();
// Function 02h on page 0.
void BiosSetCursor(uint8_t row, uint8_t column);
// Function 06h: scroll the window (top, left)-(bottom, right) up by `lines` (0: clear it); the
// lines brought in are blank in `fill` (in mode 12h: colour fill AND 0Fh).
void BiosScrollUp(uint8_t lines, uint8_t fill, uint8_t top, uint8_t left, uint8_t bottom,
                  uint8_t right);
// Function 09h on page 0: `count` copies of `character` from the cursor on, running on into
// the next row and stopping at the screen's last cell; cursor unmoved. A cursor outside the
// screen's cells draws nothing. In mode 12h a set bit 7 of `attribute` combines the glyph with
// colour attribute AND 0Fh by exclusive or and leaves the other pixels; otherwise the cell
// becomes the glyph in that colour on colour 0.
void BiosWriteCharAttr(uint8_t character, uint8_t attribute, uint16_t count);

// The cell at (row, column) of the text screen.
TextCell& TextAt(VideoBios& bios, int row, int column);

}  // namespace pc
