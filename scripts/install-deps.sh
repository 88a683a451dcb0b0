#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the client needs.
# Idempotent: when everything is present it only checks and returns.
# With --fuzz it also installs the optional fuzzing toolchain (scripts/fuzz.sh calls it so) and writes no desktop
# entries.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # the linker (the build falls back to the default one without it)
  mold
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the recording tests read back what was recorded (ffprobe)
  ffmpeg
  # Qt and coroutines
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-websockets-dev qcoro-qt6-dev qt6-svg-dev
  qt6-webengine-dev qt6-webchannel-dev qt6-pdf-dev
  qtkeychain-qt6-dev libsecret-1-dev
  # audio and camera capture (recordings: microphone to AAC in MPEG-4; camera stills)
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-libav gstreamer1.0-plugins-ugly gstreamer1.0-pulseaudio
  # screen recordings of a Wayland session: the desktop's shared screen through PipeWire
  gstreamer1.0-pipewire
  # voice mode: echo cancellation (webrtcdsp in plugins-bad); its tests make speech with espeak-ng and sox
  gstreamer1.0-plugins-bad espeak-ng sox
  # live calls: webrtcbin's ICE agent
  gstreamer1.0-nice
  # libraries of the core
  libboost-json1.81-dev libsqlite3-dev libonig-dev libutf8proc-dev libvterm-dev
  # security keys for in-app passkey approvals (libfido2), and the public suffix list that bounds their relying party
  libfido2-dev libpsl-dev publicsuffix
  # the screen recorder reads the pointer through xcb, and clicks anywhere through XInput2's raw events (its tests
  # click through XTEST)
  libxcb1-dev libxcb-xinput-dev libxcb-xtest0-dev
  # the profiler reads the executable's own symbol table (elfutils)
  libdw-dev
  # the Markdown benchmark's reference parser (benchmark only)
  libmd4c-dev
  # running without a display (app screenshots, offscreen tests)
  xvfb xauth x11-apps x11-utils imagemagick fonts-dejavu-core fonts-noto-color-emoji
  # the highlighter's grammars and themes come from npm packages (the npm command itself is checked below)
  nodejs
  # a private Secret Service for the keychain tests (a session bus and an unlocked keyring per test run)
  dbus-daemon gnome-keyring
  # a self-signed certificate for the HTTPS loopback tests
  openssl
)

# Optional: clang and its libFuzzer runtime, only for the fuzz targets in fuzz/ (scripts/fuzz.sh).
FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev)
if [ "${1:-}" = "--fuzz" ]; then PACKAGES+=("${FUZZ_PACKAGES[@]}"); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Resources pinned as npm packages: the highlighter's grammars and colour themes, the app's icons, and the CommonMark
# reference examples for the Markdown tests.
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for dir in TolverDiffsHighlight/resources App/Resources App/Markdown/tests/resources; do
  res="$repo/$dir"
  if [ ! -d "$res/node_modules" ] || [ "$res/package-lock.json" -nt "$res/node_modules" ]; then
    if ! command -v npm >/dev/null 2>&1; then
      $SUDO apt-get update -qq
      $SUDO apt-get install -y -qq --no-install-recommends npm
    fi
    echo "install-deps: installing npm resources in $dir (npm ci)"
    (cd "$res" && npm ci --no-audit --no-fund && touch node_modules)
  fi
done

# The desktop entry that makes the browser hand "orvek-app://" sign-in callbacks to the app, installed for the user
# running this script (no root needed). Without the xdg tools the entry is still written; the registration is then skipped.
install_desktop_entry() {
  local name="${1:-orvek-app}" template_dir="${2:-App/SignIn/resources}"
  local apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  # The app of the build folder in use: build/, or $ORVEK_BUILD_DIR (relative to the caller, as scripts/build.sh
  # takes it).
  local exec_path
  exec_path="$(realpath -m "${ORVEK_BUILD_DIR:-$repo/build}")/bin/orvek"
  # Exec quoting of desktop entries: a path with other characters goes in double quotes with ", `, $ and \ escaped.
  if [[ ! "$exec_path" =~ ^[A-Za-z0-9/._-]+$ ]]; then
    exec_path="\"$(printf '%s' "$exec_path" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')\""
  fi
  mkdir -p "$apps" || return 0
  local target="$apps/$name.desktop"
  local template="$repo/$template_dir/$name.desktop.in"
  local line
  : > "$target.tmp" || return 0
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ "$line" == *@ORVEK_EXEC@* ]]; then
      printf '%s%s%s\n' "${line%%@ORVEK_EXEC@*}" "$exec_path" "${line#*@ORVEK_EXEC@}" >> "$target.tmp"
    else
      printf '%s\n' "$line" >> "$target.tmp"
    fi
  done < "$template"
  chmod 0644 "$target.tmp" && mv -f "$target.tmp" "$target" || return 0
  if [ "$name" = orvek-app ] && command -v xdg-mime >/dev/null 2>&1; then
    xdg-mime default orvek-app.desktop x-scheme-handler/orvek-app >/dev/null 2>&1 || true
  fi
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$apps" >/dev/null 2>&1 || true
  fi
  echo "install-deps: desktop entry $name in $target"
}
# The fuzz set-up (--fuzz) builds no app, so it leaves the user's entries as they are.
if [ "${1:-}" != "--fuzz" ]; then
  install_desktop_entry || true
  # The share command: "Open with" and share menus hand files to `orvek --share`.
  install_desktop_entry orvek-share App/Sharing/resources || true
fi
