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
i=0
for r in "${renders[@]}"; do
  IFS='|' read -r source seconds keys <<<"$r"
  args=(render --source "$source" --seconds "$seconds" --out "$out/$i.png" --strip "$out/$i-strip.png")
  [ -n "$keys" ] && args+=(--keys "$keys")
  "$@" "$bin/ombravel" "${args[@]}"
  "$@" "$bin/ombravel" render --source "$source" --seconds "$seconds" --out "$out/$i.pcx"
  for f in "$out/$i.png" "$out/$i-strip.png" "$out/$i.pcx"; do
    echo "$(sha256sum < "$f" | cut -d' ' -f1) $source ${seconds}s ${keys:+keys $keys }$(basename "$f" | sed "s/^$i//")"
  done
  i=$((i + 1))
done
