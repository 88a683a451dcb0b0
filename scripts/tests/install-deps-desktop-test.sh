#!/usr/bin/env bash
# Self-test of what scripts/install-deps.sh leaves in the user's folders: neither the plain set-up nor the fuzz set-up
# (--fuzz) writes a desktop entry or changes the user's scheme handlers, and an entry the user has stays as it is (the
# desktop entries come with the installed app; scripts/run-app.sh registers the build's program only while it runs).
# Packages count as installed (a stub dpkg-query), the npm resources as present (the set-up runs from a copy in a
# scratch checkout whose resource folders hold their node_modules; npm only records that it was called), and the
# desktop tools only record that they were called, so the test needs no network and changes nothing outside its
# scratch folder: the real checkout's node_modules, which the build and other tests read meanwhile, stay untouched.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

mkdir -p "$scratch/bin" "$scratch/home"
printf '#!/bin/sh\nprintf "install ok installed"\n' > "$scratch/bin/dpkg-query"
for tool in xdg-mime update-desktop-database xdg-desktop-menu; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$tool" "$scratch" > "$scratch/bin/$tool"
done
printf '#!/bin/sh\necho "npm $*" >> "%s/npm-calls"\n' "$scratch" > "$scratch/bin/npm"
chmod +x "$scratch/bin/"*
checkout="$scratch/checkout"
mkdir -p "$checkout/scripts"
cp "$root/scripts/install-deps.sh" "$checkout/scripts/"
for dir in $(sed -n 's/^for dir in \(.*\); do$/\1/p' "$root/scripts/install-deps.sh"); do
  mkdir -p "$checkout/$dir/node_modules"
  touch -d @0 "$checkout/$dir/package-lock.json"
done
apps="$scratch/data/applications"
run_setup() {
  env -u ORVEK_BUILD_DIR PATH="$scratch/bin:$PATH" HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" \
    XDG_CONFIG_HOME="$scratch/config" "$@" >/dev/null
}
entries() { find "$scratch/data" "$scratch/config" "$scratch/home" -name '*.desktop' -o -name 'mimeapps.list' 2>/dev/null | sort; }

for setup in "" --fuzz; do
  run_setup bash "$checkout/scripts/install-deps.sh" $setup
  [ -z "$(entries)" ] || fail "the set-up ${setup:-(plain)} wrote $(entries | paste -sd' ')"
done
mkdir -p "$apps"
printf '[Desktop Entry]\nExec=/opt/orvek/orvek %%u\n' > "$apps/orvek-app.desktop"
for setup in "" --fuzz; do
  run_setup bash "$checkout/scripts/install-deps.sh" $setup
  grep -qx 'Exec=/opt/orvek/orvek %u' "$apps/orvek-app.desktop" || fail "the set-up ${setup:-(plain)} rewrote the user's entry"
done
[ ! -e "$scratch/calls" ] || fail "the set-up called the desktop tools: $(paste -sd';' "$scratch/calls")"
[ ! -e "$scratch/npm-calls" ] || fail "the set-up ran npm with its resources present: $(paste -sd';' "$scratch/npm-calls")"

if [ "$failures" -ne 0 ]; then
  echo "install-deps-desktop-test: $failures failures"
  exit 1
fi
echo "install-deps-desktop-test: ok"
