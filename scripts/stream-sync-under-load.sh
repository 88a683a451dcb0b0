#!/usr/bin/env bash
# Runs the stream sync benchmark's paced runs of the shipped cache ROUNDS times beside a bounded stress-ng load (cores,
# memory, and a disk writer that syncs in the same file system as the cache), and lists each round's figures: the
# paced p99 and the closed file's integrity_check. With a second benchmark program (a build before), the two take
# turns, each round running both, so both see the same load.
#
#   scripts/stream-sync-under-load.sh [ROUNDS] [PEER]   # ROUNDS default 20; PEER: another bench_stream_sync
#
# Settings: ORVEK_BUILD_DIR (default build); STREAM_SYNC_FILTER (the benchmarks run each round, default the paced
# runs of the shipped cache); ORVEK_LOAD_CPUS (stress-ng's CPU workers, default two thirds of the cores). The load
# ends with the script, and by itself after an hour in any case. Each round's output stays in
# <build>/Testing/stream-sync-under-load/.
set -euo pipefail

rounds="${1:-20}"
peer="${2:-}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEK_BUILD_DIR:-$root/build}"
bench="$build/bench/bench_stream_sync"
filter="${STREAM_SYNC_FILTER:-BM_StreamSyncPaced/shipped}"
[ -x "$bench" ] || { echo "stream-sync-under-load: no $bench (ORVEK_TARGETS=bench_stream_sync scripts/build.sh)" >&2; exit 2; }
[ -z "$peer" ] || [ -x "$peer" ] || { echo "stream-sync-under-load: $peer is not a program" >&2; exit 2; }
command -v stress-ng >/dev/null 2>&1 || { echo "stream-sync-under-load: stress-ng missing (scripts/install-deps.sh)" >&2; exit 2; }

logs="$build/Testing/stream-sync-under-load"
mkdir -p "$logs"
work="$(mktemp -d "${TMPDIR:-/tmp}/stream-sync-under-load.XXXXXX")"
cores="$(nproc)"
cpus="${ORVEK_LOAD_CPUS:-$(( cores * 2 / 3 > 0 ? cores * 2 / 3 : 1 ))}"
load_pid=""
stop_load() {
  if [ -n "$load_pid" ]; then
    kill -INT "$load_pid" 2>/dev/null || true  # stress-ng ends its workers and removes its files on SIGINT
    wait "$load_pid" 2>/dev/null || true
    load_pid=""
  fi
  rm -rf "$work"
}
trap stop_load EXIT
trap 'exit 130' INT TERM

# The load's files and the benchmark's caches share a file system, so the disk writer's syncs meet the cache's. It runs
# in a session of its own, as other programs on a shared machine do: in the script's session the kernel would put its
# workers in the benchmark's own scheduling group, where they take the benchmark's share of the processors as well.
setsid stress-ng --cpu "$cpus" --vm 2 --vm-bytes 512m --hdd 2 --hdd-bytes 128m --hdd-opts wr-seq,fsync --io 1 \
  --temp-path "$work" --timeout 3600s >"$logs/load.log" 2>&1 &
load_pid=$!

# One round of one program: its summary lines, and its figures as "p99 ... integrity ..." per paced run.
run() {
  local program="$1" name="$2" round="$3"
  local out="$logs/$name-$round.txt"
  TMPDIR="$work" "$program" --benchmark_filter="$filter" >"$out" 2>&1 || true
  awk -v name="$name" -v round="$round" '
    function flush() {
      if (frames != "") {
        printf "round %2d %-6s %5s frames: paced p99 %7s ms, integrity_check %s (load %s)\n", round, name, frames, p99, check, load
      }
      frames = ""
    }
    /^paced at 500 frames\/s, shipped cache:/ {
      flush()
      frames = $7; p99 = $0; sub(/.* p99 /, "", p99); sub(/ ms.*/, "", p99)
      load = $0; sub(/.*load average /, "", load)
      check = "not made by this build"
    }
    /integrity_check of the closed file:/ { check = $0; sub(/.*closed file: /, "", check) }
    /^BM_StreamSyncPaced/ { flush() }
    END { flush() }' "$out"
}

echo "stream-sync-under-load: $rounds rounds beside stress-ng ($cpus CPU workers, 2 memory, 2 disk writers syncing, 1 sync caller)"
sleep 5  # the load's workers at full pace before the first round
for ((i = 1; i <= rounds; i++)); do
  run "$bench" this "$i"
  [ -z "$peer" ] || run "$peer" before "$i"
done
