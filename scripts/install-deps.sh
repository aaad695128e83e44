#!/usr/bin/env bash
# install-deps.sh: installs the Debian packages Orbiloom and its tests need.
# Idempotent: when every package is already present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake pkg-config googletest libgtest-dev
  libsdl1.2-dev libgl-dev libglu1-mesa-dev libchipmunk-dev libtinyxml-dev liblodepng-dev
  libftgl-dev libfreetype-dev fonts-dejavu-core
  xvfb xauth xdotool imagemagick x11-apps mesa-utils
  libmicrohttpd-dev libsqlite3-dev
  sox clang apache2-utils nginx-light
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
