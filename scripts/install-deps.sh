#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the client needs.
# Idempotent: when everything is present it only checks and returns.
# With --fuzz it also installs the fuzzing toolchain (scripts/fuzz.sh calls it so).
# It registers nothing with the user's desktop: the desktop entries come with the installed app (cmake --install, or the
# Debian package), and scripts/run-app.sh registers the build's program for "orvek-app:" links only while it runs it.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # the linker (the build falls back to the default one without it)
  mold
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the load beside the tests of scripts/test-under-load.sh: CPU, memory and disk workers
  stress-ng
  # the recording tests read back what was recorded (ffprobe)
  ffmpeg
  # Qt and coroutines
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-websockets-dev qcoro-qt6-dev qt6-svg-dev
  qt6-webengine-dev qt6-webchannel-dev qt6-pdf-dev
  # fontconfig's headers: the look keeps fontconfig's answers about fonts for every thread
  libfontconfig-dev
  qtkeychain-qt6-dev libsecret-1-dev
  # OpenSSL, which Qt's TLS runs on: the networking core tells it how to end
  libssl-dev
  # audio and camera capture (recordings: microphone to AAC in MPEG-4; camera stills)
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-libav gstreamer1.0-plugins-ugly gstreamer1.0-pulseaudio
  # screen recordings of a Wayland session: the desktop's shared screen through PipeWire, and a PipeWire client of
  # our own that reads the pointer from the stream's cursor metadata (its tests run a private PipeWire daemon)
  gstreamer1.0-pipewire libpipewire-0.3-dev pipewire-bin
  # voice mode: echo cancellation (webrtcdsp in plugins-bad); its tests make speech with espeak-ng and sox
  gstreamer1.0-plugins-bad espeak-ng sox
  # real-time audio tests play through a private sound server of their own: PulseAudio, and PipeWire with its
  # session manager, its PulseAudio service and the session bus the session manager needs
  pulseaudio wireplumber pipewire-pulse dbus-daemon
  # live calls: webrtcbin's ICE agent
  gstreamer1.0-nice
  # the programs' allocator (in place of the C library's malloc)
  libmimalloc-dev
  # libraries of the core
  libboost-json1.81-dev libsqlite3-dev libonig-dev libutf8proc-dev libvterm-dev
  # security keys for in-app passkey approvals (libfido2), and the public suffix list that bounds their relying party
  libfido2-dev libpsl-dev publicsuffix
  # the screen recorder reads the pointer through xcb, and clicks anywhere through XInput2's raw events (its tests
  # click through XTEST)
  libxcb1-dev libxcb-xinput-dev libxcb-xtest0-dev
  # the profiler reads the executable's own symbol table (elfutils)
  libdw-dev
  # the Markdown benchmark's reference parser, and zlib for reading the gzip-compressed Markdown under
  # /usr/share/doc that the benchmarks use as their real corpus (benchmarks only)
  libmd4c-dev zlib1g-dev
  # running without a display (app screenshots, offscreen tests)
  xvfb xauth x11-apps x11-utils imagemagick fonts-dejavu-core fonts-noto-color-emoji
  # the desktop journeys: a real window manager on a private X server (its tests drive it through XTEST)
  openbox
  # the highlighter's grammars and themes come from npm packages (the npm command itself is checked below)
  nodejs
  # a private Secret Service for the keychain tests (a session bus and an unlocked keyring per test run)
  dbus-daemon gnome-keyring
  # a self-signed certificate for the HTTPS loopback tests
  openssl
  # HEIC images (attachments and the image cache decode them through libheif; the tests make one with heif-enc)
  libheif-dev libheif-examples
  # the installed layout and the Debian package: the desktop's validators of desktop entries and AppStream metadata,
  # the scheme handler lookup, dpkg-shlibdeps for the package's dependencies, and lintian, which checks the package
  # (scripts/check-package.sh)
  desktop-file-utils appstream xdg-utils dpkg-dev lintian
  # full-screen programs the terminal view's tests run on a pseudo-terminal
  vim less procps
)

# clang and its libFuzzer runtime, only for the fuzz targets in fuzz/ (scripts/fuzz.sh, which the test command runs
# after the tests).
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
