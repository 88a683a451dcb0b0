#!/usr/bin/env bash
# Self-test of scripts/lib/scheme-handler.sh with the desktop's own xdg-mime in a scratch home: while registered,
# "orvek-app:" links go to an entry that runs the given program (a path with blanks and quotes written as the desktop
# entry format asks); afterwards the entry is gone and the handler from before is back, or none when there was none.
set -euo pipefail
. "$(cd "$(dirname "$0")/.." && pwd)/lib/scheme-handler.sh"
if ! command -v xdg-mime >/dev/null 2>&1; then echo "scheme-handler-test: xdg-mime is missing (scripts/install-deps.sh)"; exit 1; fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_DIRS="$scratch/none"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID XDG_CONFIG_DIRS || true
mkdir -p "$HOME" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
handler() { xdg-mime query default x-scheme-handler/orvek-app 2>/dev/null || true; }

# 1. The quoting of odd paths.
[ "$(desktop_exec_path /usr/bin/orvek)" = /usr/bin/orvek ] || fail "a plain path was quoted"
[ "$(desktop_exec_path '/a b/"q"$x%/orvek')" = '"/a b/\\"q\\"\\$x%%/orvek"' ] || fail "quoted: $(desktop_exec_path '/a b/"q"$x%/orvek')"

# 2. With an earlier handler: lent, then given back.
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other %%u\nMimeType=x-scheme-handler/orvek-app;\n' \
  > "$XDG_DATA_HOME/applications/other.desktop"
xdg-mime default other.desktop x-scheme-handler/orvek-app
[ "$(handler)" = other.desktop ] || fail "the set-up of the earlier handler did not take ($(handler))"
register_build_scheme_handler "$scratch/my build/bin/orvek" >/dev/null
[ "$(handler)" = "$ORVEK_BUILD_ENTRY" ] || fail "while registered the handler is $(handler)"
grep -qx "Exec=\"$scratch/my build/bin/orvek\" %u" "$XDG_DATA_HOME/applications/$ORVEK_BUILD_ENTRY" \
  || fail "the entry runs $(grep ^Exec= "$XDG_DATA_HOME/applications/$ORVEK_BUILD_ENTRY")"
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$XDG_DATA_HOME/applications/$ORVEK_BUILD_ENTRY" || fail "the build's entry is not valid"
fi
unregister_build_scheme_handler
[ "$(handler)" = other.desktop ] || fail "afterwards the handler is $(handler), not the earlier one"
[ ! -e "$XDG_DATA_HOME/applications/$ORVEK_BUILD_ENTRY" ] || fail "the build's entry was left behind"

# 3. Without one: nothing is left that names the build's entry.
rm -f "$XDG_CONFIG_HOME/mimeapps.list" "$XDG_DATA_HOME/applications/other.desktop"
register_build_scheme_handler /usr/local/src/orvek/build/bin/orvek >/dev/null
[ "$(handler)" = "$ORVEK_BUILD_ENTRY" ] || fail "while registered (no earlier handler) the handler is $(handler)"
unregister_build_scheme_handler
[ -z "$(handler)" ] || fail "afterwards the handler is $(handler), not none"
! grep -qs "$ORVEK_BUILD_ENTRY" "$XDG_CONFIG_HOME/mimeapps.list" || fail "mimeapps.list still names the build's entry"

if [ "$failures" -ne 0 ]; then
  echo "scheme-handler-test: $failures failures"
  exit 1
fi
echo "scheme-handler-test: ok"
