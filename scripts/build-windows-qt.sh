#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (static, release, Core/Gui/Widgets/Test)
# from Debian's own qt6-base source package with mingw-w64, once: later
# runs find it in the cache folder and only print where it is.
#
#   scripts/build-windows-qt.sh         -> prints the Qt folder
#   scripts/build-windows-qt.sh --path  -> prints it, builds nothing (exit 1
#                                          when it is not built yet)
#
# Environment: VELQ_CACHE_DIR (default ~/.cache/velqclientupd) holds the Qt
# build, JOBS the number of parallel compile jobs (default: all cores).
# The build runs at the lowest priority; it needs about 32 minutes of CPU
# time, about 20 minutes on two otherwise idle cores.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cache="${VELQ_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velqclientupd}"
jobs="${JOBS:-$(nproc)}"
toolchain="$top/cmake/mingw-w64-x86_64.cmake"
host_cmake=/usr/lib/x86_64-linux-gnu/cmake

qt_folder() {
    # The Windows Qt must be the host Qt's version: its moc, rcc and uic are used.
    local v
    v="$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null)" || return 1
    echo "$cache/qt-${v%%+*}-mingw64-static"
}

if [ "${1:-}" = "--path" ]; then
    qt="$(qt_folder)" && [ -f "$qt/.velq-complete" ] && echo "$qt" && exit 0
    exit 1
fi

"$top/scripts/install-deps.sh" --windows >&2
"$top/scripts/install-deps.sh" --qt-source >&2

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
qt_version="$(dpkg-query -W -f='${Version}' qt6-base-dev)"
qt="$(qt_folder)"

build_qt() {
    # apt's unprivileged download helper needs a world-writable temporary
    # folder; /var/tmp is one on every Debian system.
    export TMPDIR=/var/tmp
    if ! apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Package: qt6-base'; then
        echo "Adding Debian's source packages to apt's sources" >&2
        $sudo tee /etc/apt/sources.list.d/velqclientupd-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        $sudo apt-get update -qq >&2
    fi

    local work="$cache/qt-work"
    rm -rf "$work" "$qt"
    mkdir -p "$work"
    (cd "$work" && apt-get source -qq "qt6-base=$qt_version" >&2)
    local src
    src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*')"

    echo "Building Qt $qt_version for Windows into $qt (about 20 minutes on two idle cores)" >&2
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
        || { tail -40 "$work/configure.log" >&2; exit 1; }
    local started=$SECONDS
    nice -n 19 cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 \
        || { tail -40 "$work/build.log" >&2; exit 1; }
    cmake --install "$work/build" >/dev/null
    # Written last: a Qt without it is an unfinished build and is redone.
    touch "$qt/.velq-complete"
    echo "Qt for Windows built in $(( (SECONDS - started) / 60 )) minutes" >&2
    rm -rf "$work"
}

[ -f "$qt/.velq-complete" ] || build_qt
echo "$qt"
