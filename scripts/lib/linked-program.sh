# Starting a program right after the build linked it (sourced by scripts/run-app.sh and its self-test).
#
# The kernel refuses to start a file that some process still holds open for writing ("Text file busy", exit status
# 126 from the shell). The build links with mold's --no-fork, which returns only after letting go of the file, but a
# linker that hands the finished file over first, a second build of the same folder, or a process that inherited a
# descriptor of the file while it was being written can leave that state for a moment. So the program is started only
# once no process holds the file for writing, and a start the kernel still refuses is tried again.

# held_for_writing FILE: whether a process (of this user: others' descriptors are not visible) holds FILE open for
# writing, by a descriptor or by a shared writable mapping.
held_for_writing() {
  local file="$1" fd flags
  # descriptors open with write access (O_WRONLY or O_RDWR in the octal flags of fdinfo)
  while IFS= read -r fd; do
    flags="$(sed -n 's/^flags:[[:space:]]*//p' "${fd/\/fd\//\/fdinfo\/}" 2>/dev/null)" || continue
    if [ -n "$flags" ] && (( (8#$flags & 3) != 0 )); then return 0; fi
  done < <(find /proc/[0-9]*/fd -maxdepth 1 -lname "$(printf '%s' "$file" | sed 's/[][*?\\]/\\&/g')" 2>/dev/null)
  # shared writable mappings, which outlive their descriptor
  { grep -hsF -- " $file" /proc/[0-9]*/maps || true; } | awk -v tail=" $file" '
    $2 ~ /^.w.s$/ && substr($0, length($0) - length(tail) + 1) == tail { found = 1 } END { exit !found }'
}

# wait_until_linked FILE: returns once no process holds FILE open for writing (fails after about 10 s).
wait_until_linked() {
  local file
  file="$(readlink -f "$1")"
  for _ in $(seq 1 100); do
    held_for_writing "$file" || return 0
    sleep 0.1
  done
  echo "linked-program: $file is still held open for writing" >&2
  return 1
}

# refused_start STATUS SECONDS: whether a run that ended with STATUS after SECONDS was the shell failing to start the
# program (126: found but not executable, which is how "Text file busy" ends) rather than the program's own exit.
refused_start() {
  [ "$1" -eq 126 ] && [ "$2" -le 1 ]
}

# run_linked FILE ARGS...: runs FILE in the foreground once it is linked, trying again (up to 5 times) when the kernel
# still refuses to start it; returns the program's exit status.
run_linked() {
  local file="$1" status started attempt
  shift
  for attempt in 1 2 3 4 5; do
    wait_until_linked "$file" || return 1
    started=$SECONDS
    status=0
    "$file" "$@" || status=$?
    if [ "$attempt" -lt 5 ] && refused_start "$status" $((SECONDS - started)); then
      echo "linked-program: $file could not be started yet (exit $status); trying again" >&2
      sleep 0.5
      continue
    fi
    return "$status"
  done
}
