#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running need.
# Only what is missing is installed; nothing is downloaded from elsewhere.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qt6-base-dev libqt6widgets6 qt6-qpa-plugins
          libgtest-dev libgmock-dev e2fsprogs util-linux procps fonts-dejavu-core
          acl attr dosfstools fusefat bindfs)
if [ "${1:-}" = "--gui" ]; then
    packages+=(xvfb xauth)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
