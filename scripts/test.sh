#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once as built for
# use, once more with AddressSanitizer and UndefinedBehaviorSanitizer, which
# turn memory errors, leaks and undefined behaviour into failures, and once
# built for Windows (everything below the window) under wine.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
# Window tests run on Qt's offscreen platform: no display is needed.
export QT_QPA_PLATFORM=offscreen

# Tests change only what they made themselves: the temporary folders keep
# their mode and owner (a /tmp without its sticky bit or its write right
# for everyone breaks other users' programs). Checked when the run ends,
# whichever way it ends.
tmp_state() {
    stat -c '%n %a %U:%G' /tmp ${TMPDIR:+"$TMPDIR"}
}
tmp_before="$(tmp_state)"
check_tmp() {
    local status=$? now
    now="$(tmp_state)"
    if [ "$now" != "$tmp_before" ]; then
        printf 'The tests changed a temporary folder:\nbefore: %s\nafter:  %s\n' "$tmp_before" "$now" >&2
        exit 1
    fi
    exit "$status"
}
trap check_tmp EXIT

"$top/scripts/build.sh"
(cd "${BUILD_DIR:-$top/build}" && ctest --output-on-failure -j "$(nproc)" --timeout 300)

if [ "${SKIP_SANITIZERS:-}" != "1" ]; then
    BUILD_DIR="${SAN_BUILD_DIR:-$top/build-sanitize}" "$top/scripts/build.sh" \
        -DCMAKE_BUILD_TYPE=Debug -DVELQ_SANITIZE=ON
    cd "${SAN_BUILD_DIR:-$top/build-sanitize}"
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --output-on-failure -j "$(nproc)" --timeout 600
fi

if [ "${SKIP_WINDOWS:-}" != "1" ]; then
    "$top/scripts/test-windows.sh"
fi
