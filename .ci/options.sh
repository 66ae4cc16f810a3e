#!/usr/bin/env bash
# CI: the build options' other builds. Without the window backend every test passes (those of
# the window skip, and the host says that this build has no window); without the tests the
# programs and the benchmarks still build (no GoogleTest needed).
set -euo pipefail
cd "$(dirname "$0")/.."
make test BUILD=build-nowindow CMAKE_FLAGS="-DOMBRAVEL_WINDOW=OFF"
make build BUILD=build-notests CMAKE_FLAGS="-DBUILD_TESTING=OFF"
