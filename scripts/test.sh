#!/usr/bin/env bash
# Sets up, builds and runs every test with CTest. Benchmarks are built but not run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="${ORVEK_BUILD_DIR:-$root/build}"
extra=()
if [ "${ORVEK_SANITIZE:-OFF}" = "ON" ]; then
  extra+=(-DORVEK_SANITIZE=ON)
  export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
bash "$root/scripts/build.sh" "${extra[@]}"
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "${ORVEK_TEST_JOBS:-$(nproc)}" --timeout 900
