#!/usr/bin/env bash
# run.sh: installs what building and playing need and is missing (no test tool), builds
# Orbiloom without its tests and benchmarks in a tree of its own (build-run, so a developer's
# build/ keeps its settings), and starts it in the current directory (save slots, palettes
# and exported sounds live in the directory it is started in).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build-run" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBILOOM_TESTS=OFF \
  -DORBILOOM_BENCH=OFF >/dev/null
cmake --build "$top/build-run" -j"$(nproc)" --target orbiloom
exec "$top/build-run/orbiloom" "$@"
