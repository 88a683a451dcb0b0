#!/usr/bin/env bash
# Sets up, builds and starts the app with the fixture-mode switches. Without a display it runs the app under Xvfb,
# waits for its window, saves a screenshot under the build folder and prints where it is. With a display the build's
# program is the handler of "orvek-app:" links for as long as it runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="${ORVEK_BUILD_DIR:-$root/build}"
ORVEK_TARGETS=orvek bash "$root/scripts/build.sh"
app="$build/bin/orvek"

# Started only once the linker has let go of the program, and started again when the kernel still refused it.
. "$root/scripts/lib/linked-program.sh"
# "-UITestFixtureMode 1" selects the fixture mode, which answers every request in-process.
args=(-UITestFixtureMode 1 "$@")

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # On a desktop the browser hands "orvek-app:" links (the sign-in callback) to this build's program while it runs; the
  # handler from before (the installed app's, if any) is back once it exits. ORVEK_REGISTER_SCHEME=0 leaves the
  # desktop's handlers alone.
  if [ "${ORVEK_REGISTER_SCHEME:-1}" != 0 ]; then
    . "$root/scripts/lib/scheme-handler.sh"
    trap unregister_build_scheme_handler EXIT
    register_build_scheme_handler "$(realpath "$app")"
  fi
  status=0
  run_linked "$app" "${args[@]}" || status=$?
  exit $status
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

start_app() {
  wait_until_linked "$app" || exit 1
  app_started=$SECONDS
  DISPLAY="$display" "$app" "${args[@]}" &
  app_pid=$!
}
start_app
starts=1

# Wait until the main window is mapped (at most 30 s), then give it one moment to paint.
for _ in $(seq 1 300); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    status=0
    wait "$app_pid" || status=$?
    app_pid=""
    if [ "$starts" -lt 5 ] && refused_start "$status" $((SECONDS - app_started)); then
      echo "run-app: the app could not be started yet (exit $status); trying again" >&2
      sleep 0.5
      start_app
      starts=$((starts + 1))
      continue
    fi
    echo "run-app: the app exited early (exit $status)" >&2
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
