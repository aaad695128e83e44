#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the fuzz targets of tests/fuzz/ with clang's libFuzzer and runs
# each for SECONDS (default 60); fails when any target crashes. Crash inputs stay in
# build-fuzz/crashes/<target>/, the grown corpus in build-fuzz/corpus/<target>/.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
tree="$top/build-fuzz"

CC=clang CXX=clang++ cmake -S "$top/tests/fuzz" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tree" -j"$(nproc)"

status=0
while read -r target; do
  [ -n "$target" ] || continue
  corpus="$tree/corpus/$target"
  crashes="$tree/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  seeds="$top/tests/fuzz/corpus/$target"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  echo "fuzz: $target for ${seconds}s"
  if ! (cd "$crashes" && "$tree/$target" -max_total_time="$seconds" -print_final_stats=1 \
          "$corpus" 2>&1 | tail -n 25); then
    echo "fuzz: $target FAILED (inputs in $crashes)" >&2
    status=1
  fi
done < "$tree/fuzz_targets.txt"
exit "$status"
