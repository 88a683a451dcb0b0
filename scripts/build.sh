#!/usr/bin/env bash
# Configures and builds the whole project into build/ (or $ORVEK_BUILD_DIR). The benchmarks are built by the
# "benchmarks" target (ORVEK_TARGETS=benchmarks) and the fuzz targets as plain programs by the "fuzzers" target
# (ORVEK_TARGETS=fuzzers), which replay an input without clang; scripts/test.sh fuzzes them with clang through
# scripts/fuzz.sh --ci.
#
# This is the one configuration of the project: the README's commands and CI (.ci/run) all build through this script
# with the same compiler flags (RelWithDebInfo with line tables only, unity build, warnings as errors, the
# distribution's hardening of cmake/OrvekTargets.cmake, linked with mold when installed), so a developer's build fills
# exactly the ccache entries a CI run on the same machine reads.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEK_BUILD_DIR:-$root/build}"
jobs="${ORVEK_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Paths under the checkout are hashed relative to it, so another clone or work tree on this machine reuses the cache
# (when its build folder sits at the same place relative to it: build/ by default); precompiled headers are cacheable
# only with these sloppiness settings.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# One build at a time in a build folder: a second one (another terminal, or the test command while command one starts
# the app) waits here instead of writing the same files, so a program is never relinked under a script about to start it.
mkdir -p "$build"
exec {build_lock}>"$build/.build.lock"
if command -v flock >/dev/null 2>&1 && ! flock -n "$build_lock"; then
  echo "build: waiting for another build of $build to finish" >&2
  flock "$build_lock"
fi
# Options are passed every time, so a sanitizer run or a one-off override does not stick to the next plain build.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${ORVEK_BUILD_TYPE:-RelWithDebInfo}" \
  -DORVEK_SANITIZE="${ORVEK_SANITIZE:-OFF}" -DORVEK_WERROR="${ORVEK_WERROR:-ON}" -DORVEK_UNITY="${ORVEK_UNITY:-ON}" \
  -DORVEK_DEBUG_INFO="${ORVEK_DEBUG_INFO:--g1}" -DORVEK_MOLD="${ORVEK_MOLD:-ON}" -DORVEK_BUILD_BENCH="${ORVEK_BUILD_BENCH:-ON}" \
  -DORVEK_BUILD_FUZZ="${ORVEK_BUILD_FUZZ:-ON}" \
  "$@" >/dev/null
cmake --build "$build" -j "$jobs" ${ORVEK_TARGETS:+--target $ORVEK_TARGETS}
