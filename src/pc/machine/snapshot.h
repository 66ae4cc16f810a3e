// Snapshots of what the screen shows: an 8-bit palette PNG (graphics mode: palette index =
// colour index, the 16 shown colours as palette; text mode: the text screen drawn with the
// 8 × 16 font) or, in a text mode, the text screen as UTF-8 text, one line per row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/bios/screen_picture.h"
#include "pc/machine/png_file.h"
#include "pc/runtime/whole_file.h"

namespace pc {

// One item of the snapshot list (OMBRAVEL_SNAPSHOT).
struct SnapshotItem {
  int frame = 0;  // at the end of this frame (1, 2, ...); ExitFrame: when the program ends
  std::string path;
};

inline constexpr int ExitFrame = -1;

// Parses "N:PATH exit:PATH ..." (items separated by blanks), in order, and checks every PATH
// as far as it can be checked before anything is drawn: it ends in .png or .txt, its folder may
// be written into, it does not name a folder, and its name is not longer than the file system
// allows. False at the first item that fails, `error` then holding one line (without the
// variable's name); `items` holds the items parsed so far.
bool ParseSnapshotList(std::string_view text, std::vector<SnapshotItem>& items, std::string& error);

// Each file is written whole or not at all (WholeFile): into a fresh file beside PATH that
// replaces PATH in one step once it is complete (an existing file's mode is kept; a link named PATH
// is replaced, not followed). A write that fails (no room, a file-size limit) removes the fresh
// file and leaves PATH as it was. Both return false with `error` set (and errno) when the file
// cannot be written (or, for text, when the screen is in the graphics mode).
bool WritePngSnapshot(const std::string& path, std::string& error);
// Writes `width` × `height` colour indices (row by row) as an 8-bit palette PNG whose palette is
// the 16 colours that the screen shows now; false with `error` set when it cannot be written.
bool WritePalettePng(const std::string& path, int width, int height, const uint8_t* index,
                     std::string& error);
bool WriteTextSnapshot(const std::string& path, std::string& error);

// The same pictures into a file begun and not yet named (the render's outputs, placed together
// at the end), which they close; true when every byte is in it.
// (WritePalettePngFile, for the strip, is in pc/runtime/png_file.h.)
bool WritePngScreenFile(WholeFile& file);

}  // namespace pc
