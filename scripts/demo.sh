#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool on a sample
# installation in sample/ (see scripts/make-sample.sh). The program runs
# from the server's program folder, as on a real client.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build="${BUILD_DIR:-$top/build}"
sample="${SAMPLE_DIR:-$top/sample}"
fresh=""
if [ "${1:-}" = "--fresh" ]; then fresh="--fresh"; shift; fi
"$top/scripts/make-sample.sh" "$sample" "$build/app/velqclientupd" "$fresh" >/dev/null

export MRVWIN="$sample/client/mrvwin.ini"
export VELQCUPD_LOG="${VELQCUPD_LOG:-$sample/velqclientupd.log}"
echo "Beispielinstallation: $sample"
echo "  MRVWIN=$MRVWIN"
echo "  Protokoll: $VELQCUPD_LOG"
echo "  Vorschlag für 'Pfad Client': $sample/lokal/fertig"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "Keine Anzeige gefunden: das Fenster wird auf einem virtuellen Bildschirm (Xvfb) geöffnet."
    "$top/scripts/install-deps.sh" --gui
    exec xvfb-run -a "$sample/server/fertig/velqclientupd" "$@"
fi
exec "$sample/server/fertig/velqclientupd" "$@"
