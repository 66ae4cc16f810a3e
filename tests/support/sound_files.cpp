/*
 * Makes WAV files in two ways: short ones through libsndfile, from samples that the caller gives,
 * and a very long one by writing the header bytes directly and leaving the silence as holes in the
 * file.
 */
#include "sound_files.h"

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace testing_support {
namespace {

SNDFILE* OpenMonoWav(const std::string& path, int rate, int format) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  return file;
}

}  // namespace

void WriteMonoWav(const std::string& path, int rate, const std::vector<short>& samples) {
  SNDFILE* file = OpenMonoWav(path, rate, SF_FORMAT_PCM_16);
  // With one channel the item count equals the number of samples.
  sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

void WriteMonoWav(const std::string& path, int rate, const std::vector<float>& samples) {
  SNDFILE* file = OpenMonoWav(path, rate, SF_FORMAT_FLOAT);
  sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

std::string SparseHoursWav(const std::string& path) {
  constexpr uint32_t Rate = 8000;
  constexpr uint32_t DataBytes = 2 * Rate * 7200;
  std::vector<uint8_t> header = {
      'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0, 0, 1, 0,
      1,   0,   0,   0,   0, 0, 0, 0, 0,   0,   2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
  // Writes a value little-endian, as WAV requires: 8000 (0x1F40) becomes 40 1F 00 00.
  const auto put = [&](size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  // The RIFF size leaves out the file's first 8 bytes: 44 - 8 = 36 header bytes plus the data.
  put(4, DataBytes + 36);
  put(24, Rate);
  put(28, 2 * Rate);
  put(40, DataBytes);
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(header.data()),
             static_cast<std::streamsize>(header.size()));
  std::vector<int16_t> tone(20 * Rate);
  for (size_t i = 0; i < tone.size(); ++i) {
    const double t = static_cast<double>(i) / Rate;
    // The pitch is the derivative of the phase, 300 + 80 t, so it climbs from 300 Hz to 1900 Hz
    // over the 20 s, below half the sample rate.
    tone[i] = static_cast<int16_t>(
        std::lround(12000 * std::sin(2 * std::numbers::pi * (300 + 40 * t) * t)));
  }
  // Seeking past the end leaves a hole that reads as zeros, which is silence in 16-bit PCM.
  file.seekp(static_cast<std::streamoff>(header.size() + 2 * size_t{Rate} * 6990));
  file.write(reinterpret_cast<const char*>(tone.data()),
             static_cast<std::streamsize>(2 * tone.size()));
  file.close();
  // The file is closed first so that buffered samples are written before the size changes. Growing
  // it to 44 + 115,200,000 bytes adds the silent last 190 s.
  std::filesystem::resize_file(path, header.size() + DataBytes);
  return path;
}

}  // namespace testing_support
