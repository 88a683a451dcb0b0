# Making the build's program the handler of "orvek-app:" links while command one runs it (sourced by
# scripts/run-app.sh and its self-test). The installed app's desktop entry (dev.orvek.app.desktop) is the handler
# otherwise; this only lends the scheme to a build folder's program for one run and gives it back afterwards.
#
#   register_build_scheme_handler /path/to/build/bin/orvek   # writes the entry, makes it the handler
#   ...run the app...
#   unregister_build_scheme_handler                          # removes the entry, restores the previous handler

ORVEK_BUILD_ENTRY=dev.orvek.app.build.desktop
ORVEK_SCHEME=x-scheme-handler/orvek-app
orvek_previous_handler=""
orvek_registered_entry=""

# desktop_exec_path PATH: PATH as a desktop entry's Exec program. Other characters than these put it in double quotes
# with ", `, $ and \ escaped, and every backslash is written twice again by the entry's string escapes.
desktop_exec_path() {
  local path="$1"
  if [[ ! "$path" =~ ^[A-Za-z0-9/._+-]+$ ]]; then
    path="\"$(printf '%s' "$path" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')\""
  fi
  printf '%s' "${path//%/%%}"
}

register_build_scheme_handler() {
  local program="$1" apps
  command -v xdg-mime >/dev/null 2>&1 || { echo "run-app: xdg-mime is missing; orvek-app: links will not reach this app" >&2; return 0; }
  apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  mkdir -p "$apps" || return 0
  orvek_previous_handler="$(xdg-mime query default "$ORVEK_SCHEME" 2>/dev/null || true)"
  [ "$orvek_previous_handler" = "$ORVEK_BUILD_ENTRY" ] && orvek_previous_handler=""
  orvek_registered_entry="$apps/$ORVEK_BUILD_ENTRY"
  printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=Orvek (build folder)' \
    "Exec=$(desktop_exec_path "$program") %u" 'Terminal=false' 'NoDisplay=true' "MimeType=$ORVEK_SCHEME;" \
    > "$orvek_registered_entry"
  xdg-mime default "$ORVEK_BUILD_ENTRY" "$ORVEK_SCHEME" >/dev/null 2>&1 || true
  echo "run-app: orvek-app: links open $program until it exits"
}

unregister_build_scheme_handler() {
  [ -n "$orvek_registered_entry" ] || return 0
  rm -f "$orvek_registered_entry"
  orvek_registered_entry=""
  if [ -n "$orvek_previous_handler" ]; then
    xdg-mime default "$orvek_previous_handler" "$ORVEK_SCHEME" >/dev/null 2>&1 || true
  else
    # No handler before: the line that named the build's entry goes (xdg-mime cannot unset a default).
    local list="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
    if [ -f "$list" ]; then
      sed -i "/^x-scheme-handler\/orvek-app=${ORVEK_BUILD_ENTRY//./\\.};\?$/d" "$list" || true
    fi
  fi
}
