// Shared pieces of the analyzer's tests: host records (built by tests/support's one builder of
// the record's bytes), the environment of a headless run, and the panel areas of the screen with a
// few comparisons of snapshots.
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
#include "host_record_builder.h"
#include "png_read.h"
#include "run.h"

namespace analyzer_test {

using namespace testing_support::host_record_builder;
using testing_support::IndexedImage;
using testing_support::RunResult;
using testing_support::TempDir;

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
