// The screenshot writer: the whole screen as a PCX file (version 5, 640 × 480, four bit
// planes, run-length encoded, the fixed 16-colour palette) named OMBRA001.PCX, OMBRA002.PCX,
// ... in the analyzer's folder, the first name of the series that nothing bears yet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/runtime/whole_file.h"

inline constexpr size_t PcxHeaderSize = 128;
inline constexpr size_t MaxEncodedRow = 640;  // 4 planes of 80 bytes, 2 bytes each at worst

// The fixed 128-byte header of every screenshot.
extern const std::array<uint8_t, PcxHeaderSize> PcxHeaderTemplate;

// Run-length encodes one plane's 80 bytes of a row into `out`; returns the encoded length.
size_t EncodePlaneRow(const uint8_t* plane_row, uint8_t* out);

// Writes the screen as the next free file of the series behind ExeDir (a folder ending in
// '/', or empty for the current folder). The file is written whole beside the series first
// and then given the first name that nothing bears, in one step that fails when something does:
// an existing entry of the series, whatever its kind or mode, is never written to or replaced,
// and a name that appears meanwhile is simply the next one taken. A file that cannot be written
// whole (no room, a file-size limit) leaves nothing. True with `path` naming the file; false
// with `reason` (the system's words, `path` then naming the file it would have been; or that
// all 999 names are taken, `path` then empty) when there is no file. The Read Map Select
// register is left at plane 3 and the Graphics Controller index at 4.
bool WriteScreenshot(std::string_view ExeDir, std::string& path, std::string& reason);

// The screen as a screenshot into `file` (begun, not yet named), which it closes; true when
// every byte is in it. Leaves the adapter's registers as WriteScreenshot does.
bool WriteScreenshotFile(pc::WholeFile& file);

// F11: WriteScreenshot, nothing shown on the screen; the saved file named in a note (stderr, and
// the window's title for a moment: pc::ShowNote); a save that fails (no room, a file-size
// limit, a folder that may not be written) is reported in one stderr line naming the file and
// the reason, and the analyzer goes on.
void SaveScreenshot(std::string_view ExeDir);
