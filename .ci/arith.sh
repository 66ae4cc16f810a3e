#!/usr/bin/env bash
# The software form of the extended arithmetic on x86-64: the whole suite built with
# OMBRAVEL_ARITHMETIC=soft, the differential test against the x87 at ten million operands a
# case, and renders of a set of signals (screens, PCX screenshots, spectrogram strips) that
# must be byte for byte the x87 build's.
set -euo pipefail
cd "$(dirname "$0")/.."
make test BUILD=build-soft CMAKE_FLAGS="-DOMBRAVEL_ARITHMETIC=soft"
make build
OMBRAVEL_DIFFERENTIAL_COUNT=10000000 build-soft/bin/arith_differential_test
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
keys="120:- 240:- 360:+ 480:+ 600:+"
for signal in demo sine:1000:127 sine:440 square:300:100 sweep:50:2700:8 noise:60 const:200; do
  for form in build build-soft; do
    "$form/bin/ombravel" render --source "$signal" --seconds 12 --keys "$keys" \
      --out "$out/$form.pcx" --strip "$out/$form-strip.png"
    "$form/bin/ombravel" render --source "$signal" --seconds 3 --out "$out/$form.png"
  done
  for file in .pcx -strip.png .png; do
    cmp "$out/build$file" "$out/build-soft$file" ||
      { echo "arith.sh: $signal: the soft build's $file differs from the x87 build's"; exit 1; }
  done
done
echo "arith.sh: the soft build's renders are the x87 build's, byte for byte"
