#!/usr/bin/env bash
# Sets up, builds and runs every test with CTest, then checks the Debian package (scripts/check-package.sh), compiles
# the benchmarks, and builds and runs every fuzz target for a few seconds (scripts/fuzz.sh --ci).
# CI runs exactly this (.ci/run); the build configuration is scripts/build.sh's, the same for everyone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
start=$(date +%s)
bash "$root/scripts/install-deps.sh"
build="${ORVEK_BUILD_DIR:-$root/build}"
if [ "${ORVEK_SANITIZE:-OFF}" = "ON" ]; then
  export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
build_start=$(date +%s)
bash "$root/scripts/build.sh"
build_end=$(date +%s)
export QT_QPA_PLATFORM=offscreen
status=0
# Two test programs more than cores: the tests spend about a third of their time waiting (sockets, the web engine,
# timers), which the extra two fill.
(cd "$build" && ctest --output-on-failure --no-tests=error -j "${ORVEK_TEST_JOBS:-$(( $(nproc) + 2 ))}" --timeout 900) || status=$?
tests_end=$(date +%s)
# The Debian package from the programs just built: lintian, and the programs unpacked from it started (not for a
# sanitizer build, which is not what the package ships).
package_status=0
if [ "${ORVEK_SANITIZE:-OFF}" != "ON" ]; then
  bash "$root/scripts/check-package.sh" "$build" || package_status=$?
fi
package_end=$(date +%s)
# The benchmarks are only compiled here, after the tests, so that they do not hold up the test results; a benchmark
# that no longer builds still fails the run.
bench_status=0
if [ "${ORVEK_BUILD_BENCH:-ON}" != "OFF" ]; then
  ORVEK_TARGETS=benchmarks bash "$root/scripts/build.sh" || bench_status=$?
fi
bench_end=$(date +%s)
# The fuzz targets are built as scripts/fuzz.sh builds them (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz/) and each runs for a few seconds, its checked-in inputs first: a target
# that no longer builds, a finding that comes back, or one that a few seconds find fails the run. ORVEK_BUILD_FUZZ=OFF
# leaves them out.
fuzz_status=0
if [ "${ORVEK_BUILD_FUZZ:-ON}" != "OFF" ]; then
  bash "$root/scripts/fuzz.sh" --ci || fuzz_status=$?
fi
end=$(date +%s)
echo "test.sh: set-up $((build_start - start)) s, build $((build_end - build_start)) s," \
  "tests $((tests_end - build_end)) s, package $((package_end - tests_end)) s," \
  "benchmarks $((bench_end - package_end)) s, fuzzing $((end - bench_end)) s, total $((end - start)) s"
if [ $status -ne 0 ]; then
  # The failed cases with their messages come last, where a reader of the run's tail (CI shows only its end) sees
  # them after the lines of the benchmarks and fuzz targets.
  log="$build/Testing/Temporary/LastTest.log"
  if [ -f "$log" ]; then
    echo "test.sh: what the failed tests said:" >&2
    grep -a -B1 -A8 -E '^[^ ]*:[0-9]+: Failure$|^\[  FAILED  \] [A-Za-z]' "$log" | grep -av '^\[ *\(RUN\|OK\) *\]' | tail -n 80 >&2 || true
  fi
  echo "test.sh: tests failed" >&2
elif [ $package_status -ne 0 ]; then
  echo "test.sh: the Debian package check failed" >&2
  status=$package_status
elif [ $bench_status -ne 0 ]; then
  echo "test.sh: the benchmarks do not build" >&2
  status=$bench_status
elif [ $fuzz_status -ne 0 ]; then
  echo "test.sh: the fuzz targets do not build, or one of them found a fault (see the fuzz: lines above)" >&2
  status=$fuzz_status
fi
exit $status
