#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; skips what is present.
set -euo pipefail

packages=(
  cmake g++ make
  qtbase5-dev libqt5serialport5-dev qttools5-dev qttools5-dev-tools
  iproute2 util-linux
  # The end-to-end tests: a virtual screen, user input, window captures, their driver
  # and the one font family they pin the window to.
  xvfb xdotool imagemagick python3 fonts-dejavu-core
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
