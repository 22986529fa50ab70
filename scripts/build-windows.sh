#!/usr/bin/env bash
# Builds velqclientupd.exe for 64-bit Windows on Debian 12 with mingw-w64.
#
# Debian packages no Qt for Windows, so the first run builds Qt (static,
# release, Core/Gui/Widgets/Test) from Debian's own qt6-base source package
# into a cache folder; later runs reuse it. That first run takes about
# 20 minutes on two cores and runs at low priority.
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

"$top/scripts/install-deps.sh" --windows
"$top/scripts/install-deps.sh" --qt-source

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The Windows Qt must be the host Qt's version: its moc, rcc and uic are used.
qt_version="$(dpkg-query -W -f='${Version}' qt6-base-dev)"
qt="$cache/qt-${qt_version%%+*}-mingw64-static"

build_qt() {
    # apt's unprivileged download helper needs a world-writable temporary
    # folder; /var/tmp is one on every Debian system.
    export TMPDIR=/var/tmp
    if ! apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Package: qt6-base'; then
        echo "Adding Debian's source packages to apt's sources"
        $sudo tee /etc/apt/sources.list.d/velqclientupd-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        $sudo apt-get update -qq
    fi

    local work="$cache/qt-work"
    rm -rf "$work" "$qt"
    mkdir -p "$work"
    (cd "$work" && apt-get source -qq "qt6-base=$qt_version")
    local src
    src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*')"

    echo "Building Qt $qt_version for Windows into $qt (about 20 minutes on two cores)"
    # No pkg-config: it would hand out the host's Linux libraries.
    PKG_CONFIG_LIBDIR=/nonexistent nice -n 19 cmake -S "$src" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_INSTALL_PREFIX="$qt" \
        -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=OFF \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_pkg_config=OFF \
        -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
        -DFEATURE_opengl=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
        -DFEATURE_tabletevent=OFF -DFEATURE_dynamicgl=OFF \
        >"$work/configure.log" 2>&1 \
        || { tail -40 "$work/configure.log"; exit 1; }
    nice -n 19 cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 \
        || { tail -40 "$work/build.log"; exit 1; }
    cmake --install "$work/build" >/dev/null
    # Written last: a Qt without it is an unfinished build and is redone.
    touch "$qt/.velq-complete"
    rm -rf "$work"
}

[ -f "$qt/.velq-complete" ] || build_qt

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
