#!/usr/bin/env bash
# Runs the CTest suite of an existing build on a loaded machine, as CI may be: first with every core busy, then pinned
# to two cores beside two busy loops; each several times in a row. Every failure is kept with its output.
#
#   scripts/test-under-load.sh [ROUNDS]        # default 5 rounds of each; the build folder is $ORVEK_BUILD_DIR or build/
#
# Build first (bash scripts/test.sh, or scripts/build.sh). The busy loops are plain shell loops (one per core, or two
# on the pinned cores), so nothing needs installing; they end with the script.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEK_BUILD_DIR:-$root/build}"
rounds="${1:-5}"
cores="$(nproc)"
[ -d "$build" ] || { echo "test-under-load: no build folder at $build (run scripts/build.sh first)" >&2; exit 2; }
logs="$build/Testing/under-load"
mkdir -p "$logs"

loops=()
stop_loops() {
  for pid in "${loops[@]:-}"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  loops=()
}
trap stop_loops EXIT

busy() {  # busy [CPU LIST]: one endless loop, pinned when given a CPU list
  if [ -n "${1:-}" ]; then taskset -c "$1" bash -c 'while :; do :; done' & else bash -c 'while :; do :; done' & fi
  loops+=("$!")
}

export QT_QPA_PLATFORM=offscreen
failed=0
run() {  # run NAME PREFIX...: one CTest run of the whole suite under the given prefix command
  local name="$1"; shift
  local log="$logs/$name.log"
  local start=$(date +%s)
  if (cd "$build" && "$@" ctest --output-on-failure --no-tests=error -j "${ORVEK_TEST_JOBS:-$((cores + 2))}" --timeout 900 \
        >"$log" 2>&1); then
    echo "test-under-load: $name passed in $(( $(date +%s) - start )) s"
  else
    failed=$((failed + 1))
    echo "test-under-load: $name FAILED in $(( $(date +%s) - start )) s (log: $log)"
    grep -a -E '^\s+[0-9]+ - |^\[  FAILED  \] [A-Za-z]' "$log" | sort -u | head -n 40 || true
  fi
}

for i in $(seq 1 "$rounds"); do
  for _ in $(seq 1 "$cores"); do busy; done
  run "all-cores-busy-$i" env
  stop_loops
done
if command -v taskset >/dev/null 2>&1 && [ "$cores" -ge 2 ]; then
  for i in $(seq 1 "$rounds"); do
    busy 0; busy 1
    ORVEK_TEST_JOBS="${ORVEK_TEST_JOBS:-4}" run "two-cores-$i" taskset -c 0,1
    stop_loops
  done
else
  echo "test-under-load: taskset missing or one core only: the pinned runs are left out" >&2
fi
echo "test-under-load: $failed failed run(s)"
[ "$failed" -eq 0 ]
