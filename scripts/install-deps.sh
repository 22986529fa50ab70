#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running need.
# Only what is missing is installed; nothing is downloaded from elsewhere.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qt6-base-dev libqt6widgets6 qt6-qpa-plugins
          libgtest-dev libgmock-dev e2fsprogs util-linux procps fonts-dejavu-core
          acl attr dosfstools fusefat bindfs)
case "${1:-}" in
    --gui) packages+=(xvfb xauth) ;;
    # Cross build for Windows and its test runs.
    --windows) packages=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest) ;;
    # Building Qt for Windows from Debian's source: the host's Qt tools.
    --qt-source) packages=(dpkg-dev qt6-base-dev qt6-base-dev-tools) ;;
esac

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
