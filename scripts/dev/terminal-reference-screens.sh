#!/usr/bin/env bash
# Makes the expected screens of the terminal recordings (App/TerminalCore/tests/recordings/*.vt) with tmux, a terminal
# this project did not write: each recording is played into an 80 x 24 tmux pane and the pane's text is saved beside
# it as <name>.screen; a recording of a full-screen program also gets <name>.open.screen, the pane just before the
# program left its alternate screen (what the user saw while it ran). Run it again only when a recording is added or
# changed, and look at the diff.
#
# A .screen file holds "cursor <column> <row> <shown 0|1>", "alternate <0|1>" and "history <lines>", a line "--", then the
# history lines (oldest first) and the 24 screen rows, each as tmux's capture-pane prints it (trailing blanks dropped),
# then a line "-- styled" and the 24 screen rows again with their colours and attributes as escape sequences.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=App/TerminalCore/tests/recordings
command -v tmux >/dev/null || { echo "tmux is needed (apt-get install tmux)" >&2; exit 1; }
socket="orvek-reference-$$"
conf=$(mktemp)
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -f "$conf"' EXIT
printf 'set -g status off\nset -g history-limit 10000\n' >"$conf"
# play NAME FILE: plays FILE into a fresh pane and writes $dir/NAME.screen.
play() {
  local name=$1 file=$2 last now
  local session=${name//./-}
  tmux -L "$socket" -f "$conf" new-session -d -x 80 -y 24 -s "$session" "stty raw -echo; cat '$file'; sleep 600"
  # The pane has read the recording once its contents and cursor stop changing.
  last=""
  for _ in $(seq 50); do
    sleep 0.2
    now=$(tmux -L "$socket" capture-pane -p -S - -t "$session"; tmux -L "$socket" display -p -t "$session" '#{cursor_x} #{cursor_y}')
    [ "$now" = "$last" ] && break
    last=$now
  done
  {
    tmux -L "$socket" display -p -t "$session" 'cursor #{cursor_x} #{cursor_y} #{cursor_flag}'
    tmux -L "$socket" display -p -t "$session" 'alternate #{alternate_on}'
    tmux -L "$socket" display -p -t "$session" 'history #{history_size}'
    echo "--"
    tmux -L "$socket" capture-pane -p -S - -E - -t "$session"
    echo "-- styled"
    tmux -L "$socket" capture-pane -p -e -t "$session"
  } >"$dir/$name.screen"
  tmux -L "$socket" kill-session -t "$session"
  echo "$dir/$name.screen"
}
for vt in "$dir"/*.vt; do
  name=$(basename "$vt" .vt)
  play "$name" "$PWD/$vt"
  leave=$(grep -ob $'\e\[?1049l' "$vt" | tail -1 | cut -d: -f1 || true)
  if [ -n "$leave" ]; then
    head -c "$leave" "$vt" >"$conf.open"
    play "$name.open" "$conf.open"
    rm -f "$conf.open"
  fi
done
