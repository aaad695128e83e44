#!/usr/bin/env bash
# run.sh: installs what is missing, builds Orbiloom and starts it in the current directory
# (save slots, palettes and exported sounds live in the directory it is started in).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target orbiloom
exec "$top/build/orbiloom" "$@"
