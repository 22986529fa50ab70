#!/usr/bin/env bash
# Local-disk benchmark: the real program's unattended update against the
# tools a user would use instead, on one disk. Run by hand, never by the
# tests:
#
#   bench/local_bench.sh [--rounds N] [--base DIR] [--build DIR] [--no-build]
#                        [--table FILE]
#
# Needs about 1 GB free under --base (default ${TMPDIR:-/tmp}), which should
# be the disk a local installation would use. Installs rsync and time if
# they are missing (as root, or with sudo). Builds velqclientupd in --build
# (default build-bench) unless --no-build is given.
#
# The server folder: 5,000 small files (200 B to 16 KB) and 300 libraries
# (16 KB to 4 MB), mrvmenu.exe and the program itself, about 173 MiB, flat.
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
# Prints medians over --rounds (default 3) and the ratios (with --table
# FILE also appended there as rows for bench/all.sh); exit status 1 when a
# copy differs from the server folder, 2 on setup problems.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
bench_name=local_bench
. "$here/lib.sh"

rounds=3
base="${TMPDIR:-/tmp}"
build="$repo/build-bench"
do_build=1
while [ $# -gt 0 ]; do
    case "$1" in
        *) bench_option "$@"; shift "$bench_shift" ;;
    esac
done

bench_install rsync time
[ "$do_build" = 1 ] && bench_build "$build" velqclientupd
program="$build/app/velqclientupd"
[ -x "$program" ] || bench_fail "no program at $program (build it, or give --build)"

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

echo "Generating the server folder ..."
generate_server "$srv/fertig" 5000 300 173 "$program" "$work/menu-started"
file_count=$(find "$srv/fertig" -maxdepth 1 -type f | wc -l)
folder_mib=$(( $(du -sb "$srv/fertig" | cut -f1) / 1048576 ))

cat > "$work/client/mrvwin.ini" <<EOF
[dir]
mrvroot=$srv
fertig=$lokal
[clientinstall]
_fertig=$srv/fertig
EOF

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
        { cat "$log" "$work/stderr.txt" >&2; bench_fail "the program failed"; }
    end=$(now_ns)
    for ((i = 0; i < 100; i++)); do [ -s "$work/menu-started" ] && break; sleep 0.05; done
    [ -s "$work/menu-started" ] || bench_fail "the menu program was not started"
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

declare -a fill_p fill_pu fill_ref inc_p inc_pu inc_ref none_p none_pu none_ref
for ((r = 1; r <= rounds; r++)); do
    echo "Round $r of $rounds ..."
    rm -rf "$lokal" "$copy"
    read -r t u < <(run_program)
    fill_p+=("$t"); fill_pu+=("$u")
    fill_ref+=("$(time_cmd "cp -a '$srv/fertig' '$copy' && sync")")
    same_as_server "$srv/fertig" "$lokal" || { echo "local_bench: the first filling differs from the server" >&2; exit 1; }

    change_five_percent "$srv/fertig" "$work/menu-started"
    read -r t u < <(run_program)
    inc_p+=("$t"); inc_pu+=("$u")
    inc_ref+=("$(time_cmd "rsync -a --delete '$srv/fertig/' '$copy/' && sync")")
    same_as_server "$srv/fertig" "$lokal" || { echo "local_bench: the update after 5 % changed differs from the server" >&2; exit 1; }

    read -r t u < <(run_program)
    none_p+=("$t"); none_pu+=("$u")
    none_ref+=("$(time_cmd "rsync -a --delete '$srv/fertig/' '$copy/' && sync")")
    same_as_server "$srv/fertig" "$lokal" || { echo "local_bench: the update with nothing changed differs" >&2; exit 1; }
done

echo
echo "Local disk: $file_count files, $folder_mib MiB, on $(df -T "$work" | awk 'NR == 2 { print $2 }'); medians of $rounds rounds"
row() { # what, reference name, program times, until-menu times, reference times, goal
    bench_row local "$1" "$(median $3)" "$(median $4)" "$2" "$(median $5)" "$6"
}
row "first filling" "cp -a + sync" "${fill_p[*]}" "${fill_pu[*]}" "${fill_ref[*]}" 0.8
row "5 % changed" "rsync -a --delete + sync" "${inc_p[*]}" "${inc_pu[*]}" "${inc_ref[*]}" 1.0
row "nothing changed" "rsync -a --delete + sync" "${none_p[*]}" "${none_pu[*]}" "${none_ref[*]}" 0.3

# Peak memory with a menu program of 1 GiB (sparse, so it costs no disk):
# the check reads both copies block by block, the update copies it.
# The stand-in ends at its "exit 0", before the zeros: run by the update,
# it would otherwise read a gigabyte of them and outlive this benchmark.
write_menu "$srv/fertig/mrvmenu.exe" 2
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
bench_value_row memory "update, 1 GiB menu" "$update_rss" MiB "< 40 MiB"
bench_value_row memory "check, 1 GiB menu" "$check_rss" MiB "< 40 MiB"
