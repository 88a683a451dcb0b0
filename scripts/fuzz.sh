#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into their own folder (build-fuzz/, or $ORVEK_FUZZ_BUILD_DIR)
# and runs each for a given number of seconds (default 30).
#
#   scripts/fuzz.sh                      # every target, 30 s each
#   scripts/fuzz.sh 300 Json Slack       # only these targets, 5 minutes each
#   scripts/fuzz.sh --ci                 # what the test command runs: one time budget shared by every target
#
# Findings (crash-*, leak-*, timeout-*) land in build-fuzz/fuzz/findings/<target>/. The corpus that each run grew is
# kept outside the checkout, in $ORVEK_FUZZ_CORPUS_DIR (default ~/.cache/orvek/fuzz-corpus/<target>/), so that the
# next run on this machine, from any clone (CI's fresh one too), starts where the last one stopped. Each run first
# replays the target's checked-in inputs (fuzz/seeds/<target>/), the inputs of earlier findings among them, so a
# fault that comes back stops it at once.
#
# --ci also fails when a fuzz/*Fuzz.cpp has no program (a target left out of the build), prints the end of each
# failed target's log, and starts every run from the same seed, so that a run over the same code fuzzes the same
# inputs. Its time is one budget of $ORVEK_FUZZ_CI_BUDGET seconds of fuzzing (400: under three and a half minutes with
# two targets at once) shared by the targets: each first gets a short round ($ORVEK_FUZZ_CI_SECONDS, 3 s, after its corpus is
# replayed), then the rest of the budget goes to the targets that were still finding new code paths at the end of
# their round, in proportion to how many they found. A SECONDS argument gives every target that long instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEK_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${ORVEK_JOBS:-$(nproc)}"
ci=0
if [ "${1:-}" = "--ci" ]; then
  ci=1
  shift
fi
budget=0
if [ $ci -eq 1 ]; then
  seconds="${1:-${ORVEK_FUZZ_CI_SECONDS:-3}}"
  if [ -z "${1:-}" ]; then budget="${ORVEK_FUZZ_CI_BUDGET:-400}"; fi
else
  seconds="${1:-30}"
fi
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
  -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DORVEK_DEBUG_INFO=-gline-tables-only >/dev/null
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

corpus_root="${ORVEK_FUZZ_CORPUS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvek/fuzz-corpus}"
# A corpus that an earlier version of this script grew inside the build folder joins the kept one.
if [ -d "$build/fuzz/corpus" ] && [ ! -L "$build/fuzz/corpus" ]; then
  mkdir -p "$corpus_root"
  for d in "$build"/fuzz/corpus/*/; do
    [ -d "$d" ] || continue
    mkdir -p "$corpus_root/$(basename "$d")"
    cp -n "$d"* "$corpus_root/$(basename "$d")/" 2>/dev/null || true
  done
  rm -rf "$build/fuzz/corpus"
fi

# Leaks in Qt's and the libraries' process-wide caches are not findings.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

# One run of target $1; its exit status goes to build-fuzz/fuzz/<target>.status.
run_target() {
  local t="$1"
  local exe="$build/fuzz/fuzz_$t"
  local seconds="${2:-$seconds}"
  local corpus="$corpus_root/$t"
  local findings="$build/fuzz/findings/$t"
  mkdir -p "$corpus" "$findings"
  # A target's checked-in seeds (fuzz/seeds/<target>/: valid inputs the fuzzer would take long to find, and the
  # inputs of mended findings) and dictionary (fuzz/dicts/<target>.dict: the format's words) start it past the
  # format's first checks. Whatever the run grows goes to the first folder, the corpus.
  local extra=() dict=() seed=()
  if [ -d "$root/fuzz/seeds/$t" ]; then extra+=("$root/fuzz/seeds/$t"); fi
  if [ -f "$root/fuzz/dicts/$t.dict" ]; then dict+=("-dict=$root/fuzz/dicts/$t.dict"); fi
  if [ $ci -eq 1 ]; then seed+=(-seed="$ci_seed"); fi
  local status=0
  "$exe" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 "${dict[@]}" "${seed[@]}" \
    -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" "${extra[@]}" >"$build/fuzz/$t.log" 2>&1 || status=$?
  echo "$status" >"$build/fuzz/$t.status"
}

# Targets run one at a time ($ORVEK_FUZZ_PARALLEL at once); --ci runs two at once, as many as CI has cores, since
# the tests are over by then.
if [ $ci -eq 1 ]; then parallel="${ORVEK_FUZZ_PARALLEL:-2}"; else parallel="${ORVEK_FUZZ_PARALLEL:-1}"; fi
# run_round "target:seconds"...: the targets, $parallel at a time, each for its own time; a target's log of this
# round goes to build-fuzz/fuzz/<target>.log (a second round's is added to the first's).
run_round() {
  local entry t s
  for entry in "$@"; do
    t="${entry%%:*}"
    s="${entry#*:}"
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
    rm -f "$build/fuzz/$t.status"
    echo "fuzz: $t for ${s}s"
    run_target "$t" "$s" &
  done
  wait
}
# The new code paths a target found after its corpus was replayed: its coverage when done less its coverage once
# the corpus was read in.
found_paths() {
  local log="$1" start end
  start=$(grep -aE '^#[0-9]+[[:space:]]+INITED' "$log" | head -1 | sed -nE 's/.* cov: ([0-9]+).*/\1/p')
  end=$(grep -aE '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 | sed -nE 's/.* cov: ([0-9]+).*/\1/p')
  echo $(( ${end:-0} - ${start:-${end:-0}} ))
}
ci_seed=1
round=()
for t in "${targets[@]}"; do round+=("$t:$seconds"); done
run_round "${round[@]}"
if [ "$budget" -gt 0 ]; then
  # What is left of the budget goes to the targets that found new paths in their round, by how many they found.
  left=$(( budget - seconds * ${#targets[@]} ))
  total=0
  declare -A found=()
  for t in "${targets[@]}"; do
    [ "$(cat "$build/fuzz/$t.status" 2>/dev/null)" = "0" ] || continue
    n=$(found_paths "$build/fuzz/$t.log")
    if [ "$n" -gt 0 ]; then found[$t]=$n; total=$(( total + n )); fi
  done
  round=()
  if [ "$left" -gt 0 ] && [ "$total" -gt 0 ]; then
    for t in "${!found[@]}"; do
      s=$(( left * found[$t] / total ))
      if [ "$s" -ge 1 ]; then round+=("$t:$s"); fi
    done
  fi
  if [ ${#round[@]} -gt 0 ]; then
    for t in "${!found[@]}"; do cp "$build/fuzz/$t.log" "$build/fuzz/$t.first.log"; done
    echo "fuzz: ${left}s more for the ${#round[@]} targets still finding new paths"
    ci_seed=2
    run_round "${round[@]}"
    for t in "${!found[@]}"; do
      if [ -f "$build/fuzz/$t.first.log" ]; then
        cat "$build/fuzz/$t.first.log" "$build/fuzz/$t.log" >"$build/fuzz/$t.both.log" 2>/dev/null || true
        mv "$build/fuzz/$t.both.log" "$build/fuzz/$t.log"
        rm -f "$build/fuzz/$t.first.log"
      fi
    done
  fi
fi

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
if [ "$budget" -gt 0 ]; then
  echo "fuzz: ${#targets[@]} targets shared ${budget}s without findings"
else
  echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without findings"
fi
