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

// Creates the first name of the series behind ExeDir that nothing bears yet. The name is
// tested by creating it: whatever already bears a name of the series (a file of any kind or
// mode, a link, a folder) keeps it untouched, and a name that appears between two looks is
// simply the next one taken. Returns the open file, or -1 with the reason in `reason` (and
// `path` empty when the series has run out).
int CreateNextFile(std::string_view ExeDir, std::string& path, std::string& reason) {
  std::string name = "OMBRA000.PCX";
  while (true) {
    AdvanceName(name);
    // A first digit past '9' makes no name of the series.
    if (name[5] > '9') {
      path.clear();
      reason = "OMBRA001.PCX to OMBRA999.PCX are all taken";
      return -1;
    }
    path = std::string(ExeDir) + name;
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      reason = std::strerror(errno);
      return -1;
    }
  }
}

// Writes all of it; false with errno set when the file takes less (no room, a size limit).
bool WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// A save that could not be written whole leaves nothing behind: the file goes, if the name
// still belongs to the file that the save created.
void RemovePartial(const struct stat& made, const std::string& path) {
  struct stat named {};
  if (lstat(path.c_str(), &named) == 0 && made.st_dev == named.st_dev &&
      made.st_ino == named.st_ino) {
    unlink(path.c_str());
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

bool WriteScreenshot(std::string_view ExeDir, std::string& path, std::string& reason) {
  std::unique_ptr<uint8_t[]> RowBuffer(new uint8_t[MaxEncodedRow]);
  const int fd = CreateNextFile(ExeDir, path, reason);
  if (fd < 0) return false;
  std::copy(PcxHeaderTemplate.begin(), PcxHeaderTemplate.end(), RowBuffer.get());
  int failure = WriteAll(fd, RowBuffer.get(), PcxHeaderSize) ? 0 : errno;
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
    // after every save; nothing more is written.
    if (failure == 0 && !WriteAll(fd, RowBuffer.get(), length)) failure = errno;
  }
  struct stat made {};
  const bool known = fstat(fd, &made) == 0;
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0) return true;
  if (known) RemovePartial(made, path);
  reason = std::strerror(failure);
  return false;
}

void SaveScreenshot(std::string_view ExeDir) {
  std::string path;
  std::string reason;
  if (WriteScreenshot(ExeDir, path, reason)) return;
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
