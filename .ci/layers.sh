#!/usr/bin/env bash
# The include rules of ARCHITECTURE.md, checked: each layer includes only from the layers below
# it, and the system's code reaches the stand-in PC only through its narrow headers.
# The build enforces most of them (cmake/layers.cmake, tested by tests/layers); this grep also
# catches what a target's include folders cannot tell apart (a file of pc_board other than the
# board itself taking signals; SDL2 outside the backends).
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
forbid() {  # forbid FOLDER REGEX WHY
  local hits
  hits=$(grep -rnE "#include \"($2)" "src/$1" || true)
  if [ -n "$hits" ]; then
    echo "$hits"
    echo "layers: src/$1 must not include $3"
    status=1
  fi
}
forbid pc 'host|analyzer|display|freqmeter|spectral|textcell|arith)/' "the layers above the stand-in PC"
forbid signal 'host|analyzer|display|freqmeter|spectral|textcell|pc)/' "the host, the programs or the stand-in PC"
forbid spectral 'host|analyzer|display|freqmeter|textcell|pc|signal)/' "anything but the arithmetic"
for layer in display textcell spectral analyzer freqmeter; do
  forbid "$layer" 'host)/' "the host"
done
# The stand-in headers the system's code may use.
allowed='pc/chips/vga.h|pc/chips/port_bus.h|pc/bios/video_bios.h|pc/bios/keyboard.h|pc/bios/host_record.h|pc/bios/host_record_layout.h|pc/runtime/console.h|pc/runtime/whole_file.h|pc/fonts/stroked_font.h|pc/fonts/line_walk.h|pc/machine/machine.h'
for layer in analyzer display textcell freqmeter spectral; do
  hits=$(grep -rnE '#include "pc/' "src/$layer" | grep -vE "#include \"($allowed)\"" || true)
  if [ -n "$hits" ]; then
    echo "$hits"
    echo "layers: src/$layer reaches the stand-in PC only through the headers ARCHITECTURE.md lists"
    status=1
  fi
done
# Inside the stand-in PC only the simulated board takes signals; only backends (and the capture
# source) include SDL2.
hits=$(grep -rln '#include "signal/' src/pc | grep -v '^src/pc/chips/board_sim' || true)
if [ -n "$hits" ]; then echo "$hits"; echo "layers: only pc/chips/board_sim uses src/signal"; status=1; fi
hits=$(grep -rlE '#include <SDL' src | grep -vE '^src/pc/backends/|^src/signal/signal_capture' || true)
if [ -n "$hits" ]; then echo "$hits"; echo "layers: only backend files include SDL2"; status=1; fi
[ "$status" = 0 ] && echo "layers: every include keeps to the map"
exit "$status"
