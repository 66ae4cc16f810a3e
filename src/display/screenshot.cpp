#include "display/screenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "display/layout.h"
#include "pc/chips/vga.h"
#include "pc/machine/machine.h"
#include "pc/runtime/whole_file.h"

namespace {

constexpr uint8_t RunMarker = 0xC0;  // C0h plus a run length of 1..63
constexpr size_t MaxRun = 63;

constexpr std::array<uint8_t, PcxHeaderSize> MakeHeader() {
  std::array<uint8_t, PcxHeaderSize> h{};
  auto word = [&h](size_t at, uint16_t v) {
    h[at] = static_cast<uint8_t>(v & 0xFF);
    h[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  h[0] = 0x0A;  // manufacturer
  h[1] = 5;     // version
  h[2] = 1;     // run-length encoding
  h[3] = 1;     // bits per pixel in each plane
  word(8, 639);
  word(10, 479);
  word(12, 300);
  word(14, 300);
  // The screen's 16 colours, each 6-bit component times 4.
  for (size_t i = 0; i < ScreenPalette.size(); ++i) {
    h[16 + 3 * i] = static_cast<uint8_t>(ScreenPalette[i].red * 4);
    h[17 + 3 * i] = static_cast<uint8_t>(ScreenPalette[i].green * 4);
    h[18 + 3 * i] = static_cast<uint8_t>(ScreenPalette[i].blue * 4);
  }
  h[65] = 4;  // planes
  word(66, 80);
  word(68, 1);
  word(70, 640);
  word(72, 480);
  return h;
}

// The next name of the series: the last digit goes up, and a digit that passes '9' becomes '0'
// and carries into the one before it; the first digit is not checked.
void AdvanceName(std::string& name) {
  if (++name[7] > '9') {
    name[7] = '0';
    if (++name[6] > '9') {
      name[6] = '0';
      ++name[5];
    }
  }
}

// The first name of the series behind ExeDir that nothing bears (a file of any kind or mode,
// a link, a folder: lstat sees them all) after `name`; false when the series has run out.
bool NextFreeName(std::string_view ExeDir, std::string& name, std::string& path) {
  while (true) {
    AdvanceName(name);
    // A first digit past '9' makes no name of the series.
    if (name[5] > '9') return false;
    path = std::string(ExeDir) + name;
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0) return true;  // free, or the save will say why
  }
}

}  // namespace

const std::array<uint8_t, PcxHeaderSize> PcxHeaderTemplate = MakeHeader();

size_t EncodePlaneRow(const uint8_t* plane_row, uint8_t* out) {
  size_t length = 0;
  size_t i = 0;
  while (i < pc::BytesPerPlaneRow) {
    const uint8_t value = plane_row[i];
    size_t run = 1;
    while (i + run < pc::BytesPerPlaneRow && run < MaxRun && plane_row[i + run] == value) ++run;
    if (run == 1 && value < RunMarker) {
      out[length++] = value;
    } else {
      out[length++] = static_cast<uint8_t>(RunMarker + run);
      out[length++] = value;
    }
    i += run;
  }
  return length;
}

bool WriteScreenshotFile(pc::WholeFile& file) {
  std::unique_ptr<uint8_t[]> RowBuffer(new uint8_t[MaxEncodedRow]);
  std::copy(PcxHeaderTemplate.begin(), PcxHeaderTemplate.end(), RowBuffer.get());
  file.Put(RowBuffer.get(), PcxHeaderSize);
  uint8_t plane_row[pc::BytesPerPlaneRow];
  for (int y = 0; y < pc::ScreenHeight; ++y) {
    pc::VgaOut(pc::GraphicsIndexPort, pc::ReadMapSelectIndex);
    size_t length = 0;
    for (uint8_t p = 0; p < pc::PlaneCount; ++p) {
      pc::VgaOut(pc::GraphicsDataPort, p);
      const auto row = static_cast<uint32_t>(y * pc::BytesPerPlaneRow);
      for (uint32_t b = 0; b < pc::BytesPerPlaneRow; ++b) plane_row[b] = pc::VgaReadByte(row + b);
      length += EncodePlaneRow(plane_row, RowBuffer.get() + length);
    }
    // After a failed write the rows are still read, so that the adapter's registers end as
    // after every save; the file writes nothing more.
    file.Put(RowBuffer.get(), length);
  }
  return file.Close();
}

bool WriteScreenshot(std::string_view ExeDir, std::string& path, std::string& reason) {
  std::string name = "OMBRA000.PCX";
  if (!NextFreeName(ExeDir, name, path)) {
    path.clear();
    reason = "OMBRA001.PCX to OMBRA999.PCX are all taken";
    return false;
  }
  // The whole file first, beside the series; then the first free name, taken in one step that
  // fails when something bears the name (another program may have made it meanwhile): such a
  // name is left alone and the next one is tried.
  pc::WholeFile file;
  const std::string folder = ExeDir.empty() ? std::string(".") : std::string(ExeDir);
  if (file.Begin(folder) && WriteScreenshotFile(file)) {
    while (!file.TakeName(path)) {
      if (file.failure() != 0) break;
      if (!NextFreeName(ExeDir, name, path)) {
        path.clear();
        reason = "OMBRA001.PCX to OMBRA999.PCX are all taken";
        return false;
      }
    }
    if (file.failure() == 0) return true;
  }
  reason = std::strerror(file.failure());
  return false;
}

void SaveScreenshot(std::string_view ExeDir) {
  std::string path;
  std::string reason;
  if (WriteScreenshot(ExeDir, path, reason)) {
    pc::ShowNote("saved " + path);
    return;
  }
  if (path.empty()) {
    const std::string folder =
        ExeDir.empty() ? std::string("the current folder") : std::string(ExeDir);
    std::fprintf(stderr, "analyzer: cannot save a screenshot: %s in %s\n", reason.c_str(),
                 folder.c_str());
  } else {
    std::fprintf(stderr, "analyzer: cannot save a screenshot as %s: %s\n", path.c_str(),
                 reason.c_str());
  }
}
