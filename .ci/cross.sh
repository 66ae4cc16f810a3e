#!/usr/bin/env bash
# CI: the cross builds. i386 (32-bit x86, doubles on the x87 unit): built with Debian's
# i686-linux-gnu-g++, the whole suite run natively. arm64: built with crossbuild-essential-arm64,
# its tests run under qemu-user (no binfmt: CMake runs the tests through the emulator and the
# build starts its child programs through it, see src/child_emulator.h.in), every test but those
# labelled not_emulated (each label gives its reason beside it). Then renders of a set of
# signals from all three builds must be byte-identical to the x86-64 ones.
# Usage: bash .ci/cross.sh [i386|arm64|renders]...   (all of them when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(i386 arm64 renders)

# The libraries that CMake looks for, for each foreign architecture (keep in step with the
# pkg_check_modules and find_package lines of the CMakeLists).
LIBS="libsdl2-dev libx11-dev libxext-dev libpng-dev libsndfile1-dev libsoxr-dev libavformat-dev
  libavcodec-dev libavutil-dev libgtest-dev pkg-config"
packages="g++-i686-linux-gnu crossbuild-essential-arm64 qemu-user"
for lib in $LIBS; do packages="$packages $lib:i386 $lib:arm64"; done
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=$([ "$(id -u)" = 0 ] || echo sudo)
  $SUDO dpkg --add-architecture i386
  $SUDO dpkg --add-architecture arm64
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi

configure() {  # folder toolchain
  cmake -S . -B "$1" -DCMAKE_TOOLCHAIN_FILE="cmake/$2.cmake" -DOMBRAVEL_WERROR=ON >/dev/null
  cmake --build "$1" -j "$JOBS"
}

for step in "${steps[@]}"; do
  case $step in
    i386)
      configure build-i386 i686-linux-gnu
      (cd build-i386 && ctest --output-on-failure -j "$JOBS")
      ;;
    arm64)
      configure build-arm64 aarch64-linux-gnu
      # Generous limits: every program runs some ten times slower under the emulator.
      (cd build-arm64 && ctest --output-on-failure -j "$JOBS" -LE not_emulated --timeout 900)
      ;;
    renders)
      make build >/dev/null
      bash .ci/render-digests.sh build/bin > build/render-digests.txt
      for arch in i386 arm64; do
        [ -x "build-$arch/bin/ombravel" ] || continue
        runner=""
        [ "$arch" = arm64 ] && runner="qemu-aarch64"
        bash .ci/render-digests.sh "build-$arch/bin" $runner > "build-$arch/render-digests.txt"
        if ! diff -u build/render-digests.txt "build-$arch/render-digests.txt"; then
          echo "cross: the $arch renders differ from the x86-64 ones (above)" >&2
          exit 1
        fi
        echo "cross: $arch renders are byte-identical to x86-64's ($(wc -l < build/render-digests.txt) files)"
      done
      ;;
    *)
      echo "cross: unknown step '$step' (i386, arm64 or renders)" >&2
      exit 2
      ;;
  esac
done
