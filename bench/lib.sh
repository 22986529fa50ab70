# Helpers the benchmark scripts share (sourced, not run): packages, the
# build, the generated server folder, the 5 % change, timing, medians and
# the rows of the table that bench/all.sh prints.
#
# A script sets bench_name before sourcing this file (for its messages).

bench_fail() { echo "${bench_name:-bench}: $*" >&2; exit 2; }

# The options every row script takes: --rounds N, --base DIR, --build DIR,
# --no-build, --table FILE, --help. Sets rounds, base, build, do_build and
# bench_table (the script sets their defaults first) and bench_shift to the
# number of arguments taken; anything else ends the script.
bench_option() {
    case "$1" in
        --rounds) rounds="${2:-}"; bench_shift=2
            case "$rounds" in ''|*[!0-9]*|0) bench_fail "--rounds needs a positive number" ;; esac ;;
        --base) base="${2:?--base needs a folder}"; bench_shift=2 ;;
        --build) build="${2:?--build needs a folder}"; bench_shift=2 ;;
        --no-build) do_build=0; bench_shift=1 ;;
        --table) bench_table="${2:?--table needs a file}"; bench_shift=2 ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) bench_fail "unknown argument $1 (see --help)" ;;
    esac
}

# Installs the Debian packages given that are missing (as root, or with sudo).
bench_install() {
    local missing=() p sudo=""
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq || true
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Builds the given targets in the benchmark build folder (configured once).
bench_build() { # build folder, targets...
    local build="$1"; shift
    if [ ! -f "$build/CMakeCache.txt" ]; then
        "$repo/scripts/install-deps.sh"
        nice cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DVELQ_BUILD_BENCH=ON -DVELQ_BUILD_TESTS=OFF >/dev/null
    fi
    nice cmake --build "$build" --target "$@" >/dev/null
}

now_ns() { date +%s%N; }
# Seconds between two now_ns readings, with millisecond digits.
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 + 0 } END {
    n = NR; printf "%.3f", n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'; }

# The stand-in for the menu program: a shell script that notes when it
# started (in started, if given). The build number makes a new release
# differ in content.
write_menu() { # file, build number, [started file]
    if [ -n "${3:-}" ]; then
        printf '#!/bin/sh\n# Stand-in menu program, build %s\ndate +%%s%%N > "%s"\n' "$2" "$3" > "$1"
    else
        printf '#!/bin/sh\n# Stand-in menu program, build %s\nexit 0\n' "$2" > "$1"
    fi
    chmod 755 "$1"
}

# A flat server program folder: the program itself, the menu program,
# small files of 200 B to 16 KB and libraries of 16 KB to 4 MB spread on a
# log scale, pushed towards the large end until the whole folder is about
# total MiB. A fixed pseudo-random sequence: every run has the same folder.
generate_server() { # folder, small files, libraries, total MiB, program, [started file]
    local dir="$1" small="$2" libs="$3" mib="$4" fixed
    cp "$5" "$dir/velqclientupd"
    chmod 755 "$dir/velqclientupd"
    write_menu "$dir/mrvmenu.exe" 1 "${6:-}"
    fixed=$(( $(stat -c %s "$dir/velqclientupd") + $(stat -c %s "$dir/mrvmenu.exe") ))
    awk -v fixed="$fixed" -v nsmall="$small" -v nlibs="$libs" -v mib="$mib" 'BEGIN {
        total = mib * 1048576; seed = 12345; sum_small = 0
        split("frm rpt txt ini bmp xml lng hlp", ext, " ")
        for (i = 1; i <= nsmall; i++) {
            seed = (seed * 1103515245 + 12345) % 2147483648
            s = 200 + int(seed / 2147483648 * 16184)
            sum_small += s
            printf "%s %d\n", sprintf("m%04d.%s", i, ext[1 + i % 8]), s
        }
        want = total - fixed - sum_small; lo = 0.05; hi = 8
        for (k = 0; k < 60; k++) {
            p = (lo + hi) / 2; sum = 0
            for (i = 0; i < nlibs; i++) sum += int(16384 * 256 ^ ((i / (nlibs - 1)) ^ p))
            if (sum > want) lo = p; else hi = p
        }
        for (i = 0; i < nlibs; i++)
            printf "%s %d\n", sprintf("mrvlib%03d.dll", i + 1), int(16384 * 256 ^ ((i / (nlibs - 1)) ^ p))
    }' | while read -r name size; do
        head -c "$size" /dev/urandom > "$dir/$name"
    done
}

# New contents for 5 % of the files, mrvmenu.exe among them (a release
# always brings a new menu program); the program itself stays as it is.
# Sets changed_files to how many changed.
change_round=1
changed_files=0
change_five_percent() { # folder, [started file]
    local dir="$1" n f count
    count=$(find "$dir" -maxdepth 1 -type f | wc -l)
    n=$(( (count * 5 + 50) / 100 ))
    change_round=$((change_round + 1))
    write_menu "$dir/mrvmenu.exe" "$change_round" "${2:-}"
    while read -r f; do
        head -c "$(stat -c %s "$f")" /dev/urandom > "$f.new"
        mv -f "$f.new" "$f"
    done < <(find "$dir" -maxdepth 1 -type f ! -name mrvmenu.exe ! -name velqclientupd | shuf -n $((n - 1)))
    changed_files=$n
}

# Whether folder holds what the server folder holds (the record aside).
same_as_server() { # server folder, folder
    diff -rq -x .velqclientupd-kopie "$1" "$2" >/dev/null 2>&1
}

# One row of the table: what was measured against what, and the goal for
# the ratio (the program's time until the menu program runs, over the
# reference's). With --table FILE the row goes there as well.
bench_table=""
bench_row() { # group, what, program s, until menu s, reference name, reference s, goal
    local ratio
    ratio=$(awk -v a="$4" -v b="$6" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '  %-7s %-16s %8.3f s (menu %8.3f s)  %-26s %8.3f s  ratio %5s  goal <= %s\n' \
        "$1" "$2" "$3" "$4" "$5" "$6" "$ratio" "$7"
    [ -n "$bench_table" ] && printf '%s|%s|%s|%s|%s|%s|%s|%s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$ratio" "$7" \
        >> "$bench_table"
    return 0
}
# A row of a single figure (memory).
bench_value_row() { # group, what, value, unit, goal
    printf '  %-7s %-16s %8s %s  goal %s\n' "$1" "$2" "$3" "$4" "$5"
    [ -n "$bench_table" ] && printf '%s|%s|%s|%s|||%s|%s\n' "$1" "$2" "$3" "$4" "-" "$5" >> "$bench_table"
    return 0
}
