// The screenshot writer: the whole screen as a PCX file (version 5, 640 × 480, four bit
// planes, run-length encoded, the fixed 16-colour palette) named OMBRA001.PCX, OMBRA002.PCX,
// ... in the analyzer's folder, the first name of the series that does not open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr size_t PcxHeaderSize = 128;
inline constexpr size_t MaxEncodedRow = 640;  // 4 planes of 80 bytes, 2 bytes each at worst

// The fixed 128-byte header of every screenshot.
extern const std::array<uint8_t, PcxHeaderSize> PcxHeaderTemplate;

// Run-length encodes one plane's 80 bytes of a row into `out`; returns the encoded length.
size_t EncodePlaneRow(const uint8_t* plane_row, uint8_t* out);

// Saves the screen as the next free file of the series behind ExeDir (a folder ending in '/',
// or empty for the current folder). Reports nothing: a name that cannot be created leaves no
// file, and write errors are not examined. The Read Map Select register is left at plane 3
// and the Graphics Controller index at 4.
void SaveScreenshot(std::string_view ExeDir);
