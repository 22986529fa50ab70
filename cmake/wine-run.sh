#!/usr/bin/env bash
# Starts a Windows test program under wine for ctest. Now and then wine
# fails to start a program at all when many start at once: it ends within
# milliseconds, with an error status and without a single line of output
# (a test program always prints its header first). Such a start, and only
# such, is tried once more, and the output says so; a program that ran and
# failed is never run again.
set -u
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
    wine "$@" | tee "$out"
    status=${PIPESTATUS[0]}
    if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 2 ]; then
        exit "$status"
    fi
    echo "wine did not start $1 (status $status, no output); starting it once more"
done
