#!/usr/bin/env bash
# The installed copy of the app, from a build folder (argument 1): `cmake --install` into a temporary prefix (with a
# blank in its path, as a user's folder may have) lays out the program, its resources, desktop entries, icons and
# metadata; the desktop's validators accept the entries and the metadata; with the prefix as the desktop's data folder
# "orvek-app:" links go to the installed entry; and the installed program, started in fixture mode on the offscreen
# platform from another folder, shows its first window and draws a highlighted code block from the grammars, themes
# and icons it found beside itself (not the build folder's). Its picture is kept as <build>/ui-pictures/installed-launch.png.
set -euo pipefail
build="$(cd "$1" && pwd)"
if [ ! -x "$build/bin/orvek" ]; then
  echo "installed-layout-test: $build/bin/orvek is not built; skipped"
  exit 77
fi
scratch="$(mktemp -d)"
app_pid=""
trap '[ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
for tool in desktop-file-validate appstreamcli xdg-mime update-desktop-database; do
  command -v "$tool" >/dev/null 2>&1 || { echo "installed-layout-test: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done

prefix="$scratch/Orvek Apps/usr"
cmake --install "$build" --prefix "$prefix" >/dev/null
share="$prefix/share"

# 1. The layout.
for file in bin/orvek bin/orvek-share-agent share/orvek/TolverDiffs_TolverDiffsHighlight.bundle/Grammars/swift.json \
  share/orvek/TolverDiffs_TolverDiffsHighlight.bundle/Themes/github-light.json \
  share/orvek/TolverDiffs_TolverDiffsHighlight.bundle/Themes/github-dark.json \
  share/orvek/TolverDiffs_TolverDiffsHighlight.bundle/Licenses/tm-grammars-LICENSE \
  share/orvek/icons/x.svg share/orvek/Licenses/lucide-static-LICENSE \
  share/applications/dev.orvek.app.desktop share/applications/dev.orvek.app.share.desktop \
  share/icons/hicolor/scalable/apps/dev.orvek.app.svg share/metainfo/dev.orvek.app.metainfo.xml; do
  [ -s "$prefix/$file" ] || fail "$file is not installed"
done
for size in 16 24 32 48 64 128 256 512; do
  png="$share/icons/hicolor/${size}x${size}/apps/dev.orvek.app.png"
  [ "$(od -An -tx1 -j16 -N8 "$png" 2>/dev/null | tr -d ' \n')" = "$(printf '%08x%08x' "$size" "$size")" ] \
    || fail "the ${size}x${size} icon is missing or of another size"
done
[ -x "$prefix/bin/orvek" ] || fail "the installed program is not executable"
[ -x "$prefix/bin/orvek-share-agent" ] || fail "the installed share agent is not executable"

# 2. The desktop's validators, and what the entries say.
for entry in dev.orvek.app dev.orvek.app.share; do
  desktop-file-validate "$share/applications/$entry.desktop" || fail "desktop-file-validate rejects $entry.desktop"
  grep -qx "Exec=\"$prefix/bin/orvek\" .*" "$share/applications/$entry.desktop" \
    || fail "$entry.desktop does not run the installed program: $(grep -m1 ^Exec= "$share/applications/$entry.desktop")"
  grep -qx 'Icon=dev.orvek.app' "$share/applications/$entry.desktop" || fail "$entry.desktop has no icon"
done
grep -qx 'MimeType=x-scheme-handler/orvek-app;' "$share/applications/dev.orvek.app.desktop" \
  || fail "dev.orvek.app.desktop does not take orvek-app: links"
appstreamcli validate --no-net "$share/metainfo/dev.orvek.app.metainfo.xml" >"$scratch/appstream.log" 2>&1 \
  || { cat "$scratch/appstream.log"; fail "appstreamcli rejects the metadata"; }

# 3. The scheme's handler, as the desktop finds it once the package's trigger has updated the desktop database.
update-desktop-database "$share/applications"
# xdg-mime splits its data folders at blanks when it reads the desktop database, so it is shown the prefix's share
# folder through a link without one.
ln -s "$share" "$scratch/share"
handler="$(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
  HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_CONFIG_DIRS="$scratch/config-dirs" \
  XDG_DATA_HOME="$scratch/data" XDG_DATA_DIRS="$scratch/share" xdg-mime query default x-scheme-handler/orvek-app)"
[ "$handler" = dev.orvek.app.desktop ] || fail "orvek-app: links go to '$handler', not dev.orvek.app.desktop"

# 4. The installed program's first window and a highlighted code block, drawn from its own resources. It runs with
# its own settings and runtime folders, no session bus, and neither the source tree nor the icon folder named in the
# environment.
mkdir -p "$scratch/home" "$scratch/run" "$scratch/elsewhere"
chmod 700 "$scratch/run"
picture="$scratch/installed-launch.png"
(cd "$scratch/elsewhere" && exec env -u ORVEK_SOURCE_DIR -u ORVEK_ICONS_DIR -u ORVEK_BINARY_DIR -u DISPLAY \
  -u WAYLAND_DISPLAY HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
  XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache" XDG_RUNTIME_DIR="$scratch/run" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/run/no-bus" QT_QPA_PLATFORM=offscreen \
  "$prefix/bin/orvek" -UITestFixtureMode 1 -UITestLaunchPicture "$picture" >"$scratch/out.log" 2>"$scratch/err.log") &
app_pid=$!
status=0
for _ in $(seq 1 900); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
  fail "the installed program did not finish its launch picture in 90 s"
  kill "$app_pid" 2>/dev/null || true
fi
wait "$app_pid" || status=$?
app_pid=""
line="$(grep '^launch picture: ' "$scratch/out.log" || true)"
if [ "$status" -ne 0 ] || [ -z "$line" ]; then
  fail "the installed program ended with status $status: $(tail -5 "$scratch/err.log")"
else
  echo "$line"
  entry="$(printf '%s' "$line" | sed -n 's/.*; desktop entry: \([^;]*\);.*/\1/p')"
  [ -n "$entry" ] && [ -f "$share/applications/$entry" ] || fail "the windows name the desktop entry '$entry', which is not installed"
  case "$line" in
    *"highlighter resources: $share/orvek/TolverDiffs_TolverDiffsHighlight.bundle;"*) ;;
    *) fail "the highlighter's resources were not the installed ones" ;;
  esac
  case "$line" in
    *"icons: $share/orvek/icons;"*) ;;
    *) fail "the icons were not the installed ones" ;;
  esac
  colours="${line##*token colours: }"
  [ "$colours" -ge 3 ] || fail "the code block has $colours token colours, fewer than 3"
  [ -s "$picture" ] || fail "no launch picture"
  mkdir -p "$build/ui-pictures" && cp "$picture" "$build/ui-pictures/installed-launch.png"
fi

if [ "$failures" -ne 0 ]; then
  echo "installed-layout-test: $failures failures"
  exit 1
fi
echo "installed-layout-test: ok"
