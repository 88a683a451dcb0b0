#!/usr/bin/env bash
# Self-test of scripts/lib/linked-program.sh: a program still held open for writing (as by a linker that has not let
# go of it yet) is started only once it is free, a start the kernel refuses is tried again, and a program's own exit
# status comes back unchanged after one run.
set -euo pipefail
. "$(cd "$(dirname "$0")/.." && pwd)/lib/linked-program.sh"
scratch="$(mktemp -d)"
writer=""
trap '[ -n "$writer" ] && kill "$writer" 2>/dev/null; rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

prog="$scratch/prog"
printf '#!/bin/sh\necho ran >> "%s/runs"\nexit "${1:-0}"\n' "$scratch" > "$prog"
chmod +x "$prog"

# hold_for_writing: a process keeps the program open for writing until $scratch/release exists.
hold_for_writing() {
  rm -f "$scratch/release" "$scratch/holding"
  (exec 3>>"$prog"; : > "$scratch/holding"; while [ ! -e "$scratch/release" ]; do sleep 0.05; done) &
  writer=$!
  while [ ! -e "$scratch/holding" ]; do sleep 0.01; done
}

# 1. While held, the kernel refuses the start and the file counts as held; the wait returns once it is let go.
hold_for_writing
status=0; "$prog" 2>/dev/null || status=$?
[ "$status" -eq 126 ] || fail "a held program should not start (exit $status)"
held_for_writing "$(readlink -f "$prog")" || fail "the writer's descriptor is not seen"
(sleep 0.3; : > "$scratch/release") &
rm -f "$scratch/runs"
run_linked "$prog" || fail "run_linked after the writer let go"
kill -0 "$writer" 2>/dev/null && fail "the program ran while the writer still held it"
[ "$(wc -l < "$scratch/runs")" -eq 1 ] || fail "the program should run once"
wait "$writer" || true; writer=""

# 2. A holder the scan cannot see (another user's process): the refused start is tried again until it works.
hold_for_writing
held_for_writing() { return 1; }
(sleep 0.8; : > "$scratch/release") &
rm -f "$scratch/runs"
run_linked "$prog" 2>/dev/null || fail "run_linked should start the program once the kernel lets it"
[ "$(wc -l < "$scratch/runs")" -eq 1 ] || fail "the program should have run once after the refused starts"
wait "$writer" || true; writer=""

# 3. The program's own failure is its answer: returned as is, without a second run.
rm -f "$scratch/runs"
status=0; run_linked "$prog" 3 || status=$?
[ "$status" -eq 3 ] || fail "the program's exit status should come back (got $status)"
[ "$(wc -l < "$scratch/runs")" -eq 1 ] || fail "a program that ran and failed is not run again"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "linked-program-test: all passed"
