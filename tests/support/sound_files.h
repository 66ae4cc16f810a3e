// Sound files that the tests make for themselves.
#pragma once

#include <string>

namespace testing_support {

// Writes to `path` two hours of 16-bit WAV at 8 kHz, silent but for a sweeping tone from
// 6990 s to 7010 s: a sparse file, made at once and taking no room. Returns `path`.
std::string SparseHoursWav(const std::string& path);

}  // namespace testing_support
