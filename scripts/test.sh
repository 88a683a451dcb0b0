#!/usr/bin/env bash
# Sets up, builds and runs every test with CTest. Benchmarks are built but not run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
start=$(date +%s)
bash "$root/scripts/install-deps.sh"
build="${ORVEK_BUILD_DIR:-$root/build}"
extra=()
if [ "${ORVEK_SANITIZE:-OFF}" = "ON" ]; then
  export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
# CI fails on any compiler warning, builds the libraries as unity builds and keeps only line tables as debug
# information (enough for backtraces), which keeps a cold build on two cores short.
if [ "${CI:-}" = "true" ]; then
  extra+=(-DORVEK_WERROR=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1")
  export ORVEK_UNITY="${ORVEK_UNITY:-ON}"
fi
build_start=$(date +%s)
bash "$root/scripts/build.sh" "${extra[@]}"
build_end=$(date +%s)
export QT_QPA_PLATFORM=offscreen
cd "$build"
status=0
ctest --output-on-failure --no-tests=error -j "${ORVEK_TEST_JOBS:-$(nproc)}" --timeout 900 || status=$?
end=$(date +%s)
echo "test.sh: set-up $((build_start - start)) s, build $((build_end - build_start)) s, tests $((end - build_end)) s, total $((end - start)) s"
exit $status
