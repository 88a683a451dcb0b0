#!/usr/bin/env bash
# Sets up, builds and starts the app with the fixture-mode switches. Without a display it runs the app under Xvfb,
# waits for its window, saves a screenshot under the build folder and prints where it is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="${ORVEK_BUILD_DIR:-$root/build}"
ORVEK_TARGETS=orvek bash "$root/scripts/build.sh"
app="$build/bin/orvek"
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
