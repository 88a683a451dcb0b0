#!/usr/bin/env bash
# Sets up, builds and starts the app with the fixture-mode switches. Without a display it runs the app under Xvfb,
# saves a screenshot and prints where it is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
ORVEK_TARGETS=orvek bash "$root/scripts/build.sh"
app="${ORVEK_BUILD_DIR:-$root/build}/bin/orvek"
args=(-UITestMode YES -UITestFixtureMode YES "$@")

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "${args[@]}"
fi

shot="${ORVEK_SCREENSHOT:-$root/build/screenshot.png}"
mkdir -p "$(dirname "$shot")"
display=":$(( 90 + RANDOM % 100 ))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $app_pid $xvfb_pid 2>/dev/null || true' EXIT
sleep 1
DISPLAY="$display" "$app" "${args[@]}" &
app_pid=$!
sleep "${ORVEK_SCREENSHOT_DELAY:-4}"
if ! kill -0 "$app_pid" 2>/dev/null; then
  echo "run-app: the app exited early" >&2
  exit 1
fi
DISPLAY="$display" import -window root "$shot"
echo "screenshot: $shot"
