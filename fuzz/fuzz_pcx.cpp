// The screenshot writer on any picture in video memory: the file it writes is read back by a
// strict reader of our own, which must find the same four planes; and one plane's row of any
// 80 bytes encodes into at most 160 bytes that decode back to it.
//
// Input: the bytes of the four planes, repeated to fill them.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/support/pcx_rows.h"
#include "display/screenshot.h"
#include "pc/chips/vga.h"

namespace {

char shot_folder[] = "/tmp/ombravel-fuzz-pcx-XXXXXX";

void RemoveShotFolder() {
  rmdir(shot_folder);
}

// A folder of its own for the screenshots, made once and removed when the fuzzer ends.
const std::string& ShotFolder() {
  static const std::string folder = [] {
    if (mkdtemp(shot_folder) == nullptr) std::abort();
    std::atexit(RemoveShotFolder);
    return std::string(shot_folder) + "/";
  }();
  return folder;
}

void CheckOneRow(const uint8_t* data, size_t size) {
  uint8_t row[pc::BytesPerPlaneRow];
  for (size_t i = 0; i < sizeof row; ++i) row[i] = data[i % size];
  uint8_t encoded[2 * pc::BytesPerPlaneRow];
  const size_t length = EncodePlaneRow(row, encoded);
  if (length > sizeof encoded) std::abort();
  std::vector<uint8_t> decoded;
  for (size_t at = 0; at < length;) {
    const uint8_t b = encoded[at++];
    if (b >= 0xC0) {
      if (at >= length || b == 0xC0) std::abort();
      decoded.insert(decoded.end(), b - 0xC0u, encoded[at++]);
    } else {
      decoded.push_back(b);
    }
  }
  if (decoded.size() != sizeof row || std::memcmp(decoded.data(), row, sizeof row) != 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CheckOneRow(data, size);
  pc::Vga& vga = pc::TheVga();
  pc::ResetVga(vga);
  size_t at = 0;
  for (auto& plane : vga.planes) {
    for (uint8_t& byte : plane) byte = data[at++ % size];
  }
  SaveScreenshot(ShotFolder());
  const std::string path = ShotFolder() + "OMBRA001.PCX";
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  unlink(path.c_str());
  const pcx_rows::Picture picture = pcx_rows::Read(file);
  if (!picture.ok()) std::abort();
  for (size_t p = 0; p < vga.planes.size(); ++p) {
    if (picture.planes[p].size() != vga.planes[p].size() ||
        std::memcmp(picture.planes[p].data(), vga.planes[p].data(), vga.planes[p].size()) != 0) {
      std::abort();
    }
  }
  return 0;
}
