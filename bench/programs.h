// What the benchmark programs share: where the programs they run are.
#pragma once

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

// `ombravel` in the folder of the running benchmark (the build's bin/).
inline std::string Ombravel() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) std::abort();
  buffer[n] = '\0';
  return (std::filesystem::path(buffer).parent_path() / "ombravel").string();
}

// A fresh folder under the temporary folder, named from `prefix` (e.g. "ombravel-bench-").
inline std::string MakeTemporaryFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

}  // namespace bench
