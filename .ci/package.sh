#!/usr/bin/env bash
# CI: the Debian package, clean and reproducible. lintian finds no error and no warning in it,
# and two builds of the same commit, in two build folders of different names, give the same
# bytes (the files carry the last commit's time; nothing of the build folders gets in).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v lintian >/dev/null 2>&1; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq lintian
fi
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
debs=()
for build in build-package build-package-again; do
  rm -rf "$build"
  make package BUILD="$build" CMAKE_FLAGS="-DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo" \
    >/dev/null
  debs+=("$(ls "$build"/ombravel_*.deb)")
done
lintian --fail-on error,warning "${debs[0]}"
if ! cmp "${debs[0]}" "${debs[1]}"; then
  echo "the two packages differ:" >&2
  for deb in "${debs[@]}"; do
    mkdir -p "$deb.contents" && dpkg-deb -R "$deb" "$deb.contents"
  done
  diff -r "${debs[0]}.contents" "${debs[1]}.contents" >&2 || true
  exit 1
fi
echo "package: lintian clean, two builds byte-identical: ${debs[0]}"
