#!/usr/bin/env bash
# Builds for 64-bit Windows with mingw-w64 and runs the tests under wine
# (part of scripts/test.sh): everything below the window always; once the
# Windows Qt is built (scripts/build-windows-qt.sh, which .ci/run calls)
# also the program itself, its end-to-end tests and the window's tests. The
# build goes to build-windows-tests/ (or $WIN_BUILD_DIR), wine's prefix
# inside it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${WIN_BUILD_DIR:-$top/build-windows-tests}"
"$top/scripts/install-deps.sh" --windows

gui=(-DVELQ_BUILD_GUI=OFF)
if qt="$("$top/scripts/build-windows-qt.sh" --path)"; then
    # GCC 12 warns wrongly about assignments to std::string (GCC bug 105329).
    gui=(-DVELQ_BUILD_GUI=ON -DCMAKE_PREFIX_PATH="$qt" -DCMAKE_CXX_FLAGS=-Wno-restrict
         -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
else
    echo "No Qt for Windows yet (scripts/build-windows-qt.sh builds it): the program and its window are not tested under wine"
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" "${gui[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

export WINEPREFIX="$build/wine" WINEDEBUG=-all
# Wine's server and its background processes are started before the tests:
# started by the first test instead, they would keep ctest's output pipe
# open, and every test would wait for them.
mkdir -p "$WINEPREFIX"
# A server left running for this prefix (by an earlier run that was cut
# short, say) serves as well.
wineserver -p 2>/dev/null || true
trap 'wineserver -k || true' EXIT
wine wineboot >/dev/null 2>&1
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300
