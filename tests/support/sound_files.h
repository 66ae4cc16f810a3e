// Sound files that the tests make for themselves.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Writes to `path` two hours of 16-bit WAV at 8 kHz, silent but for a sweeping tone from
// 6990 s to 7010 s: a sparse file, made at once and taking no room. Returns `path`.
std::string SparseHoursWav(const std::string& path);

// Writes `samples` to `path` as a one-channel WAV at `rate`: 16-bit PCM for shorts, 32-bit
// float for floats. Throws when the file cannot be written.
void WriteMonoWav(const std::string& path, int rate, const std::vector<short>& samples);
void WriteMonoWav(const std::string& path, int rate, const std::vector<float>& samples);

}  // namespace testing_support
