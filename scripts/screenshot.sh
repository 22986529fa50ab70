#!/usr/bin/env bash
# Saves a PNG of the main window at design size on the sample installation.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-window.png}")"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build="${BUILD_DIR:-$top/build}"
sample="${SAMPLE_DIR:-$top/sample}"
"$top/scripts/make-sample.sh" "$sample" "$build/app/velqclientupd" >/dev/null
MRVWIN="$sample/client/mrvwin.ini" VELQCUPD_LOG="$sample/velqclientupd.log" \
    QT_QPA_PLATFORM=offscreen "$build/tests/window/window_grab" "$out"
