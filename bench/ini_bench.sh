#!/usr/bin/env bash
# Configuration-file benchmark: how much memory and time the program needs
# for a very large client configuration. Run by hand, never by the tests:
#
#   bench/ini_bench.sh [--mb N] [--rounds N] [--base DIR] [--build DIR] [--no-build]
#
# Generates a configuration of about --mb MiB (default 100; about 21,000
# lines per MiB, CR LF line ends, Windows-1252 umlauts, comments, blank
# lines, keys in mixed case, some duplicate sections and keys) whose [dir]
# and [clientinstall] entries point at a small server folder and a local
# folder, then:
#   -check        velqclientupd -check with MRVWIN set (reads the whole file)
#   ini_bench     loads the file into the INI object, reads the entries,
#                 changes one and writes it back (the window's update path)
# For each it prints the median elapsed time over --rounds (default 3), the
# median processor time (user + system: on a busy machine the steadier
# figure), the largest maximum resident set, and that as a multiple of the
# file's size.
# Builds velqclientupd and ini_bench in --build (default build-bench, with
# -DVELQ_BUILD_BENCH=ON) unless --no-build is given. Needs GNU time
# (/usr/bin/time). The work folder is removed on exit.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
bench_name=ini_bench
. "$here/lib.sh"

mb=100
rounds=3
base="${TMPDIR:-/tmp}"
build="$repo/build-bench"
do_build=1
while [ $# -gt 0 ]; do
    case "$1" in
        --mb) mb="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --base) base="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --no-build) do_build=0; shift ;;
        *) echo "unbekannte Option: $1" >&2; exit 2 ;;
    esac
done

if [ ! -x /usr/bin/time ]; then
    echo "GNU time (/usr/bin/time) fehlt" >&2
    exit 2
fi
if [ "$do_build" = 1 ]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQ_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" --target velqclientupd ini_bench >/dev/null
fi
program="$build/app/velqclientupd"
inibench="$build/bench/ini_bench"

work="$(mktemp -d "$base/ini_bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
server="$work/server/fertig"
lokal="$work/lokal/fertig"
mkdir -p "$server" "$lokal"
printf 'menu\n' > "$server/mrvmenu.exe"
cp -p "$server/mrvmenu.exe" "$lokal/mrvmenu.exe"
ini="$work/mrvwin.ini"

# Deterministic content; the entries the program reads come first, as in a
# real configuration, and the rest is what an ERP collects over the years.
LC_ALL=C awk -v target=$((mb * 1024 * 1024)) -v server="$server" -v lokal="$lokal" -v root="$work/server" '
BEGIN {
    printf "; Client-Konfiguration (erzeugt von ini_bench.sh)\r\n[dir]\r\nmrvroot=%s\r\nfertig=%s\r\n", root, lokal
    printf "daten=%s/daten\r\n\r\n[CURRENTPROFILE]\r\nCURRENT=Standard\r\n\r\n", root
    printf "[clientinstall]\r\nStandard_fertig=%s\r\n\r\n", server
    size = 300; n = 0
    while (size < target) {
        s = sprintf("[Modul%06d]", n)
        if (n % 97 == 5) s = sprintf("[modul%06d]", n - 1)   # a duplicate section
        printf "%s\r\n", s; size += length(s) + 2
        for (k = 0; k < 20; ++k) {
            r = (n * 31 + k * 7) % 10
            if (r == 0) line = sprintf("; Bemerkung zu Eintrag %d: Gr\374\337e und Ma\337e", k)
            else if (r == 1) line = ""
            else if (r == 2) line = sprintf("Pfad%d = \"C:\\ERP\\Daten\\Mandant%04d\\\" ", k, n % 1000)
            else if (r == 3) line = sprintf("SCHLUESSEL%d=Wert ; kein Kommentar %d", k, n)
            else if (r == 4) line = sprintf("schluessel%d=Doppelt %d", k - 1, n)
            else line = sprintf("Schluessel%d=Wert%d \304nderung %d vom %02d.%02d.2026 durch Benutzer%d", k, r, n * 20 + k, n % 28 + 1, k % 12 + 1, n % 50)
            printf "%s\r\n", line; size += length(line) + 2
        }
        ++n
    }
}' > "$ini"
bytes=$(stat -c %s "$ini")
lines=$(wc -l < "$ini")
echo "Konfiguration: $bytes Bytes, $lines Zeilen ($ini)"

# Runs "$@" --rounds times; prints the median elapsed and processor seconds
# and the largest maximum resident set.
measure() {
    local label="$1"; shift
    local times=() cpus=() rss=0 r out
    for ((r = 0; r < rounds; ++r)); do
        out="$work/time.$r"
        set +e
        MRVWIN="$ini" VELQCUPD_LOG="$work/log" /usr/bin/time -f '%e %M %U %S' -o "$out" "$@" >"$work/stdout" 2>"$work/stderr"
        local rc=$?
        set -e
        if [ "$rc" -ne 0 ] && [ "$rc" -ne 1 ]; then
            echo "$label: Status $rc" >&2
            cat "$work/stderr" >&2
            exit 1
        fi
        read -r t m u s < <(tail -n 1 "$out")
        times+=("$t")
        cpus+=("$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')")
        [ "$m" -gt "$rss" ] && rss=$m
    done
    awk -v l="$label" -v t="$(median "${times[@]}")" -v c="$(median "${cpus[@]}")" -v m="$rss" -v b="$bytes" \
        'BEGIN { printf "%-10s %7.2f s (CPU %5.2f s)  %7.1f MiB max. RSS (%.2f x Dateigröße)\n", l, t, c, m / 1024, m * 1024 / b }'
}


measure "-check" "$program" -check
measure "ini_bench" "$inibench" "$ini"
