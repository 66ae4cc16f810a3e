# Quick start:  make run   (build and show the live analyzer on the demonstration signal)
#               make test  (build and run every test)
#               make package  (a Debian package, build/ombravel_*.deb)
#               make install  (PREFIX=/usr/local, DESTDIR for a staged install), make uninstall
BUILD ?= build
CMAKE_FLAGS ?=
# Developers' builds treat warnings as errors; a plain `cmake` build does not.
WERROR ?= ON
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

# Debian packages, by what each target needs: building and running (`make`, `make run`,
# `make install`), and what the tests, the benchmarks, the fuzzing, the formatting and the
# package add to that. `deps` installs the missing ones of PACKAGES.
RUN_PACKAGES := cmake g++ make pkg-config libsdl2-dev libx11-dev libxext-dev libpng-dev libsndfile1-dev \
                libsoxr-dev libavformat-dev libavcodec-dev libavutil-dev gzip
TEST_PACKAGES := libgtest-dev python3 python3-pil tmux util-linux xvfb openbox xdotool wmctrl \
                 x11-utils sox ffmpeg dpkg-dev file man-db lintian
BENCH_PACKAGES := libbenchmark-dev libfftw3-dev
FUZZ_PACKAGES := clang libclang-rt-dev
FORMAT_PACKAGES := clang-format git
PACKAGE_PACKAGES := dpkg-dev file git
PACKAGES = $(RUN_PACKAGES)

# The tests are built by `make test` (and by any target in a build folder that has them);
# `make` and `make run` alone build only the programs.
TESTING = $(shell grep -qs '^BUILD_TESTING:BOOL=ON' $(BUILD)/CMakeCache.txt && echo ON || echo OFF)

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.DEFAULT_GOAL := build
.PHONY: deps configure build run test bench package install uninstall clean format

# On Debian the missing packages are installed; elsewhere the list is shown and CMake names
# whatever it does not find.
deps:
	@if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then \
	  echo "not a Debian system: this needs these Debian packages or their equivalents:"; \
	  echo "  $(PACKAGES)"; \
	  exit 0; \
	fi; \
	missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DOMBRAVEL_WERROR=$(WERROR) -DBUILD_TESTING=$(TESTING) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# With a display: the live analyzer on the demonstration signal, until Esc or the window's
# close. Without one (none named, a stale DISPLAY, a build without the window) the analyzer's
# demonstration runs headless; its last frame is kept. The display is tried as ombravel tries
# it, at most 10 s (an X server over the network that never answers).
run: build
	@if why=$$(timeout 10 $(BUILD)/bin/display_probe 2>&1); then \
	  $(BUILD)/bin/ombravel analyze --source demo; \
	else \
	  OMBRAVEL_SNAPSHOT="255:$(CURDIR)/$(BUILD)/demo-last-frame.png" $(BUILD)/bin/ombravel analyze --demo && \
	  echo "$${why:-no display is reachable (no answer within 10 s)}: the demonstration ran headless; its last frame is $(BUILD)/demo-last-frame.png"; \
	fi

test: PACKAGES = $(RUN_PACKAGES) $(TEST_PACKAGES)
test: TESTING = ON
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The frame at FFT 1024 in the soft arithmetic against the x87 build (bench/arith_ratio), then
# every benchmark program, repeated, and last one table of every figure where users wait, ours
# beside the peers measured in the same run (sox, FFTW), with its goal (bench/run; README
# "Speed" shows one). A peer or an X server that is missing gives "not measured" and the reason.
bench: PACKAGES = $(RUN_PACKAGES) $(TEST_PACKAGES) $(BENCH_PACKAGES)
bench: TESTING = ON
bench: build
	$(MAKE) build BUILD=$(BUILD)-soft CMAKE_FLAGS="$(CMAKE_FLAGS) -DOMBRAVEL_ARITHMETIC=soft"
	bench/arith_ratio $(BUILD) $(BUILD)-soft
	bench/run $(BUILD)

# The Debian package, its dependencies taken from the shared libraries the programs use. Its
# files carry the time of the last commit (SOURCE_DATE_EPOCH): the same commit gives the same
# bytes. .ci/package.sh checks both that and lintian's verdict.
package: PACKAGES = $(RUN_PACKAGES) $(PACKAGE_PACKAGES)
package: build
	cd $(BUILD) && SOURCE_DATE_EPOCH=$${SOURCE_DATE_EPOCH:-$$(git log -1 --format=%ct 2>/dev/null || echo 0)} \
	  cpack -G DEB

# Installs under PREFIX (default /usr/local: as root, or with sudo), or PREFIX=~/.local for one
# user; DESTDIR stages it elsewhere. uninstall removes the files that install puts there.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall: build
	@stage=$$(mktemp -d) && trap 'rm -rf "$$stage"' EXIT && \
	DESTDIR="$$stage" cmake --install $(BUILD) --prefix "$(PREFIX)" >/dev/null && \
	(cd "$$stage" && find . ! -type d | sed 's|^\.||') | while read -r file; do \
	  if [ -e "$(DESTDIR)$$file" ] || [ -L "$(DESTDIR)$$file" ]; then \
	    rm -f "$(DESTDIR)$$file" && echo "removed $(DESTDIR)$$file"; \
	  fi; \
	done; \
	for dir in libexec/ombravel share/doc/ombravel; do \
	  rmdir "$(DESTDIR)$(PREFIX)/$$dir" 2>/dev/null || true; \
	done

format: PACKAGES = $(FORMAT_PACKAGES)
format: deps
	clang-format -i $$(git ls-files '*.cpp' '*.h')

# Fuzzing: every fuzz target (clang's libFuzzer, both sanitizers) for FUZZ_SECONDS each, on
# the seeds in fuzz/corpus; what it finds stays in $(FUZZ_BUILD).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
.PHONY: fuzz
fuzz: PACKAGES = $(RUN_PACKAGES) $(FUZZ_PACKAGES)
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DOMBRAVEL_WERROR=$(WERROR) -DOMBRAVEL_FUZZ=ON -DBUILD_TESTING=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Grows the committed corpus: each fuzz target for GROW_SECONDS with 2 workers, two targets at
# a time, then fuzz/corpus/<target> minimised (-merge=1) to what covers the old and the new
# inputs; commit fuzz/corpus afterwards, so that every `make fuzz` starts from there.
GROW_SECONDS ?= 600
.PHONY: fuzz-grow
fuzz-grow: deps
	cmake -S . -B $(FUZZ_BUILD) -DOMBRAVEL_WERROR=$(WERROR) -DOMBRAVEL_FUZZ=ON -DBUILD_TESTING=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	fuzz/grow $(FUZZ_BUILD) $(GROW_SECONDS)

# Soak: the analyzer for SOAK_SECONDS on a live, misbehaving host, pressing keys at random; it
# fails on growing memory, a stalled or slow frame, or an unexpected end.
SOAK_SECONDS ?= 600
.PHONY: soak
soak: PACKAGES = $(RUN_PACKAGES) $(TEST_PACKAGES)
soak: TESTING = ON
soak: build
	$(BUILD)/bin/soak_analyzer $(SOAK_SECONDS)

# The analyzer as a web page, built by emscripten into $(WEB_BUILD): index.html, ombravel.js and
# ombravel.wasm (CMake's own files go into $(WEB_BUILD)/cmake). Serve the folder with any web
# server, e.g. `python3 -m http.server -d build-web -b 127.0.0.1 8000`.
WEB_BUILD ?= build-web
WEB_PACKAGES := emscripten nodejs
.PHONY: web
web:
	@$(MAKE) --no-print-directory deps PACKAGES="$(WEB_PACKAGES) cmake make"
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(WEB_BUILD)/cmake -DOMBRAVEL_WEB=ON \
	  -DOMBRAVEL_ARITHMETIC=soft -DOMBRAVEL_WERROR=$(WERROR) -DCMAKE_BUILD_TYPE=Release \
	  -DOMBRAVEL_WEB_OUTPUT=$(CURDIR)/$(WEB_BUILD)
	NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD)/cmake -j $(JOBS)

clean:
	rm -rf $(BUILD)
