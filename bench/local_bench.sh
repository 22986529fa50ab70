#!/usr/bin/env bash
# Local-disk benchmark: the real program's unattended update against the
# tools a user would use instead, on one disk. Run by hand, never by the
# tests:
#
#   bench/local_bench.sh [--rounds N] [--base DIR] [--build DIR] [--no-build]
#
# Needs about 1 GB free under --base (default ${TMPDIR:-/tmp}), which should
# be the disk a local installation would use. Installs rsync and time if
# they are missing (as root, or with sudo). Builds velqclientupd in --build
# (default build-bench) unless --no-build is given.
#
# The server folder: 5,000 small files (200 B to 16 KB) and 300 libraries
# (16 KB to 4 MB), mrvmenu.exe and the program itself, about 250 MiB, flat.
# Each round times, one after the other, with warm caches and everything
# written to disk at the end of each (sync, as the program does itself);
# whatever the set-up wrote is on disk before each timed run, so that no run
# pays for writing the changes made before it:
#   first filling    velqclientupd -autoupdate into a missing local folder
#                    against  cp -a of the server folder + sync
#   5 % changed      (5 % of the files, mrvmenu.exe among them, get new
#                    contents) velqclientupd -autoupdate onto its copy
#                    against  rsync -a --delete onto the cp -a copy + sync
#   nothing changed  the same again with no change
# The program's time is the whole process (start, update, start of the
# menu program, deleting the old copy, end); the second figure is the time
# until the menu program started, which is what a user waits for. Then the peak memory (maximum resident set) of -check and of the
# update with a menu program of 1 GiB, which must not grow with file size.
# Prints medians over --rounds (default 3) and the ratios; exit status 1
# when a copy differs from the server folder, 2 on setup problems.
set -euo pipefail

args=("$@")
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"

rounds=3
base="${TMPDIR:-/tmp}"
build="$repo/build-bench"
do_build=1
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds="${2:-}"; shift $(( $# > 1 ? 2 : 1 )) ;;
        --base) base="${2:?--base needs a folder}"; shift 2 ;;
        --build) build="${2:?--build needs a folder}"; shift 2 ;;
        --no-build) do_build=0; shift ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) echo "local_bench: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
done
case "$rounds" in ''|*[!0-9]*|0) echo "local_bench: --rounds needs a positive number" >&2; exit 2 ;; esac

fail() { echo "local_bench: $*" >&2; exit 2; }

missing=()
for p in rsync time; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "$do_build" = 1 ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        "$repo/scripts/install-deps.sh"
        nice cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DVELQ_BUILD_BENCH=ON -DVELQ_BUILD_TESTS=OFF >/dev/null
    fi
    nice cmake --build "$build" --target velqclientupd >/dev/null
fi
program="$build/app/velqclientupd"
[ -x "$program" ] || fail "no program at $program (build it, or give --build)"

work=""
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    [ -n "$work" ] && rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'echo "local_bench: interrupted, cleaning up" >&2; exit 130' INT
trap 'echo "local_bench: terminated, cleaning up" >&2; exit 143' TERM

mkdir -p "$base"
work="$(mktemp -d "$base/local-bench.XXXXXX")"
srv="$work/srv"             # installation root ([dir] mrvroot)
lokal="$work/lokal/fertig"  # the program's local installation
copy="$work/copy/fertig"    # cp -a and rsync -a write here
mkdir -p "$srv/fertig" "$work/lokal" "$work/copy" "$work/client" "$work/run"
chmod 700 "$work/run"

# The stand-in menu program notes when it started.
write_menu() {
    printf '#!/bin/sh\n# Stand-in menu program, build %s\ndate +%%s%%N > "%s"\n' "$2" "$work/menu-started" > "$1"
    chmod 755 "$1"
}

generate() {
    local dir="$srv/fertig"
    cp "$program" "$dir/velqclientupd"
    chmod 755 "$dir/velqclientupd"
    write_menu "$dir/mrvmenu.exe" 1
    # A fixed pseudo-random sequence: every run has the same folder.
    awk 'BEGIN {
        seed = 4711
        split("frm rpt txt ini bmp xml lng hlp", ext, " ")
        for (i = 1; i <= 5000; i++) {
            seed = (seed * 1103515245 + 12345) % 2147483648
            printf "%s %d\n", sprintf("m%04d.%s", i, ext[1 + i % 8]), 200 + int(seed / 2147483648 * 16184)
        }
        for (i = 0; i < 300; i++)
            printf "%s %d\n", sprintf("mrvlib%03d.dll", i + 1), int(16384 * 256 ^ ((i / 299) ^ 2.2))
    }' | while read -r name size; do
        head -c "$size" /dev/urandom > "$dir/$name"
    done
}

change_round=1
change_five_percent() {
    local dir="$srv/fertig" n f
    n=$(( (file_count * 5 + 50) / 100 ))
    change_round=$((change_round + 1))
    write_menu "$dir/mrvmenu.exe" "$change_round"
    while read -r f; do
        head -c "$(stat -c %s "$f")" /dev/urandom > "$f.new"
        mv -f "$f.new" "$f"
    done < <(find "$dir" -maxdepth 1 -type f ! -name mrvmenu.exe ! -name velqclientupd | shuf -n $((n - 1)))
}

echo "Generating the server folder ..."
generate
file_count=$(find "$srv/fertig" -maxdepth 1 -type f | wc -l)
folder_mib=$(( $(du -sb "$srv/fertig" | cut -f1) / 1048576 ))

cat > "$work/client/mrvwin.ini" <<EOF
[dir]
mrvroot=$srv
fertig=$lokal
[clientinstall]
_fertig=$srv/fertig
EOF

now_ns() { date +%s%N; }

# Runs the program with -autoupdate from the server folder; prints the
# seconds of the whole process and until the menu program started.
run_program() {
    local log="$work/run.log" start end menu
    rm -f "$log" "$work/menu-started"
    sync
    start=$(now_ns)
    (cd "$srv/fertig" && MRVWIN="$work/client/mrvwin.ini" VELQCUPD_LOG="$log" \
        VELQCUPD_DIALOG_LOG="$work/dialogs.log" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run" \
        "$srv/fertig/velqclientupd" -autoupdate 2>"$work/stderr.txt") ||
        { cat "$log" "$work/stderr.txt" >&2; fail "the program failed"; }
    end=$(now_ns)
    for ((i = 0; i < 100; i++)); do [ -s "$work/menu-started" ] && break; sleep 0.05; done
    [ -s "$work/menu-started" ] || fail "the menu program was not started"
    menu=$(cat "$work/menu-started")
    echo "$(( (end - start) / 1000000 ))e-3 $(( (menu - start) / 1000000 ))e-3"
}

# Times a shell command (with its sync) in seconds.
time_cmd() {
    local start end
    sync
    start=$(now_ns)
    bash -c "$1"
    end=$(now_ns)
    echo "$(( (end - start) / 1000000 ))e-3"
}

same_as_server() {
    diff -r --exclude=.velqclientupd-kopie "$srv/fertig" "$1" >/dev/null
}

declare -a fill_p fill_pu fill_ref inc_p inc_pu inc_ref none_p none_pu none_ref
for ((r = 1; r <= rounds; r++)); do
    echo "Round $r of $rounds ..."
    rm -rf "$lokal" "$copy"
    read -r t u < <(run_program)
    fill_p+=("$t"); fill_pu+=("$u")
    fill_ref+=("$(time_cmd "cp -a '$srv/fertig' '$copy' && sync")")
    same_as_server "$lokal" || { echo "local_bench: the first filling differs from the server" >&2; exit 1; }

    change_five_percent
    read -r t u < <(run_program)
    inc_p+=("$t"); inc_pu+=("$u")
    inc_ref+=("$(time_cmd "rsync -a --delete '$srv/fertig/' '$copy/' && sync")")
    same_as_server "$lokal" || { echo "local_bench: the update after 5 % changed differs from the server" >&2; exit 1; }

    read -r t u < <(run_program)
    none_p+=("$t"); none_pu+=("$u")
    none_ref+=("$(time_cmd "rsync -a --delete '$srv/fertig/' '$copy/' && sync")")
    same_as_server "$lokal" || { echo "local_bench: the update with nothing changed differs" >&2; exit 1; }
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 + 0 } END { n = NR; printf "%.3f", n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'; }
row() { # what, reference name, program times, update-alone times, reference times
    local what="$1" refname="$2" p u q
    p=$(median $3); u=$(median $4); q=$(median $5)
    printf '%-16s velqclientupd %6.3f s (menu program started after %6.3f s)   %-26s %6.3f s   ratio %.2f (%.2f until the menu program runs)\n' \
        "$what" "$p" "$u" "$refname" "$q" "$(awk -v a="$p" -v b="$q" 'BEGIN { printf "%.2f", a / b }')" \
        "$(awk -v a="$u" -v b="$q" 'BEGIN { printf "%.2f", a / b }')"
}

echo
echo "$file_count files, $folder_mib MiB, on $(df -T "$work" | awk 'NR == 2 { print $2 }'); medians of $rounds rounds"
row "first filling" "cp -a + sync" "${fill_p[*]}" "${fill_pu[*]}" "${fill_ref[*]}"
row "5 % changed" "rsync -a --delete + sync" "${inc_p[*]}" "${inc_pu[*]}" "${inc_ref[*]}"
row "nothing changed" "rsync -a --delete + sync" "${none_p[*]}" "${none_pu[*]}" "${none_ref[*]}"

# Peak memory with a menu program of 1 GiB (sparse, so it costs no disk):
# the check reads both copies block by block, the update copies it.
truncate -s 1G "$srv/fertig/mrvmenu.exe"
rss() { # command...: maximum resident set in MiB
    local out="$work/rss.txt"
    (cd "$srv/fertig" && MRVWIN="$work/client/mrvwin.ini" VELQCUPD_LOG="$work/rss.log" \
        VELQCUPD_DIALOG_LOG="$work/dialogs.log" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run" \
        /usr/bin/time -f %M -o "$out" "$@") >/dev/null 2>&1 || true
    echo $(( $(cat "$out") / 1024 ))
}
update_rss=$(rss "$srv/fertig/velqclientupd" -autoupdate)
check_rss=$(rss "$srv/fertig/velqclientupd" -check)
echo "peak memory with a 1 GiB menu program: update $update_rss MiB, check $check_rss MiB"
