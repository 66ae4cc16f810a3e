// Shared pieces of the analyzer's tests: host records laid out by hand (the one builder of the
// record's bytes that the tests use, apart from the host's own writer), the environment of a
// headless run, and the panel areas of the screen with a few comparisons of snapshots.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "analyzer/launch_token.h"
#include "png_read.h"
#include "run.h"

namespace analyzer_test {

using testing_support::IndexedImage;
using testing_support::RunResult;
using testing_support::TempDir;

// Byte offsets and sizes of the host's record, as the host lays it out.
inline constexpr size_t RecordBytes = 1541;
inline constexpr size_t ScopePosAt = 0;
inline constexpr size_t ScopeRingAt = 2;
inline constexpr size_t HostByteAt = 514;
inline constexpr size_t SpectrumPosAt = 515;
inline constexpr size_t SpectrumRingAt = 517;
inline constexpr int ScopeSlots = 512;
inline constexpr int SpectrumSlots = 1024;

struct RecordContent {
  uint16_t scope_pos = 0;
  std::function<uint8_t(int)> scope = [](int) { return uint8_t{128}; };
  uint8_t host_byte = 0;
  uint16_t spectrum_pos = 0;
  std::function<uint8_t(int)> spectrum = [](int) { return uint8_t{128}; };
};

inline std::vector<unsigned char> RecordOf(const RecordContent& c) {
  std::vector<unsigned char> bytes(RecordBytes, 0);
  bytes[ScopePosAt] = static_cast<unsigned char>(c.scope_pos & 0xFF);
  bytes[ScopePosAt + 1] = static_cast<unsigned char>(c.scope_pos >> 8);
  for (int s = 0; s < ScopeSlots; ++s) bytes[ScopeRingAt + static_cast<size_t>(s)] = c.scope(s);
  bytes[HostByteAt] = c.host_byte;
  bytes[SpectrumPosAt] = static_cast<unsigned char>(c.spectrum_pos & 0xFF);
  bytes[SpectrumPosAt + 1] = static_cast<unsigned char>(c.spectrum_pos >> 8);
  for (int s = 0; s < SpectrumSlots; ++s) {
    bytes[SpectrumRingAt + static_cast<size_t>(s)] = c.spectrum(s);
  }
  return bytes;
}

// The windows that the analyzer's copies make of a record: each ring from the slot its position
// names, wrapping; the scope's 512 samples fill the first half of its window.
inline std::array<uint8_t, 1024> ScopeWindowOf(const RecordContent& c) {
  std::array<uint8_t, 1024> w{};
  for (int k = 0; k < ScopeSlots; ++k) w[static_cast<size_t>(k)] = c.scope((c.scope_pos + k) & 511);
  return w;
}
inline std::array<uint8_t, 1024> SpectrumWindowOf(const RecordContent& c) {
  std::array<uint8_t, 1024> w{};
  for (int k = 0; k < SpectrumSlots; ++k)
    w[static_cast<size_t>(k)] = c.spectrum((c.spectrum_pos + k) & 1023);
  return w;
}

// Sample n of a sum of tones: 128 + round(sum of amplitude × cos(2π × cycles × n / 1024)).
struct Tone {
  double amplitude;
  double cycles_per_1024;
};
inline uint8_t ToneSample(int n, std::initializer_list<Tone> tones) {
  double v = 128;
  for (const Tone& t : tones) {
    v += t.amplitude * std::cos(2 * std::numbers::pi * t.cycles_per_1024 * n / 1024.0);
  }
  return static_cast<uint8_t>(std::lround(v));
}

// The record of the key and demonstration tests: a sine with a period of 64 samples in the
// scope ring, and
// two tones in the spectrum ring, one at bin 32 and one at bin 400 of the 1024-point spectrum,
// so that bars stand in both halves of the spectrum panel.
inline RecordContent SineRecord() {
  RecordContent c;
  c.scope = [](int n) { return ToneSample(n, {{100, 16}}); };
  c.spectrum = [](int n) { return ToneSample(n, {{60, 32}, {60, 400}}); };
  return c;
}

inline std::string WriteRecord(const TempDir& dir, const RecordContent& c,
                               const std::string& name = "host.rec") {
  const std::string path = dir / name;
  testing_support::WriteFile(path, RecordOf(c));
  return path;
}

// The environment of a headless run with that record, key script and snapshot list.
inline std::map<std::string, std::string> HeadlessEnv(const std::string& record,
                                                      const std::string& keys = "",
                                                      const std::string& snapshots = "") {
  std::map<std::string, std::string> env{{"OMBRAVEL_DISPLAY", "headless"}};
  if (!record.empty()) env["OMBRAVEL_HOST_BUFFER"] = record;
  if (!keys.empty()) env["OMBRAVEL_KEYS"] = keys;
  if (!snapshots.empty()) env["OMBRAVEL_SNAPSHOT"] = snapshots;
  return env;
}

inline std::string Token() {
  return std::string(LaunchToken);
}

inline RunResult RunAnalyzerProgram(const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env) {
  return testing_support::RunProgram(testing_support::Program("analyzer"), args, env);
}

inline bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

// Inclusive pixel rectangles of the screen.
struct Box {
  int left, top, right, bottom;
};
inline constexpr Box SpectrumInterior{64, 24, 576, 279};
inline constexpr Box ScopeInterior{64, 328, 256, 456};
inline constexpr Box WaterfallInterior{320, 328, 576, 456};

// Colours of the screen (palette indices).
inline constexpr uint8_t Black = 0;
inline constexpr uint8_t SpectrumFrameColour = 12;
inline constexpr uint8_t TraceColour = 14;
inline constexpr uint8_t RisingBarColour = 15;

inline int CountOf(const IndexedImage& image, Box box, uint8_t colour) {
  int count = 0;
  for (int y = box.top; y <= box.bottom; ++y) {
    for (int x = box.left; x <= box.right; ++x) count += image.at(x, y) == colour ? 1 : 0;
  }
  return count;
}

inline bool AllOf(const IndexedImage& image, Box box, uint8_t colour) {
  return CountOf(image, box, colour) == (box.right - box.left + 1) * (box.bottom - box.top + 1);
}

inline bool SameIn(const IndexedImage& a, const IndexedImage& b, Box box) {
  for (int y = box.top; y <= box.bottom; ++y) {
    for (int x = box.left; x <= box.right; ++x) {
      if (a.at(x, y) != b.at(x, y)) return false;
    }
  }
  return true;
}

// Screenshot files (OMBRA*.PCX) in a folder, by name.
inline std::vector<std::string> ScreenshotsIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("OMBRA") && name.ends_with(".PCX")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace analyzer_test
