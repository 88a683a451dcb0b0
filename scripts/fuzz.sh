#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into their own folder (build-fuzz/, or $ORVEK_FUZZ_BUILD_DIR)
# and runs each for a given number of seconds (default 30).
#
#   scripts/fuzz.sh                      # every target, 30 s each
#   scripts/fuzz.sh 300 Json Slack       # only these targets, 5 minutes each
#   scripts/fuzz.sh --ci                 # what the test command runs: every target for 5 s, two at once
#
# Findings (crash-*, leak-*, timeout-*) land in build-fuzz/fuzz/findings/<target>/; the corpus that each run grew
# is kept in build-fuzz/fuzz/corpus/<target>/ and reused by the next run. Each run first replays the target's
# checked-in inputs (fuzz/seeds/<target>/), the inputs of earlier findings among them, so a fault that comes back
# stops it at once.
#
# --ci also fails when a fuzz/*Fuzz.cpp has no program (a target left out of the build), prints the end of each
# failed target's log, and starts every run from the same seed, so that a run over the same code fuzzes the same
# inputs. Its time per target is $ORVEK_FUZZ_CI_SECONDS (5) unless SECONDS is given.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEK_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${ORVEK_JOBS:-$(nproc)}"
ci=0
if [ "${1:-}" = "--ci" ]; then
  ci=1
  shift
fi
if [ $ci -eq 1 ]; then seconds="${1:-${ORVEK_FUZZ_CI_SECONDS:-5}}"; else seconds="${1:-30}"; fi
shift || true

# The project's packages plus the fuzzing toolchain (clang 16 and its libFuzzer runtime; clang 14
# cannot capture structured bindings, which the code does).
bash "$root/scripts/install-deps.sh" --fuzz

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# A unity build, like every other build of the project (so what CI builds, this builds too, and in a third of the time
# of one file per translation unit); ORVEK_FUZZ_UNITY=OFF builds one file per unit.
# Without precompiled headers: clang's record the checkout's paths and file times, so every unit compiled against one
# would miss the cache entries of any other clone (CI builds a fresh one); parsing the headers is a tenth of the time.
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVEK_FUZZ=ON -DORVEK_BUILD_TESTS=OFF -DORVEK_BUILD_BENCH=OFF -DORVEK_UNITY="${ORVEK_FUZZ_UNITY:-ON}" \
  -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DORVEK_DEBUG_INFO=-g >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/fuzz/fuzz_*; do
    if [ -f "$exe" ] && [ -x "$exe" ]; then targets+=("$(basename "$exe" | sed 's/^fuzz_//')"); fi
  done
  if [ $ci -eq 1 ]; then
    # Every target's source has its program: one that a condition of fuzz/CMakeLists.txt leaves out of this build
    # would go unfuzzed without a word.
    for src in "$root"/fuzz/*Fuzz.cpp; do
      t="$(basename "$src" Fuzz.cpp)"
      if [ ! -x "$build/fuzz/fuzz_$t" ]; then
        echo "fuzz: fuzz/${t}Fuzz.cpp has no program in $build/fuzz (is it declared in fuzz/CMakeLists.txt?)" >&2
        exit 1
      fi
    done
  fi
fi

# Leaks in Qt's and the libraries' process-wide caches are not findings.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

# One run of target $1; its exit status goes to build-fuzz/fuzz/<target>.status.
run_target() {
  local t="$1"
  local exe="$build/fuzz/fuzz_$t"
  local corpus="$build/fuzz/corpus/$t"
  local findings="$build/fuzz/findings/$t"
  mkdir -p "$corpus" "$findings"
  # A target's checked-in seeds (fuzz/seeds/<target>/: valid inputs the fuzzer would take long to find, and the
  # inputs of mended findings) and dictionary (fuzz/dicts/<target>.dict: the format's words) start it past the
  # format's first checks. Whatever the run grows goes to the first folder, the corpus.
  local extra=() dict=() seed=()
  if [ -d "$root/fuzz/seeds/$t" ]; then extra+=("$root/fuzz/seeds/$t"); fi
  if [ -f "$root/fuzz/dicts/$t.dict" ]; then dict+=("-dict=$root/fuzz/dicts/$t.dict"); fi
  if [ $ci -eq 1 ]; then seed+=(-seed=1); fi
  local status=0
  "$exe" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 "${dict[@]}" "${seed[@]}" \
    -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" "${extra[@]}" >"$build/fuzz/$t.log" 2>&1 || status=$?
  echo "$status" >"$build/fuzz/$t.status"
}

# Targets run one at a time ($ORVEK_FUZZ_PARALLEL at once); --ci runs two at once, as many as CI has cores, since
# the tests are over by then.
if [ $ci -eq 1 ]; then parallel="${ORVEK_FUZZ_PARALLEL:-2}"; else parallel="${ORVEK_FUZZ_PARALLEL:-1}"; fi
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  rm -f "$build/fuzz/$t.status"
  echo "fuzz: $t for ${seconds}s"
  run_target "$t" &
done
wait

failed=()
for t in "${targets[@]}"; do
  log="$build/fuzz/$t.log"
  if [ "$(cat "$build/fuzz/$t.status" 2>/dev/null)" != "0" ]; then
    failed+=("$t")
    echo "fuzz: $t FAILED; see $log and $build/fuzz/findings/$t/"
    if [ $ci -eq 1 ]; then
      # CI shows only the run's output: what stopped the target, and the input that did it.
      grep -a -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|INITED)|^(INFO|MERGE-OUTER):' "$log" | tail -n 40 >&2 || true
    fi
  else
    echo "fuzz: $t $(grep -E "^#[0-9]+[[:space:]]+DONE" "$log" | tail -1 || true)"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without findings"
