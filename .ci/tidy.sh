#!/usr/bin/env bash
# clang-tidy (the checks of .clang-tidy) over every source in src/, on the compilation database
# of a configured build folder (default: build). Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
if ! command -v run-clang-tidy >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-tidy
fi
# The build's GCC-only warning switches mean nothing to clang.
run-clang-tidy -p "$build" -j "$(nproc)" -quiet -extra-arg=-Wno-unknown-warning-option \
  "$(pwd)/src/" > "$build/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u | head -50
  echo "clang-tidy found the above (whole log: $build/clang-tidy.log)"
  exit 1
}
echo "clang-tidy: no findings"
