#!/usr/bin/env bash
# Saves a PNG of the Windows build's main window, title bar and border
# included, as wine shows it on a virtual display (Qt's windows platform
# plugin), on a sample installation with Windows paths:
#
#   scripts/screenshot-windows.sh [window-windows.png]
#
# Builds Windows' Qt first if it is not in the cache yet (see
# scripts/build-windows.sh).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-window-windows.png}")"
build="${BUILD_DIR:-$top/build-windows}"
"$top/scripts/install-deps.sh" --gui
BUILD_DIR="$build" "$top/scripts/build-windows.sh" >/dev/null

export WINEPREFIX="$build/wine" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"

# The sample: a server's program folder with the program in it, a local
# installation set up for it (not filled yet), and the client
# configuration, all named as Windows names them (wine's drive Z: is the
# Linux root).
sample="$build/sample"
rm -rf "$sample"
mkdir -p "$sample/server/fertig" "$sample/client" "$sample/lokal"
cp "$build/app/velqclientupd.exe" "$sample/server/fertig/"
printf 'MZ stand-in for the menu program\r\n' > "$sample/server/fertig/mrvmenu.exe"
printf 'Version 2026.4\r\n' > "$sample/server/fertig/version.txt"
win() { printf 'Z:%s' "${1//\//\\}"; }
cat > "$sample/client/mrvwin.ini" <<INI
; Client-Konfiguration des ERP-Systems
[dir]
mrvroot=$(win "$sample/server")
fertig=$(win "$sample/lokal/fertig")

[CURRENTPROFILE]
CURRENT=Standard

[dir.Standard]
fertig=$(win "$sample/lokal/fertig")

[clientinstall]
Standard_fertig=$(win "$sample/server/fertig")
INI
sed -i 's/$/\r/' "$sample/client/mrvwin.ini"

# Wine's server and its background processes start first, so that the
# picture taker does not wait for them; they end with the display. Wine's
# own desktop draws the title bar and border as Windows would (on the bare
# display there is no window manager to draw them).
MRVWIN="$(win "$sample/client/mrvwin.ini")" VELQCUPD_LOG="$(win "$sample/velqclientupd.log")" \
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    wineserver -p
    trap "wineserver -k || true" EXIT
    wine wineboot >/dev/null 2>&1
    wine explorer /desktop=velqclientupd,900x760 "$0" --frame "$1" -platform windows
' "$build/tests/window/window_grab.exe" "$(win "$out")"
echo "$out"
