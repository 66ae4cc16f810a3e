#!/usr/bin/env bash
# The SHA-256 of renders of a set of signals (PNG, the analyzer's PCX, the strip) by the
# programs in BIN, run through RUNNER (an emulator) when one is given; one line a file.
# Usage: bash .ci/render-digests.sh BIN [RUNNER...]
set -euo pipefail
bin=$1
shift
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
renders=(
  "demo|10|"
  "sine:1000:127|6|"
  "sine:440.5:127|6|120:- 240:-"
  "square:1387.5:127|4|"
  "sweep:100:1100:10:100|10|300:p"
  "sweep:2600:200.5:0.3:90|5|"
  "noise:127|4|"
)
# A recording through the file source: 13 s of a glide and noise at 44.1 kHz, so that its
# resampling crosses from one 10 s chunk into the next; rendered whole and from 9 s on.
python3 - "$out/glide.wav" <<'PY'
import struct, sys
rate, n, seed, phase, frames = 44100, 13 * 44100, 12345, 0, bytearray()
for i in range(n):
    seed = (seed * 1103515245 + 12345) % 2**31
    phase = (phase + 200 + (i * 2400) // n) % 44100
    triangle = abs(2 * phase - 44100) - 22050
    frames += struct.pack("<h", triangle + (seed >> 20) - 1024)
fmt = struct.pack("<HHIIHH", 1, 1, rate, 2 * rate, 2, 16)
body = b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(frames)) + frames
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
renders+=("file:$out/glide.wav|13||" "file:$out/glide.wav|4||9")
i=0
for r in "${renders[@]}"; do
  IFS='|' read -r source seconds keys start <<<"$r"
  args=(render --source "$source" --seconds "$seconds")
  [ -n "$keys" ] && args+=(--keys "$keys")
  [ -n "${start:-}" ] && args+=(--start "$start")
  "$@" "$bin/ombravel" "${args[@]}" --out "$out/$i.png" --strip "$out/$i-strip.png"
  "$@" "$bin/ombravel" "${args[@]}" --out "$out/$i.pcx"
  label="${source/#file:$out\//file:} ${seconds}s ${keys:+keys $keys }${start:+from ${start}s }"
  for f in "$out/$i.png" "$out/$i-strip.png" "$out/$i.pcx"; do
    echo "$(sha256sum < "$f" | cut -d' ' -f1) $label$(basename "$f" | sed "s/^$i//")"
  done
  i=$((i + 1))
done
