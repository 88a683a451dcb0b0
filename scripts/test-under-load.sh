#!/usr/bin/env bash
# Runs the tests of an existing build on a machine as loaded as a shared CI host: stress-ng takes the cores, the
# memory and the disk at once (a CPU worker per core; virtual-memory workers that map, touch and drop a share of the
# available memory; disk workers that write files with an fsync after each write, and workers that call sync(2)),
# sized to the cores it runs on. The load ends with each round, and by itself after a time limit in any case.
#
#   scripts/test-under-load.sh [ROUNDS]          # contention: ROUNDS (default 5) CTest runs of the whole suite beside
#                                                # the load on every core, then ROUNDS pinned to two cores
#                                                # (taskset -c 0,1) beside the load pinned to the same two
#   scripts/test-under-load.sh --hunt [ROUNDS]   # flake hunt: ROUNDS (default 1); in each, every test program runs
#                                                # twice as many times at once as there are cores, each copy with
#                                                # --gtest_repeat and --gtest_shuffle (a seed of its own), beside the
#                                                # load on every core
#
# The build folder is $ORVEK_BUILD_DIR or build/: build first (scripts/build.sh; the flake hunt sizes its repeats
# from the timings of the last CTest run there, so run the suite once before). stress-ng comes with the set-up script
# (scripts/install-deps.sh). Each run's output stays in <build>/Testing/under-load/, and the failed tests are listed
# at the end of each run; a failed hunt copy's log names its seed (--gtest_random_seed) to replay it.
#
# Settings: ORVEK_TEST_JOBS (CTest's runs at once in contention rounds; default cores + 2, 4 when pinned);
# ORVEK_HUNT_COPIES (copies at once; default twice the cores); ORVEK_HUNT_SECONDS (what one hunt round aims to take,
# default 900: each program repeats as often as that leaves room for, at least once and at most
# ORVEK_HUNT_MAX_REPEAT times, default 20); ORVEK_HUNT_FILTER (a regular expression: only the CTest tests it matches);
# ORVEK_LOAD_MEMORY (the percent of the available memory the memory workers hold at once, default 25).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEK_BUILD_DIR:-$root/build}"
mode=contention
if [ "${1:-}" = "--hunt" ]; then mode=hunt; shift; fi
case "${1:-}" in
  ''|*[!0-9]*) [ -z "${1:-}" ] || { echo "usage: $0 [--hunt] [ROUNDS]" >&2; exit 2; } ;;
esac
if [ "$mode" = hunt ]; then rounds="${1:-1}"; else rounds="${1:-5}"; fi
cores="$(nproc)"
[ -d "$build" ] || { echo "test-under-load: no build folder at $build (run scripts/build.sh first)" >&2; exit 2; }
command -v stress-ng >/dev/null 2>&1 || { echo "test-under-load: stress-ng missing (run scripts/install-deps.sh)" >&2; exit 2; }
logs="$build/Testing/under-load"
mkdir -p "$logs"

# --- the load ---
load_pid=""
load_dir="$logs/load-files"
copy_pids=()  # the hunt's copies still running (each under `timeout`, which hands a TERM on to its program)
stop_copies() {
  local pid
  for pid in "${copy_pids[@]:-}"; do [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true; done
  copy_pids=()
}
stop_load() {
  if [ -n "$load_pid" ]; then
    # stress-ng ends its workers and removes its files on SIGINT.
    kill -INT "$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    load_pid=""
  fi
  rm -rf "$load_dir"
}
trap 'stop_copies; stop_load' EXIT
trap 'exit 130' INT TERM

# start_load SECONDS [CPU LIST]: stress-ng on every core, or pinned to the listed ones, until stop_load or SECONDS.
start_load() {
  local seconds="$1" cpus="${2:-}" n="$cores" pin=()
  if [ -n "$cpus" ]; then
    pin=(--taskset "$cpus")
    n="$(awk -F, '{print NF}' <<<"$cpus")"
  fi
  local quarter=$(( n / 4 > 0 ? n / 4 : 1 )) eighth=$(( n / 8 > 0 ? n / 8 : 1 ))
  local available_kb
  available_kb="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)"
  local vm_kb=$(( available_kb * ${ORVEK_LOAD_MEMORY:-25} / 100 / quarter ))
  mkdir -p "$load_dir"
  stress-ng --cpu "$n" --vm "$quarter" --vm-bytes "${vm_kb}k" --hdd "$quarter" --hdd-bytes 256m \
    --hdd-opts wr-seq,fsync --io "$eighth" --temp-path "$load_dir" --oomable --timeout "${seconds}s" "${pin[@]}" \
    >>"$logs/load.log" 2>&1 &
  load_pid=$!
}

export QT_QPA_PLATFORM=offscreen
failed=0

# --- contention: the CTest suite beside the load ---
run_suite() {  # run_suite NAME PREFIX...: one CTest run of the whole suite under the given prefix command
  local name="$1"; shift
  local log="$logs/$name.log"
  local start
  start=$(date +%s)
  if (cd "$build" && "$@" ctest --output-on-failure --no-tests=error -j "${ORVEK_TEST_JOBS:-$((cores + 2))}" --timeout 900 \
        >"$log" 2>&1); then
    echo "test-under-load: $name passed in $(( $(date +%s) - start )) s"
  else
    failed=$((failed + 1))
    echo "test-under-load: $name FAILED in $(( $(date +%s) - start )) s (log: $log)"
    grep -a -E '^\s+[0-9]+ - |^\[  FAILED  \] [A-Za-z]' "$log" | sort -u | head -n 40 || true
  fi
}

contention() {
  local i
  for i in $(seq 1 "$rounds"); do
    start_load 1800
    run_suite "all-cores-$i" env
    stop_load
  done
  if command -v taskset >/dev/null 2>&1 && [ "$cores" -ge 2 ]; then
    for i in $(seq 1 "$rounds"); do
      start_load 3600 0,1
      ORVEK_TEST_JOBS="${ORVEK_TEST_JOBS:-4}" run_suite "two-cores-$i" taskset -c 0,1
      stop_load
    done
  else
    echo "test-under-load: taskset missing or one core only: the pinned runs are left out" >&2
  fi
}

# --- flake hunt: every test program, many copies at once, repeated and shuffled, beside the load ---
# One line per test program, as CTest runs it: its name, whether it must run alone (RUN_SERIAL: the real-time audio
# tests, one copy at a time), its repeats, the seconds of one copy, and the commands that run it in its folder with its
# environment, one per shard for a program CTest runs in shards (copy N runs shard N modulo their number, so the
# copies share its tests as the shards do). The repeats fill ORVEK_HUNT_SECONDS by the last CTest timings (a program
# without one counts as its COST, or 30 s).
hunt_plan() {
  (cd "$build" && ctest --show-only=json-v1) >"$logs/tests.json"
  python3 - "$logs/tests.json" "$build" "$cores" "${ORVEK_HUNT_COPIES:-$((2 * cores))}" \
    "${ORVEK_HUNT_SECONDS:-900}" "${ORVEK_HUNT_MAX_REPEAT:-20}" "${ORVEK_HUNT_FILTER:-}" <<'PY'
import json, os, re, shlex, sys

listing, build, cores, copies, budget, max_repeat, pattern = sys.argv[1:8]
cores, copies, budget, max_repeat = int(cores), int(copies), float(budget), int(max_repeat)
timings = {}
try:
    with open(os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:
                timings[parts[0]] = float(parts[2])
except OSError:
    pass
with open(listing) as f:
    tests = json.load(f)["tests"]
programs = {}  # one entry per program and environment; the shards of one program join their entry
for test in tests:
    command = test.get("command") or []
    if not command or os.path.dirname(command[0]) != os.path.join(build, "tests"):
        continue  # scripts, not test programs
    if pattern and not re.search(pattern, test["name"]):
        continue
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    env = props.get("ENVIRONMENT", [])
    shardless = tuple(e for e in env if not e.startswith(("GTEST_TOTAL_SHARDS=", "GTEST_SHARD_INDEX=")))
    key = (tuple(command), shardless)
    name = test["name"]
    if len(shardless) != len(env):
        name = re.sub(r"\.[0-9]+$", "", name)
    line = "cd " + shlex.quote(props.get("WORKING_DIRECTORY", build)) + " && exec env " + \
        " ".join(shlex.quote(e) for e in env) + " " + " ".join(shlex.quote(c) for c in command)
    seconds = max(timings.get(test["name"], float(props.get("COST", 0)) or 30.0), 0.05)
    entry = programs.setdefault(key, {"name": name, "serial": bool(props.get("RUN_SERIAL", False)), "times": [],
                                      "lines": []})
    entry["times"].append(seconds)
    entry["lines"].append(line)

# A batch of copies at once takes about copies / cores times one copy's run per repeat; a serial program its run.
# Find the seconds of repeats per copy that fill the budget.
def repeats(entry, target):
    return max(1, min(max_repeat, int(target // entry["seconds"])))
def wall(target):
    return sum(repeats(e, target) * e["seconds"] * (1 if e["serial"] else max(1.0, copies / cores))
               for e in programs.values())
for entry in programs.values():
    entry["seconds"] = sum(entry["times"]) / len(entry["times"])
low, high = 0.0, 3600.0
for _ in range(60):
    mid = (low + high) / 2
    if wall(mid) > budget:
        high = mid
    else:
        low = mid
for entry in programs.values():
    repeat = repeats(entry, low)
    print("\t".join([entry["name"], "1" if entry["serial"] else "0", str(repeat),
                     str(int(entry["seconds"] * repeat) + 1)] + entry["lines"]))
print("estimate\t%d" % wall(low), file=sys.stderr)
PY
}

hunt() {
  local copies="${ORVEK_HUNT_COPIES:-$((2 * cores))}" budget="${ORVEK_HUNT_SECONDS:-900}" plan i
  plan="$(hunt_plan 2>"$logs/hunt-estimate.txt")"
  [ -n "$plan" ] || { echo "test-under-load: no test program to hunt in" >&2; exit 2; }
  local programs=()
  mapfile -t programs <<<"$plan"
  local count=${#programs[@]}
  echo "test-under-load: $count test programs; at their last CTest timings all of them take about" \
    "$(cut -f2 "$logs/hunt-estimate.txt") s"
  # A round starts no program after its time is up; the next round goes on with the program that comes next, and so
  # does the next run of the script (the place is kept in the log folder).
  local next=0 first k
  if [ -f "$logs/hunt-next" ]; then
    first="$(cat "$logs/hunt-next")"
    for k in "${!programs[@]}"; do
      if [ "${programs[$k]%%$'\t'*}" = "$first" ]; then next=$k; fi
    done
  fi
  for i in $(seq 1 "$rounds"); do
    local round="hunt-$i" round_failed=0 start done_count=0 names=()
    start=$(date +%s)
    mkdir -p "$logs/$round"
    rm -f "$logs/$round"/*.log
    start_load $(( 2 * budget + 1800 ))
    while [ "$done_count" -lt "$count" ] && [ $(( $(date +%s) - start )) -lt "$budget" ]; do
      local fields=() name serial repeat seconds
      IFS=$'\t' read -r -a fields <<<"${programs[$next]}"
      next=$(( (next + 1) % count ))
      done_count=$((done_count + 1))
      name="${fields[0]}" serial="${fields[1]}" repeat="${fields[2]}" seconds="${fields[3]}"
      names+=("$name")
      local lines=("${fields[@]:4}")
      local n="$copies" c item_start
      [ "$serial" = 1 ] && n=1
      item_start=$(date +%s)
      for c in $(seq 1 "$n"); do
        local seed=$(( (i * 1000 + c * 7919) % 99999 + 1 ))
        local log="$logs/$round/$name.copy$c.seed$seed.log"
        local line="${lines[$(( (c - 1) % ${#lines[@]} ))]}"
        # A copy that hangs is ended: CTest's limit of one run of the program (600 s), plus its repeats' time.
        timeout --kill-after=30 $(( 600 + 10 * seconds )) bash -c "$line --gtest_repeat=$repeat --gtest_shuffle \
          --gtest_random_seed=$seed --gtest_brief=1" </dev/null >"$log" 2>&1 &
        copy_pids+=("$!")
      done
      local bad=0
      for k in "${!copy_pids[@]}"; do
        local status=0
        wait "${copy_pids[$k]}" || status=$?
        if [ "$status" -eq 0 ]; then
          rm -f "$logs/$round/$name.copy$((k + 1)).seed"*.log
        else
          bad=$((bad + 1))
          echo "test-under-load: the copy ended with status $status (124: timed out; above 128: killed by a signal)" \
            >>"$(ls "$logs/$round/$name.copy$((k + 1)).seed"*.log)"
        fi
      done
      copy_pids=()
      if [ "$bad" -gt 0 ]; then
        round_failed=$((round_failed + 1))
        echo "test-under-load: $round: $name FAILED in $bad of $n copies ($repeat repeats each, $(( $(date +%s) - item_start )) s)"
        grep -h -a -E '^\[  FAILED  \] [A-Za-z]' "$logs/$round/$name".copy*.log | sed -E 's/ \([0-9]+ ms\)$//' |
          sort | uniq -c | head -n 20 || true
      else
        echo "test-under-load: $round: $name passed: $n copies x $repeat repeats in $(( $(date +%s) - item_start )) s"
      fi
    done
    stop_load
    printf '%s\n' "${programs[$next]%%$'\t'*}" >"$logs/hunt-next"
    local covered="$done_count of $count programs (${names[0]} to ${names[$((${#names[@]} - 1))]})"
    if [ "$round_failed" -eq 0 ]; then
      echo "test-under-load: $round passed: $covered in $(( $(date +%s) - start )) s"
    else
      failed=$((failed + 1))
      echo "test-under-load: $round FAILED in $round_failed of $covered in $(( $(date +%s) - start )) s" \
        "(logs: $logs/$round)"
    fi
  done
}

if [ "$mode" = hunt ]; then hunt; else contention; fi
echo "test-under-load: $failed failed run(s)"
[ "$failed" -eq 0 ]
