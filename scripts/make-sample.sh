#!/usr/bin/env bash
# Builds a ready-made sample installation in the given folder:
#   server/            installation root ([dir] mrvroot)
#   server/fertig/     the server's program folder, with mrvmenu.exe and the tool
#   client/mrvwin.ini  the client configuration (MRVWIN points here)
#   lokal/             an empty place for a local installation
# An existing sample keeps its configuration and local installation; only
# the program is copied anew. --fresh starts from scratch.
set -euo pipefail
sample="$1"; program="$2"; fresh="${3:-}"

if [ "$fresh" = "--fresh" ] && [ -d "$sample" ]; then
    rm -rf "$sample"
fi

server="$sample/server"
fertig="$server/fertig"
if [ ! -f "$sample/client/mrvwin.ini" ]; then
    mkdir -p "$fertig" "$sample/client" "$sample/lokal"
    cat > "$fertig/mrvmenu.exe" <<'MENU'
#!/bin/sh
# Stand-in for the ERP's menu program: notes its start and ends.
echo "$(date '+%F %T') Hauptmenü gestartet aus $(pwd)" >> "$(dirname "$0")/../../mrvmenu.log"
MENU
    chmod 755 "$fertig/mrvmenu.exe"
    printf 'Stammdaten und Programme\r\n' > "$fertig/mrvbase.dll"
    head -c 200000 /dev/urandom > "$fertig/mrvfibu.exe"
    head -c 50000 /dev/urandom > "$fertig/formulare.dat"
    printf 'Version 2026.4\n' > "$fertig/version.txt"
    cat > "$sample/client/mrvwin.ini" <<INI
; Client-Konfiguration des ERP-Systems
[dir]
mrvroot=$server
fertig=$fertig
daten=$server/daten

[CURRENTPROFILE]
CURRENT=Standard

[dir.Standard]
fertig=$fertig

[Datenbank]
Server=erp-db01
Port=5432
; Einträge, die dieses Programm nie anfasst, bleiben unverändert.
INI
fi
cp -f "$program" "$fertig/velqclientupd"
echo "$sample"
