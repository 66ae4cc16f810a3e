#!/usr/bin/env bash
# CI: the analyzer's web page. `make web` builds it with emscripten (build-web/); then the
# browser test (tests/web, CTest label "web") drives Debian's Chromium headless through the
# DevTools protocol against a copy of the page served by `python3 -m http.server` on the
# loopback address, and compares its renders with those of the native build's ombravel.
set -euo pipefail
cd "$(dirname "$0")/.."
if command -v apt-get >/dev/null 2>&1; then
  missing=""
  for p in emscripten nodejs chromium sox python3-pil; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  if [ -n "$missing" ]; then
    SUDO=$([ "$(id -u)" = 0 ] || echo sudo)
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
  fi
fi
make web
make build BUILD=build CMAKE_FLAGS="-DOMBRAVEL_WEB_PAGE=$PWD/build-web"
cd build && ctest --output-on-failure -L web
