#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into their own folder (build-fuzz/, or $ORVEK_FUZZ_BUILD_DIR)
# and runs each for a given number of seconds (default 30). Not part of the tests.
#
#   scripts/fuzz.sh                 # every target, 30 s each
#   scripts/fuzz.sh 300 Json Slack  # only these targets, 5 minutes each
#
# Findings (crash-*, leak-*, timeout-*) land in build-fuzz/fuzz/findings/<target>/; the corpus that each run grew
# is kept in build-fuzz/fuzz/corpus/<target>/ and reused by the next run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEK_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${ORVEK_JOBS:-$(nproc)}"
seconds="${1:-30}"
shift || true

# The project's packages plus the optional fuzzing toolchain (clang 16 and its libFuzzer runtime; clang 14
# cannot capture structured bindings, which the code does).
bash "$root/scripts/install-deps.sh" --fuzz

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# A unity build, like every other build of the project (so what CI builds, this builds too, and in a third of the time
# of one file per translation unit); ORVEK_FUZZ_UNITY=OFF builds one file per unit.
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVEK_FUZZ=ON -DORVEK_BUILD_TESTS=OFF -DORVEK_BUILD_BENCH=OFF -DORVEK_UNITY="${ORVEK_FUZZ_UNITY:-ON}" \
  -DORVEK_DEBUG_INFO=-g >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi

# Leaks in Qt's and the libraries' process-wide caches are not findings.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

failed=()
for t in "${targets[@]}"; do
  exe="$build/fuzz/fuzz_$t"
  corpus="$build/fuzz/corpus/$t"
  findings="$build/fuzz/findings/$t"
  mkdir -p "$corpus" "$findings"
  # A target's checked-in seeds (fuzz/seeds/<target>/: valid inputs the fuzzer would take long to find) and
  # dictionary (fuzz/dicts/<target>.dict: the format's words) start it past the format's first checks. Whatever the
  # run grows goes to the first folder, the corpus.
  extra=()
  if [ -d "$root/fuzz/seeds/$t" ]; then extra+=("$root/fuzz/seeds/$t"); fi
  dict=()
  if [ -f "$root/fuzz/dicts/$t.dict" ]; then dict+=("-dict=$root/fuzz/dicts/$t.dict"); fi
  echo "fuzz: $t for ${seconds}s"
  if ! "$exe" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 "${dict[@]}" \
      -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" "${extra[@]}" >"$build/fuzz/$t.log" 2>&1; then
    failed+=("$t")
    echo "fuzz: $t FAILED; see $build/fuzz/$t.log and $findings/"
  else
    grep -E "^#[0-9]+[[:space:]]+DONE" "$build/fuzz/$t.log" | tail -1 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without findings"
