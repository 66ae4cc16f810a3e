#!/usr/bin/env bash
# CI: the build options' other builds, and `make run` without a display. Without the window
# backend every test passes (those of the window skip, and the host says that this build has no
# window); without the tests the programs and the benchmarks still build (no GoogleTest needed).
set -euo pipefail
cd "$(dirname "$0")/.."
# Without the window backend and without FFmpeg in one build: a file that only FFmpeg reads is
# then named in one line with how to convert it.
make test BUILD=build-nowindow CMAKE_FLAGS="-DOMBRAVEL_WINDOW=OFF -DOMBRAVEL_FFMPEG=OFF"
make build BUILD=build-notests CMAKE_FLAGS="-DBUILD_TESTING=OFF"
# `make run` where DISPLAY names no server (a stale value) gives the headless demonstration.
rm -f build/demo-last-frame.png
DISPLAY=:777 WAYLAND_DISPLAY= make run
test -s build/demo-last-frame.png
