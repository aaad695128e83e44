#!/usr/bin/env bash
# test.sh: installs what is missing (the test tools too), builds, and runs every test: the unit
# and end-to-end tests of a normal build, the unit tests again under AddressSanitizer +
# UndefinedBehaviorSanitizer with the leak check on, the threaded tests under ThreadSanitizer,
# and the fuzz targets. Tests that need a display get Xvfb. The normal build also runs each unit
# binary whole, as one process (label "whole"), to catch a test that leaves state behind.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$top/scripts/install-deps.sh" --test

xvfb() { xvfb-run -a -s "-noreset -screen 0 640x800x24" "$@"; }

# build <dir> <cmake args...>: configures and builds one tree
build() {
  local dir="$1"; shift
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

# The full-board tests hold the program to its frame bound in a Release build, as a player runs
# it: only the program is built in this tree (build-test brings it up to date before them).
cmake -S "$top" -B "$top/build-release" -DCMAKE_BUILD_TYPE=Release -DORBILOOM_TESTS=OFF \
  -DORBILOOM_BENCH=OFF >/dev/null
cmake --build "$top/build-release" -j"$jobs" --target orbiloom
build "$top/build-test" -DORBILOOM_RELEASE_TREE="$top/build-release"
(cd "$top/build-test" && xvfb ctest --output-on-failure -j"$jobs" -L "unit|e2e")

# With the leak check on: tests/asan/lsan.supp names the system libraries that leak on their
# own, never the program's code. The one end-to-end test run here checks the program's leaks.
build "$top/build-asan" -DORBILOOM_SANITIZE=address,undefined -DORBILOOM_BENCH=OFF
(cd "$top/build-asan" && export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$top/tests/asan/lsan.supp" &&
  xvfb ctest --output-on-failure -j"$jobs" -L unit -LE whole &&
  xvfb ctest --output-on-failure -R '^Shell\.ThreeWindowRecreationsOnTheBoardLeaveNoLeakAtQuit$')

build "$top/build-tsan" -DORBILOOM_SANITIZE=thread -DORBILOOM_BENCH=OFF
(cd "$top/build-tsan" && TSAN_OPTIONS=halt_on_error=1 xvfb ctest --output-on-failure -j"$jobs" -L threaded)

# The fuzz targets, a minute each, in their own clang tree.
"$top/scripts/fuzz.sh" 60
