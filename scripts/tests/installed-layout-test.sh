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

# 5. The installed program's windows on an X desktop (a private Xvfb with openbox): each names the installed entry
# (_GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE), its class hint is the entry's StartupWMClass, and it carries the app
# icon in the theme's sizes, not one stand-in.
if command -v Xvfb >/dev/null 2>&1 && command -v openbox >/dev/null 2>&1 && command -v xprop >/dev/null 2>&1; then
  x_pids=""
  trap '[ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null; for p in $x_pids; do kill "$p" 2>/dev/null; done; rm -rf "$scratch"' EXIT
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
  x_pids="$!"
  for _ in $(seq 1 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  display=":$(head -1 "$scratch/display")"
  DISPLAY="$display" openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
  wm_pid=$!
  x_pids="$x_pids $wm_pid"
  # On a busy machine the window manager can take a while to come up; the program is started once it has.
  wm_up=""
  for _ in $(seq 1 600); do
    if DISPLAY="$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then wm_up=1; break; fi
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$wm_up" ] || fail "the window manager did not come up on $display: $(tail -5 "$scratch/openbox.log")"
  rm -rf "$scratch/home" "$scratch/run"/*
  mkdir -p "$scratch/home"
  (cd "$scratch/elsewhere" && exec env -u ORVEK_SOURCE_DIR -u ORVEK_ICONS_DIR -u ORVEK_BINARY_DIR -u WAYLAND_DISPLAY \
    DISPLAY="$display" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
    XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache" XDG_RUNTIME_DIR="$scratch/run" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/run/no-bus" QT_QPA_PLATFORM=xcb \
    "$prefix/bin/orvek" -UITestFixtureMode 1 >"$scratch/x-out.log" 2>"$scratch/x-err.log") &
  app_pid=$!
  window=""
  for _ in $(seq 1 600); do
    kill -0 "$app_pid" 2>/dev/null || break
    for id in $(DISPLAY="$display" xprop -root _NET_CLIENT_LIST 2>/dev/null | sed -n 's/.*# //p' | tr -d ','); do
      if DISPLAY="$display" xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $app_pid\$"; then window="$id"; fi
    done
    [ -n "$window" ] && break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    # What there is to tell why: whether the window manager still runs, and the program's own top-level windows with
    # their map state (a window it made but never mapped, or one the window manager did not take in).
    own=""
    for id in $(DISPLAY="$display" xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
      if DISPLAY="$display" xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $app_pid\$"; then
        own="$own $id $(DISPLAY="$display" xwininfo -id "$id" 2>/dev/null | sed -n 's/^ *Map State: //p')"
      fi
    done
    if kill -0 "$wm_pid" 2>/dev/null; then wm_state="running"; else wm_state="ended: $(tail -3 "$scratch/openbox.log")"; fi
    fail "the installed program showed no window on the X desktop in 60 s (its top-level windows:${own:- none}; \
the window manager $wm_state): $(tail -5 "$scratch/x-err.log")"
  else
    props="$(DISPLAY="$display" xprop -id "$window" WM_CLASS _GTK_APPLICATION_ID _KDE_NET_WM_DESKTOP_FILE)"
    # The icon comes once the first window has painted: waited for.
    icons=""
    for _ in $(seq 1 300); do
      icons="$(DISPLAY="$display" xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u | tr '\n' ' ')"
      case "$icons" in *"Icon (128 x 128)"*) break ;; esac
      sleep 0.1
    done
    echo "the installed program's window: $(printf '%s' "$props" | tr '\n' ';') icons: $icons"
    class="$(printf '%s\n' "$props" | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')"
    wmclass="$(sed -n 's/^StartupWMClass=//p' "$share/applications/dev.orvek.app.desktop")"
    [ -n "$wmclass" ] && [ "$class" = "$wmclass" ] \
      || fail "the window's class is '$class' where the entry's StartupWMClass is '$wmclass'"
    for name in _GTK_APPLICATION_ID _KDE_NET_WM_DESKTOP_FILE; do
      printf '%s\n' "$props" | grep -qx "$name(UTF8_STRING) = \"dev.orvek.app\"" \
        || fail "the window's $name does not name dev.orvek.app: $(printf '%s\n' "$props" | grep "^$name")"
    done
    for size in 16 32 48 128; do
      case "$icons" in *"Icon ($size x $size)"*) ;; *) fail "the window's icon has no ${size}x${size} picture: $icons" ;; esac
    done
    # The 48 pixel picture is the installed icon's.
    DISPLAY="$display" xprop -id "$window" -notype 32c _NET_WM_ICON >"$scratch/icon.txt"
    python3 - "$scratch/icon.txt" "$share/icons/hicolor/48x48/apps/dev.orvek.app.png" <<'PY' || fail "the window's 48 pixel icon is not the app's"
import re, sys, zlib, struct
values = [int(v) for v in re.findall(r"\d+", open(sys.argv[1]).read().split("=", 1)[1])]
pictures, i = {}, 0
while i + 2 <= len(values):
    w, h = values[i], values[i + 1]
    pictures[(w, h)] = values[i + 2:i + 2 + w * h]
    i += 2 + w * h
png = open(sys.argv[2], "rb").read()
chunks, at = {}, 8
while at < len(png):
    length, kind = struct.unpack(">I4s", png[at:at + 8])
    chunks.setdefault(kind, b"")
    chunks[kind] += png[at + 8:at + 8 + length]
    at += 12 + length
width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
assert depth == 8 and colour == 6, "the installed icon is not 8-bit RGBA"
raw, rows, stride, prev = zlib.decompress(chunks[b"IDAT"]), [], width * 4, bytearray(width * 4)
for y in range(height):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for x in range(stride):
        a = line[x - 4] if x >= 4 else 0
        b, c = prev[x], prev[x - 4] if x >= 4 else 0
        p = a + b - c
        pr = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else (b if abs(p - b) <= abs(p - c) else c)
        line[x] = (line[x] + [0, a, b, (a + b) // 2, pr][f]) & 0xFF
    rows.append(line)
    prev = line
shown = pictures.get((width, height))
assert shown, "no picture of the installed icon's size"
differ = 0
for y in range(height):
    for x in range(width):
        r, g, b, a = rows[y][x * 4:x * 4 + 4]
        v = shown[y * width + x]
        sa, sr, sg, sb = v >> 24 & 255, v >> 16 & 255, v >> 8 & 255, v & 255
        if abs(sa - a) > 8 or (a > 32 and max(abs(sr - r), abs(sg - g), abs(sb - b)) > 24):
            differ += 1
assert differ <= width * height // 50, f"{differ} of {width * height} pixels differ"
PY
  fi
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
elif [ "${CI:-}" = true ]; then
  fail "Xvfb, openbox or xprop is missing: the windows on an X desktop are not checked"
else
  echo "installed-layout-test: no Xvfb, openbox or xprop; the windows on an X desktop are not checked"
fi

if [ "$failures" -ne 0 ]; then
  echo "installed-layout-test: $failures failures"
  exit 1
fi
echo "installed-layout-test: ok"
