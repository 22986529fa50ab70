#!/usr/bin/env bash
# Builds everything below the window for 64-bit Windows with mingw-w64 and
# runs its tests under wine (part of scripts/test.sh). The build goes to
# build-windows-tests/ (or $WIN_BUILD_DIR), wine's prefix inside it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${WIN_BUILD_DIR:-$top/build-windows-tests}"
"$top/scripts/install-deps.sh" --windows

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" -DVELQ_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

export WINEPREFIX="$build/wine" WINEDEBUG=-all
# Wine's server and its background processes are started before the tests:
# started by the first test instead, they would keep ctest's output pipe
# open, and every test would wait for them.
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k || true' EXIT
wine wineboot >/dev/null 2>&1
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300
