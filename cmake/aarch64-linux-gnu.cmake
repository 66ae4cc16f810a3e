# Cross build for arm64 (aarch64) on a Debian amd64 host, with crossbuild-essential-arm64 and
# the :arm64 development packages. Tests and the programs that they start run under qemu-user
# (src/child_emulator.h.in, tests/support/run.h).
# Use: cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr/lib/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")
find_program(OMBRAVEL_QEMU_AARCH64 qemu-aarch64 REQUIRED NO_CMAKE_FIND_ROOT_PATH)
# The programs run on the :arm64 libraries (/lib/ld-linux-aarch64.so.1 and the multiarch
# folders), not under -L /usr/aarch64-linux-gnu: with the cross compiler's older C library
# there a thread's start hangs under qemu-user 7.2.
set(CMAKE_CROSSCOMPILING_EMULATOR ${OMBRAVEL_QEMU_AARCH64})
