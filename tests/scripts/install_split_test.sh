#!/usr/bin/env bash
# install_split_test.sh: what scripts/run.sh and scripts/test.sh install on a machine that has
# none of the packages, seen through stand-ins for dpkg-query, sudo, apt-get and cmake in
# front of PATH (nothing is installed, nothing is fetched). run.sh asks for the building and
# playing packages only, and its build configures without GoogleTest; test.sh asks for those
# and every test tool.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

cat > "$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1
FAKE
cat > "$work/bin/sudo" <<'FAKE'
#!/bin/sh
exec "$@"
FAKE
cat > "$work/bin/apt-get" <<'FAKE'
#!/bin/sh
[ "$1" = install ] && printf '%s\n' "$@" | grep -v '^-' | grep -v '^install$' > "$LOG.install"
exit 0
FAKE
cat > "$work/bin/cmake" <<'FAKE'
#!/bin/sh
printf '%s\n' "$@" > "$LOG.cmake"
exit 1
FAKE
chmod +x "$work/bin/"*

fail() { echo "FAIL: $*" >&2; exit 1; }

# asked <script>: the packages the script asks apt-get for, sorted, in $work/<script>.install
asked() {
  LOG="$work/$1" PATH="$work/bin:$PATH" bash "$top/scripts/$1" >/dev/null 2>&1 || true
  [ -s "$work/$1.install" ] || fail "$1 asked apt-get for nothing"
  sort "$work/$1.install"
}

play="$(bash "$top/scripts/install-deps.sh" --list | sort)"
all="$(bash "$top/scripts/install-deps.sh" --test --list | sort)"
tools="googletest libgtest-dev xvfb xauth xdotool imagemagick x11-apps mesa-utils sox clang apache2-utils nginx-light sqlite3"

run_asks="$(asked run.sh)"
echo "run.sh installs:" $run_asks
[ "$run_asks" = "$play" ] || fail "run.sh asks for other packages than install-deps.sh --list"
for t in $tools; do
  grep -qx "$t" <<<"$run_asks" && fail "run.sh installs the test tool $t"
  grep -qx "$t" <<<"$all" || fail "install-deps.sh --test leaves out $t"
done
for p in $play; do grep -qx "$p" <<<"$all" || fail "install-deps.sh --test leaves out $p"; done

test_asks="$(asked test.sh)"
[ "$test_asks" = "$all" ] || fail "test.sh asks for other packages than install-deps.sh --test --list"

# run.sh's own configuration, with GoogleTest made unfindable, still configures: its build
# needs none of the test packages.
mapfile -t args < "$work/run.sh.cmake"
for i in "${!args[@]}"; do
  [ "${args[$i]}" = -B ] && args[$((i + 1))]="$work/tree"
done
cmake "${args[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "run.sh's configuration needs a test package"; }
echo "PASS"
