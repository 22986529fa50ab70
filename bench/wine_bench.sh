#!/usr/bin/env bash
# Benchmark of the Windows build under wine: the program's unattended update
# against xcopy + sync under the same wine, on the local disk. Run by hand
# (bench/all.sh runs it where the Windows build can be made), never by the
# tests:
#
#   bench/wine_bench.sh [--rounds N] [--base DIR] [--build DIR] [--no-build]
#                       [--table FILE]
#
# Builds the program for Windows into --build (default build-windows, with
# scripts/build-windows.sh, which needs the Windows Qt) unless --no-build is
# given. The server folder: 2,000 small files and 50 libraries, about 91 MiB,
# the program itself and a stand-in menu program (bench/menu_stub_win32.c)
# that notes when it started. Each round, one after the other:
#   first filling    velqclientupd.exe -autoupdate into a missing local
#                    folder  against  xcopy /E /Y /Q /I of the folder + sync
#   5 % changed      (5 % of the files, mrvmenu.exe among them) the same onto
#                    its copy  against  xcopy /E /Y /Q onto the xcopy copy + sync
#   nothing changed  the same again with no change
# These figures hold only under wine: every file operation there is a round
# trip to the wine server, which real Windows does not pay.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
bench_name=wine_bench
. "$here/lib.sh"

rounds=3
base="${TMPDIR:-/tmp}"
build="$repo/build-windows"
do_build=1
while [ $# -gt 0 ]; do
    case "$1" in
        *) bench_option "$@"; shift "$bench_shift" ;;
    esac
done

"$repo/scripts/install-deps.sh" --windows >/dev/null
[ "$do_build" = 1 ] && BUILD_DIR="$build" "$repo/scripts/build-windows.sh" >/dev/null
program="$build/app/velqclientupd.exe"
[ -f "$program" ] || bench_fail "no program at $program (scripts/build-windows.sh builds it)"

mkdir -p "$base"
work="$(mktemp -d "$base/wine-bench.XXXXXX")"
export WINEPREFIX="$work/wine" WINEDEBUG=-all
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

srv="$work/srv" lokal="$work/lokal/fertig" copy="$work/copy/fertig"
mkdir -p "$srv/fertig" "$work/lokal" "$work/copy" "$work/client" "$WINEPREFIX"
win() { printf 'Z:%s' "${1//\//\\}"; }
wineserver -p
wine wineboot >/dev/null 2>&1

stub="$work/mrvmenu.exe"
x86_64-w64-mingw32-gcc -O2 -o "$stub" "$here/menu_stub_win32.c" || bench_fail "cannot build the stand-in menu program"

echo "Generating the server folder ..."
generate_server "$srv/fertig" 2000 50 91 "$program"
rm -f "$srv/fertig/velqclientupd"
cp "$program" "$srv/fertig/velqclientupd.exe"
cp "$stub" "$srv/fertig/mrvmenu.exe"
file_count=$(find "$srv/fertig" -maxdepth 1 -type f | wc -l)
folder_mib=$(( $(du -sb "$srv/fertig" | cut -f1) / 1048576 ))

printf '[dir]\r\nmrvroot=%s\r\nfertig=%s\r\n[clientinstall]\r\n_fertig=%s\r\n' \
    "$(win "$srv")" "$(win "$lokal")" "$(win "$srv/fertig")" > "$work/client/mrvwin.ini"

# A new release: 5 % of the files, and a menu program that differs in its
# last bytes (a Windows program may carry data after its image).
change() {
    change_five_percent "$srv/fertig"
    cp "$stub" "$srv/fertig/mrvmenu.exe"
    printf 'build %s' "$change_round" >> "$srv/fertig/mrvmenu.exe"
}

run_program() { # prints whole-run and until-menu seconds
    local start end menu i
    rm -f "$work/menu-started" "$work/run.log"
    sync
    start=$(now_ns)
    (cd "$srv/fertig" && MRVWIN="$(win "$work/client/mrvwin.ini")" VELQCUPD_LOG="$(win "$work/run.log")" \
        VELQCUPD_DIALOG_LOG="$(win "$work/dialogs.log")" QT_QPA_PLATFORM=offscreen \
        BENCH_MENU_STARTED="$(win "$work/menu-started")" \
        timeout 300 wine "$srv/fertig/velqclientupd.exe" -autoupdate >"$work/out.txt" 2>&1) ||
        { cat "$work/run.log" "$work/out.txt" >&2; bench_fail "the program failed or did not end within 5 minutes"; }
    end=$(now_ns)
    for ((i = 0; i < 200; i++)); do [ -s "$work/menu-started" ] && break; sleep 0.05; done
    [ -s "$work/menu-started" ] || bench_fail "the menu program was not started"
    menu=$(tr -d '\r\n' < "$work/menu-started")
    echo "$(seconds_between "$start" "$end") $(seconds_between "$start" "$menu")"
}

xcopy_time() { # target
    local start end
    sync
    start=$(now_ns)
    wine cmd /c xcopy /E /Y /Q /I "$(win "$srv/fertig")" "$(win "$1")" >/dev/null 2>&1 && sync
    end=$(now_ns)
    seconds_between "$start" "$end"
}

check() { # what
    same_as_server "$srv/fertig" "$lokal" || { echo "wine_bench: after $1 the copy differs from the server" >&2; exit 1; }
}

declare -a fill_p fill_m fill_r inc_p inc_m inc_r none_p none_m none_r
for ((r = 1; r <= rounds; r++)); do
    echo "Round $r of $rounds ..."
    rm -rf "$lokal" "$copy"
    read -r t m < <(run_program); fill_p+=("$t"); fill_m+=("$m")
    fill_r+=("$(xcopy_time "$copy")"); check "the first filling"
    change
    read -r t m < <(run_program); inc_p+=("$t"); inc_m+=("$m")
    inc_r+=("$(xcopy_time "$copy")"); check "5 % changed"
    read -r t m < <(run_program); none_p+=("$t"); none_m+=("$m")
    none_r+=("$(xcopy_time "$copy")"); check "nothing changed"
done

echo
echo "Under wine $(wine --version 2>/dev/null): $file_count files, $folder_mib MiB; medians of $rounds rounds"
bench_row wine "first filling" "$(median "${fill_p[@]}")" "$(median "${fill_m[@]}")" "xcopy + sync" "$(median "${fill_r[@]}")" 1.0
bench_row wine "5 % changed" "$(median "${inc_p[@]}")" "$(median "${inc_m[@]}")" "xcopy + sync" "$(median "${inc_r[@]}")" 1.0
bench_row wine "nothing changed" "$(median "${none_p[@]}")" "$(median "${none_m[@]}")" "xcopy + sync" "$(median "${none_r[@]}")" 0.3
