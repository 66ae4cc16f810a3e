#include "display/screenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "display/layout.h"
#include "pc/chips/vga.h"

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

// Whether a file of that name opens for reading and writing; such a name is taken.
bool Opens(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The first name of the series that does not open; empty when the series has run out (a
// first digit past '9' makes no valid name).
std::string ChooseName(std::string_view ExeDir) {
  std::string name = "OMBRA000.PCX";
  while (true) {
    if (++name[7] > '9') {
      name[7] = '0';
      if (++name[6] > '9') {
        name[6] = '0';
        ++name[5];
      }
    }
    if (name[5] > '9') return {};
    std::string path = std::string(ExeDir) + name;
    if (!Opens(path)) return path;
  }
}

// Creates or replaces the file without following a symbolic link; new files get the user's
// umask and an existing file keeps its mode. Anything but a regular file is left alone.
int CreateScreenshotFile(const std::string& path) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void WriteAll(int fd, const uint8_t* data, size_t length) {
  // Write errors and short writes are not examined; the remaining rows are still written.
  const ssize_t ignored = write(fd, data, length);
  (void)ignored;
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

void SaveScreenshot(std::string_view ExeDir) {
  const std::string path = ChooseName(ExeDir);
  if (path.empty()) return;
  std::unique_ptr<uint8_t[]> RowBuffer(new uint8_t[MaxEncodedRow]);
  const int fd = CreateScreenshotFile(path);
  if (fd < 0) return;
  std::copy(PcxHeaderTemplate.begin(), PcxHeaderTemplate.end(), RowBuffer.get());
  WriteAll(fd, RowBuffer.get(), PcxHeaderSize);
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
    WriteAll(fd, RowBuffer.get(), length);
  }
  close(fd);
}
