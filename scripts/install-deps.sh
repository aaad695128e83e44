#!/usr/bin/env bash
# install-deps.sh [--test] [--list]: installs the Debian packages that building and playing
# Orbiloom need (the board server included); with --test also those that only the tests,
# benchmarks and fuzz targets use. --list prints the package names, one a line, and installs
# nothing. Idempotent: when every package is already present it only checks and returns.
set -euo pipefail

play=(
  build-essential cmake pkg-config
  libsdl1.2-dev libgl-dev libglu1-mesa-dev libchipmunk-dev libtinyxml-dev liblodepng-dev
  libftgl-dev libfreetype-dev fonts-dejavu-core
  libmicrohttpd-dev libsqlite3-dev
)
tests=(
  googletest libgtest-dev
  xvfb xauth xdotool imagemagick x11-apps mesa-utils
  sox clang apache2-utils nginx-light sqlite3
)

packages=("${play[@]}")
list=0
for arg in "$@"; do
  case "$arg" in
    --test) packages+=("${tests[@]}") ;;
    --list) list=1 ;;
    *) echo "usage: $0 [--test] [--list]" >&2; exit 2 ;;
  esac
done
if [ "$list" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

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
