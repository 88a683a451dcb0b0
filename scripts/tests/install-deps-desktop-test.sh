#!/usr/bin/env bash
# Self-test of the desktop entries that scripts/install-deps.sh writes for the user: the plain set-up points both
# entries at the app of the build folder in use (build/, or $ORVEK_BUILD_DIR, relative to the caller as the build
# script takes it), and the fuzz set-up (--fuzz), whose build makes no app, leaves the user's entries alone.
# Packages count as installed (a stub dpkg-query) and the desktop database tools do nothing, so the test needs no
# network and changes nothing outside its scratch folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

mkdir -p "$scratch/bin" "$scratch/home"
printf '#!/bin/sh\nprintf "install ok installed"\n' > "$scratch/bin/dpkg-query"
printf '#!/bin/sh\nexit 0\n' > "$scratch/bin/xdg-mime"
printf '#!/bin/sh\nexit 0\n' > "$scratch/bin/update-desktop-database"
chmod +x "$scratch/bin/"*
apps="$scratch/data/applications"
run_setup() {
  env -u ORVEK_BUILD_DIR PATH="$scratch/bin:$PATH" HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" \
    XDG_CONFIG_HOME="$scratch/config" "$@" >/dev/null
}
# The program every Exec line of an entry runs (one line when they agree).
exec_of() { sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$apps/$1.desktop" | sort -u | paste -sd' '; }

# 1. The fuzz set-up writes no entry, and keeps one the user has.
run_setup bash "$root/scripts/install-deps.sh" --fuzz
[ ! -e "$apps/orvek-app.desktop" ] && [ ! -e "$apps/orvek-share.desktop" ] || fail "the fuzz set-up wrote a desktop entry"
mkdir -p "$apps"
printf '[Desktop Entry]\nExec=/opt/orvek/orvek %%u\n' > "$apps/orvek-app.desktop"
run_setup bash "$root/scripts/install-deps.sh" --fuzz
[ "$(exec_of orvek-app)" = /opt/orvek/orvek ] || fail "the fuzz set-up rewrote the user's entry: $(exec_of orvek-app)"

# 2. The plain set-up points both entries at the build folder's app: build/ by default, else $ORVEK_BUILD_DIR.
run_setup bash "$root/scripts/install-deps.sh"
for name in orvek-app orvek-share; do
  [ "$(exec_of "$name")" = "$root/build/bin/orvek" ] || fail "$name runs $(exec_of "$name"), not build/bin/orvek"
done
mkdir -p "$scratch/work"
(cd "$scratch/work" && run_setup env ORVEK_BUILD_DIR=build-other bash "$root/scripts/install-deps.sh")
for name in orvek-app orvek-share; do
  [ "$(exec_of "$name")" = "$scratch/work/build-other/bin/orvek" ] || fail "$name runs $(exec_of "$name") with ORVEK_BUILD_DIR"
done

if [ "$failures" -ne 0 ]; then
  echo "install-deps-desktop-test: $failures failures"
  exit 1
fi
echo "install-deps-desktop-test: ok"
