// The screenshot writer: the whole screen as a PCX file (version 5, 640 × 480, four bit
// planes, run-length encoded, the fixed 16-colour palette) named OMBRA001.PCX, OMBRA002.PCX,
// ... in the analyzer's folder, the first name of the series that nothing bears yet.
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

// Writes the screen as the next free file of the series behind ExeDir (a folder ending in
// '/', or empty for the current folder). A new file is created exclusively (never through a
// link); an existing entry of the series, whatever its kind or mode, is never written: its
// name is taken and the next one is tried. A file that cannot be written whole (no room, a
// file-size limit) is removed again. True with `path` naming the file; false with `reason`
// (the system's words, or that all 999 names are taken; `path` is then empty) when there is no
// file. The Read Map Select register is left at plane 3 and the Graphics Controller index at 4.
bool WriteScreenshot(std::string_view ExeDir, std::string& path, std::string& reason);

// F11: WriteScreenshot, nothing shown on the screen; a save that fails (no room, a file-size
// limit, a folder that may not be written) is reported in one stderr line naming the file and
// the reason, and the analyzer goes on.
void SaveScreenshot(std::string_view ExeDir);
