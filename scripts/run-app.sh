#!/usr/bin/env bash
# Sets up, builds and starts the app with the fixture-mode switches. Without a display it runs the app under Xvfb,
# waits for its window, saves a screenshot under the build folder and prints where it is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="${ORVEK_BUILD_DIR:-$root/build}"
ORVEK_TARGETS=orvek bash "$root/scripts/build.sh"
app="$build/bin/orvek"

# The kernel refuses to start a program that some process still holds open for writing ("Text file busy"). The build
# links with mold's --no-fork, which returns only after letting go of the file, but a linker that hands the finished
# file over first (mold without it) can leave that state for a moment. Wait for it (at most 10 s) before starting.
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
wait_until_linked() {
  local file
  file="$(readlink -f "$1")"
  for _ in $(seq 1 100); do
    held_for_writing "$file" || return 0
    sleep 0.1
  done
  echo "run-app: $file is still held open for writing" >&2
  return 1
}
wait_until_linked "$app"
# "-UITestFixtureMode 1" selects the fixture mode, which answers every request in-process.
args=(-UITestFixtureMode 1 "$@")

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "${args[@]}"
fi

shot="${ORVEK_SCREENSHOT:-$build/screenshot.png}"
mkdir -p "$(dirname "$shot")"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the given descriptor once it accepts connections.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$fd" number || { echo "run-app: Xvfb did not start" >&2; exit 1; }
exec {fd}<&-
display=":$number"

DISPLAY="$display" "$app" "${args[@]}" &
app_pid=$!

# Wait until the main window is mapped (at most 30 s), then give it one moment to paint.
for _ in $(seq 1 300); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    echo "run-app: the app exited early" >&2
    exit 1
  fi
  if DISPLAY="$display" xwininfo -root -tree 2>/dev/null | grep -q '"Orvek"'; then
    break
  fi
  sleep 0.1
done
sleep 0.5
DISPLAY="$display" import -window root "$shot"
echo "screenshot: $shot"
