#!/usr/bin/env bash
# Builds velqclientupd.exe for 64-bit Windows on Debian 12 with mingw-w64.
#
# Debian packages no Qt for Windows, so the first run builds Qt (static,
# release, Core/Gui/Widgets/Test) from Debian's own qt6-base source package
# into a cache folder (scripts/build-windows-qt.sh); later runs reuse it.
#
#   scripts/build-windows.sh            -> build-windows/app/velqclientupd.exe
#
# Environment: VELQ_CACHE_DIR (default ~/.cache/velqclientupd) holds the Qt
# build, BUILD_DIR (default build-windows) the program's build, JOBS the
# number of parallel compile jobs (default: all cores).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cache="${VELQ_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velqclientupd}"
build="${BUILD_DIR:-$top/build-windows}"
jobs="${JOBS:-$(nproc)}"
toolchain="$top/cmake/mingw-w64-x86_64.cmake"
host_cmake=/usr/lib/x86_64-linux-gnu/cmake

qt="$("$top/scripts/build-windows-qt.sh")"

# The program and the window's picture taker (scripts/screenshot-windows.sh);
# the tests are built and run by scripts/test-windows.sh. GCC 12 warns
# wrongly about assignments to std::string at -O3 (GCC bug 105329).
cmake -S "$top" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s -DCMAKE_CXX_FLAGS=-Wno-restrict \
    -DCMAKE_PREFIX_PATH="$qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
    -DVELQ_BUILD_TESTS=ON -DVELQ_TEST_HOOKS=OFF >/dev/null
nice -n 10 cmake --build "$build" -j "$jobs" --target velqclientupd window_grab
echo "$build/app/velqclientupd.exe"
