#!/usr/bin/env bash
# Every row of the benchmark in one run, one table: the local disk (first
# filling, 5 % changed, nothing changed, and the peak memory of update and
# check with a 1 GiB menu program), the share (full update, 5 % changed,
# nothing changed), and under wine where the Windows build of the program
# is there (bench/wine_bench.sh). Each row gives the program's time until
# the menu program runs and its ratio to the tool a user would use instead,
# measured in the same run. Run by hand, never by the tests:
#
#   bench/all.sh [--rounds N] [--base DIR] [--build DIR] [--no-build]
#                [--skip-share] [--skip-wine]
#
# Needs root (the share is mounted with sshfs) and about 2 GB free under
# --base (default /var/tmp). Exit status 1 when a row missed its goal or a
# copy was wrong, 2 on setup problems.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
bench_name=all
. "$here/lib.sh"

rounds=3
base=/var/tmp
build="$repo/build-bench"
pass=()
share=1
wine=1
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds="${2:?}"; shift 2 ;;
        --base) base="${2:?--base needs a folder}"; shift 2 ;;
        --build) build="${2:?--build needs a folder}"; shift 2 ;;
        --no-build) pass+=(--no-build); shift ;;
        --skip-share) share=0; shift ;;
        --skip-wine) wine=0; shift ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) bench_fail "unknown argument $1 (see --help)" ;;
    esac
done

table="$(mktemp)"
trap 'rm -f "$table"' EXIT
common=(--rounds "$rounds" --base "$base" --build "$build" --table "$table" "${pass[@]}")

"$here/local_bench.sh" "${common[@]}"
[ "$share" = 1 ] && "$here/share_bench.sh" "${common[@]}"
if [ "$wine" = 1 ]; then
    if [ -x "$here/wine_bench.sh" ] && "$repo/scripts/build-windows-qt.sh" --path >/dev/null 2>&1; then
        "$here/wine_bench.sh" --rounds "$rounds" --base "$base" --table "$table"
    else
        echo "No Windows build of the program (scripts/build-windows-qt.sh builds its Qt): no rows under wine"
    fi
fi

cpu="$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
echo
echo "Benchmark table, $(git -C "$repo" rev-parse --short HEAD)$(git -C "$repo" diff --quiet HEAD || echo '+changes')," \
    "$(date +%Y-%m-%d), $(nproc) cores ($cpu), $(df -T "$base" | awk 'NR == 2 { print $2 }') under $base," \
    "medians of $rounds rounds"
echo
missed=0
{
    echo "| where | row | program until menu | whole run | against | its time | ratio | goal |"
    echo "|---|---|---|---|---|---|---|---|"
    while IFS='|' read -r group what prog menu refname ref ratio goal; do
        if [ "$ratio" = "-" ]; then
            echo "| $group | $what | $prog $menu | | | | | $goal |"
            continue
        fi
        ok=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g) ? "" : " (missed)" }')
        [ -n "$ok" ] && missed=1
        echo "| $group | $what | $menu s | $prog s | $refname | $ref s | **$ratio**$ok | ≤ $goal |"
    done < "$table"
}
exit "$missed"
