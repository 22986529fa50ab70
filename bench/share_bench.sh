#!/usr/bin/env bash
# Share benchmark: the program's update from a server folder on a network
# share, against cp -a and rsync -a from the same share. Run by hand, never
# by the tests:
#
#   bench/share_bench.sh [--rounds N] [--delay-us N] [--base DIR]
#                        [--build DIR] [--no-build] [--table FILE]
#
# Needs root (or sudo), /dev/fuse, and about 1 GB free under --base
# (default ${TMPDIR:-/tmp}). Installs openssh-server, sshfs and rsync if
# they are missing (on a machine that runs systemd, installing
# openssh-server also starts the system's own sshd; this benchmark does not
# use it). Builds velqclientupd and delay_proxy in --build (default
# build-bench) unless --no-build is given.
#
# What it does: generates a flat server program folder (150 libraries of
# 16 KB to 4 MB, 3,000 small files, mrvmenu.exe and the program itself,
# about 205 MiB), serves it with a private sshd on 127.0.0.1 and mounts it
# with sshfs through delay_proxy, which adds --delay-us (default 500) per
# direction. Attribute and directory caching are off, as a share must show
# changes at once. Each round times, one after the other:
#   engine full   velqclientupd -autoupdate into an empty local installation
#   cp -a         the server folder into an empty folder
#   (5 % of the files, mrvmenu.exe among them, get new contents)
#   engine 5 %    velqclientupd -autoupdate onto the copy made before
#   rsync -a      onto the cp -a copy, which is as old
#   engine none   velqclientupd -autoupdate again, nothing changed
#   rsync -a      again, nothing changed
# The program's figure is the time until the menu program started (what a
# user waits for); the whole process is shown beside it. It prints the
# medians over --rounds (default 3), the ratios (with --table FILE also
# appended there as rows for bench/all.sh), and the engine's peak memory
# (maximum resident set of the program). Every copy is
# compared with the server folder afterwards; a failed update or a wrong
# copy ends the run with exit status 1. Setup problems: exit status 2.
# The mount, sshd, the proxy and the work folder are removed on exit and on
# Ctrl-C.
set -euo pipefail

args=("$@")
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
bench_name=share_bench
. "$here/lib.sh"

rounds=3
delay_us=500
base="${TMPDIR:-/tmp}"
build="$repo/build-bench"
do_build=1
while [ $# -gt 0 ]; do
    case "$1" in
        --delay-us) delay_us="${2:-}"; shift $(( $# > 1 ? 2 : 1 )) ;;
        *) bench_option "$@"; shift "$bench_shift" ;;
    esac
done
case "$delay_us" in ''|*[!0-9]*) echo "share_bench: --delay-us needs a number" >&2; exit 2 ;; esac

if [ "$(id -u)" -ne 0 ]; then
    # sshd for root login, mounting and installing all need root.
    command -v sudo >/dev/null || bench_fail "needs root (or sudo)"
    exec sudo -E "$0" "${args[@]}"
fi

if [ ! -c /dev/fuse ] || ! (: <>/dev/fuse) 2>/dev/null; then
    bench_fail "FUSE is not available here (/dev/fuse missing or not usable); sshfs cannot mount"
fi

# ------------------------------------------------------------ packages, build

bench_install openssh-server openssh-client sshfs rsync time fuse3

[ "$do_build" = 1 ] && bench_build "$build" velqclientupd delay_proxy
program="$build/app/velqclientupd"
proxy="$build/bench/delay_proxy"
[ -x "$program" ] || bench_fail "no program at $program (build it, or give --build)"
[ -x "$proxy" ] || bench_fail "no delay_proxy at $proxy (build with -DVELQ_BUILD_BENCH=ON)"

# ------------------------------------------------------------ clean-up

work=""
sshd_pid=""
proxy_pid=""
sshfs_pid=""
made_privsep=0

# A dead sshfs leaves a mount that mountpoint cannot stat.
mounted() { mountpoint -q "$1" 2>/dev/null || grep -qs " $1 fuse" /proc/mounts; }

cleanup() {
    local status=$?
    trap - EXIT INT TERM
    if [ -n "$work" ] && mounted "$work/mnt"; then
        fusermount3 -u "$work/mnt" 2>/dev/null || fusermount3 -uz "$work/mnt" 2>/dev/null || true
    fi
    for pid in $sshfs_pid $proxy_pid $sshd_pid; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $sshfs_pid $proxy_pid $sshd_pid; do
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "$work" ]; then
        # Never remove through a mount: that would delete on the server.
        if mounted "$work/mnt"; then
            echo "share_bench: $work/mnt is still mounted; $work left in place" >&2
        else
            rm -rf "$work" || true
        fi
    fi
    if [ "$made_privsep" = 1 ]; then
        rmdir /run/sshd 2>/dev/null || true
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'echo "share_bench: interrupted, cleaning up" >&2; exit 130' INT
trap 'echo "share_bench: terminated, cleaning up" >&2; exit 143' TERM

mkdir -p "$base"
work="$(mktemp -d "$base/share-bench.XXXXXX")"
ssh="$work/ssh"
srv="$work/srv"             # installation root on the server ([dir] mrvroot)
mnt="$work/mnt"             # the same, as the client sees it over the share
lokal="$work/lokal/fertig"  # the engine's local installation
copy="$work/copy/fertig"    # cp -a and rsync -a write here
logs="$work/logs"
mkdir -p "$ssh" "$srv/fertig" "$mnt" "$work/lokal" "$work/copy" "$logs" "$work/client" "$work/run"
chmod 700 "$work/run"

# ------------------------------------------------------------ server folder

echo "Generating the server folder ..."
generate_server "$srv/fertig" 3000 150 205 "$program" "$work/menu-started"
file_count=$(find "$srv/fertig" -maxdepth 1 -type f | wc -l)
folder_bytes=$(du -sb "$srv/fertig" | cut -f1)

# ------------------------------------------------------------ sshd, proxy, sshfs

ssh-keygen -q -t ed25519 -N '' -C share-bench-host -f "$ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -C share-bench-client -f "$ssh/client_key"
cp "$ssh/client_key.pub" "$ssh/authorized_keys"
if [ ! -d /run/sshd ]; then
    mkdir -p /run/sshd
    chmod 755 /run/sshd
    made_privsep=1
fi
sshd_port="$("$proxy" --free-port)"
cat > "$ssh/sshd_config" <<EOF
Port $sshd_port
ListenAddress 127.0.0.1
HostKey $ssh/host_key
PidFile none
AuthorizedKeysFile $ssh/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
LogLevel ERROR
EOF
/usr/sbin/sshd -t -f "$ssh/sshd_config" || bench_fail "sshd does not accept its configuration"
/usr/sbin/sshd -D -e -f "$ssh/sshd_config" 2>"$logs/sshd.log" &
sshd_pid=$!

"$proxy" --target "127.0.0.1:$sshd_port" --delay-us "$delay_us" --port-file "$work/proxy.port" \
    2>"$logs/proxy.log" &
proxy_pid=$!

wait_for() { # seconds, command...
    local limit=$(( $1 * 10 )); shift
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$sshd_port" 2>/dev/null ||
    bench_fail "sshd did not start: $(cat "$logs/sshd.log")"
wait_for 10 test -s "$work/proxy.port" || bench_fail "delay_proxy did not start: $(cat "$logs/proxy.log")"
proxy_port="$(cat "$work/proxy.port")"

# -f keeps sshfs in the foreground, so its process is ours to end.
sshfs -f "root@127.0.0.1:$srv" "$mnt" -F /dev/null \
    -o "Port=$proxy_port,IdentityFile=$ssh/client_key,IdentitiesOnly=yes,BatchMode=yes" \
    -o "StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR" \
    -o "cache=no,dir_cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0" \
    2>"$logs/sshfs.log" &
sshfs_pid=$!
wait_for 20 mountpoint -q "$mnt" || bench_fail "sshfs did not mount: $(cat "$logs/sshfs.log")"
[ -x "$mnt/fertig/velqclientupd" ] || bench_fail "the server folder is not visible through the mount"

# One stat() over the share, to show the latency the mount really has:
# with these options sshfs sends three requests for it (two lookups and
# the attributes), each a full round trip.
stat_ms() {
    local t0 t1 i
    t0=$EPOCHREALTIME
    for ((i = 0; i < 200; i++)); do [ -e "$mnt/fertig/mrvmenu.exe" ]; done
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", (b - a) * 1000 / 200 }'
}

# ------------------------------------------------------------ runs

cat > "$work/client/mrvwin.ini" <<EOF
; Client-Konfiguration (share benchmark)
[dir]
mrvroot=$mnt
fertig=$lokal
[CURRENTPROFILE]
CURRENT=Standard
[dir.Standard]
fertig=$lokal
[clientinstall]
Standard_fertig=$mnt/fertig
EOF

# The program waits for a running mrvmenu.exe; the one the previous update
# started must not be counted as part of the next.
wait_menu_gone() {
    local i c running
    for ((i = 0; i < 100; i++)); do
        running=0
        for c in /proc/[0-9]*/comm; do
            [ "$(cat "$c" 2>/dev/null)" = "mrvmenu.exe" ] && running=1 && break
        done
        [ "$running" = 0 ] && return 0
        sleep 0.1
    done
    bench_fail "an mrvmenu.exe process does not end"
}

# Ends the run when folder does not hold what the server folder holds.
check_copy() { # folder, what
    if ! same_as_server "$srv/fertig" "$1"; then
        echo "share_bench: after $2 the copy differs from the server folder:" >&2
        diff -rq -x .velqclientupd-kopie "$srv/fertig" "$1" 2>&1 | head -5 >&2
        exit 1
    fi
}

peak_kb=0
secs=""
menu_secs=""
# Runs the program as a client would after a release: unattended, started
# from the server's program folder. Sets secs to the seconds the whole
# process took and menu_secs to those until the menu program started.
engine() { # what
    local log="$logs/velqclientupd.log" dialogs="$logs/dialogs.log" t0 t1 rc=0 kb menu i
    wait_menu_gone
    rm -f "$log" "$dialogs" "$work/menu-started"
    sync
    t0=$(now_ns)
    (cd "$mnt/fertig" && env MRVWIN="$work/client/mrvwin.ini" QT_QPA_PLATFORM=offscreen \
        VELQCUPD_LOG="$log" VELQCUPD_DIALOG_LOG="$dialogs" XDG_RUNTIME_DIR="$work/run" \
        /usr/bin/time -f %M -o "$logs/rss" "$mnt/fertig/velqclientupd" -autoupdate \
        >"$logs/output.txt" 2>&1) || rc=$?
    t1=$(now_ns)
    for ((i = 0; i < 100; i++)); do [ -s "$work/menu-started" ] && break; sleep 0.05; done
    if [ "$rc" != 0 ] || [ ! -s "$work/menu-started" ] || [ -s "$dialogs" ]; then
        {
            echo "share_bench: $1: the update did not succeed (exit status $rc)"
            echo "--- log"; cat "$log" 2>/dev/null
            echo "--- dialogs"; cat "$dialogs" 2>/dev/null
            echo "--- output"; cat "$logs/output.txt"
        } >&2
        exit 1
    fi
    check_copy "$lokal" "$1"
    kb=$(tail -1 "$logs/rss")
    [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
    secs=$(seconds_between "$t0" "$t1")
    menu=$(cat "$work/menu-started")
    menu_secs=$(seconds_between "$t0" "$menu")
}

timed() { # what, command...
    local what="$1" t0 t1; shift
    sync
    t0=$(now_ns)
    "$@" || { echo "share_bench: $what failed" >&2; exit 1; }
    t1=$(now_ns)
    secs=$(seconds_between "$t0" "$t1")
}

declare -a t_full m_full t_cp t_eng5 m_eng5 t_rsync t_none m_none t_rsync0
mib=$(awk -v b="$folder_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
stat_before="$(stat_ms)"
echo "Server folder: $file_count files, $mib MiB; $(sshfs --version 2>&1 | grep -i '^sshfs version') through delay_proxy," \
    "${delay_us} us added per direction; one stat() over the share takes ${stat_before} ms"
for ((r = 1; r <= rounds; r++)); do
    rm -rf "$work/lokal/fertig" "$work/copy/fertig"
    mkdir "$lokal"
    engine "engine full"; t_full+=("$secs"); m_full+=("$menu_secs")
    timed "cp -a" cp -a "$mnt/fertig" "$work/copy/"; t_cp+=("$secs")
    check_copy "$copy" "cp -a"
    change_five_percent "$srv/fertig" "$work/menu-started"
    engine "engine 5 %"; t_eng5+=("$secs"); m_eng5+=("$menu_secs")
    timed "rsync -a" rsync -a "$mnt/fertig/" "$copy/"; t_rsync+=("$secs")
    check_copy "$copy" "rsync -a"
    engine "engine none"; t_none+=("$secs"); m_none+=("$menu_secs")
    timed "rsync -a" rsync -a "$mnt/fertig/" "$copy/"; t_rsync0+=("$secs")
    echo "round $r: engine full ${t_full[-1]} s, cp -a ${t_cp[-1]} s," \
        "engine 5 % ${t_eng5[-1]} s, rsync -a ${t_rsync[-1]} s ($changed_files files changed)," \
        "engine none ${t_none[-1]} s, rsync -a ${t_rsync0[-1]} s"
done

# ------------------------------------------------------------ report

echo
echo "Share: $file_count files, $mib MiB over sshfs with ${delay_us} us added per direction," \
    "medians of $rounds round(s)"
bench_row share "full update" "$(median "${t_full[@]}")" "$(median "${m_full[@]}")" "cp -a" "$(median "${t_cp[@]}")" 0.15
bench_row share "5 % changed" "$(median "${t_eng5[@]}")" "$(median "${m_eng5[@]}")" "rsync -a" \
    "$(median "${t_rsync[@]}")" 0.15
bench_row share "nothing changed" "$(median "${t_none[@]}")" "$(median "${m_none[@]}")" "rsync -a" \
    "$(median "${t_rsync0[@]}")" 0.2
bench_value_row memory "update, share" "$(( peak_kb / 1024 ))" MiB "< 40 MiB"
