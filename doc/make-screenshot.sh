#!/usr/bin/env bash
# Makes doc/screenshot.png from a real run: starts duel in an 80x24 tmux
# window, plays to the middle of a fight, captures the coloured screen and
# renders it with Debian's Python imaging library and DejaVu Sans Mono.
#   doc/make-screenshot.sh [DUEL] [OUTPUT.png]
# DUEL defaults to build/play/duel/duel (cmake --workflow --preset play).
# Installs tmux, python3-pil and fonts-dejavu-core with apt-get when missing.
set -euo pipefail

doc=$(cd "$(dirname "$0")" && pwd)
duel=${1:-$doc/../build/play/duel/duel}
output=${2:-$doc/screenshot.png}
if [[ ! -x $duel ]]; then
  echo "$duel not found: build it first (cmake --workflow --preset play)" >&2
  exit 1
fi
duel=$(cd "$(dirname "$duel")" && pwd)/$(basename "$duel")

missing=()
command -v tmux > /dev/null || missing+=(tmux)
/usr/bin/python3 -c 'import PIL' 2> /dev/null || missing+=(python3-pil)
[[ -f /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf ]] || missing+=(fonts-dejavu-core)
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "installing ${missing[*]}" >&2
  timeout 600 apt-get update -qq
  DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y -qq "${missing[@]}" > /dev/null
fi

# A server of our own, with no configuration file, so that nothing of the
# user's tmux changes the picture.
columns=80
rows=24
socket="duel-screenshot-$$"
tmux_() { timeout 10 tmux -L "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2> /dev/null || true' EXIT

screen() { tmux_ capture-pane -p -t duel; }

# Waits until the screen shows `text`, for at most five seconds.
wait_for() {
  local tries=0
  until screen | grep -qF -- "$1"; do
    tries=$((tries + 1))
    if [[ $tries -gt 100 ]]; then
      echo "the screen never showed '$1':" >&2
      screen >&2
      exit 1
    fi
    sleep 0.05
  done
}

tmux_ new-session -d -s duel -x "$columns" -y "$rows" -e TERM=xterm-256color "$duel"
tmux_ set-option -t duel status off > /dev/null
wait_for "HP: 120/120"

# Turn 1: preparing medicine with a full bag does nothing, and the demon
# chases Isabelle to Close. Turn 2: her shot takes 51, and the demon, now
# between a quarter and three quarters of its hit points, strikes plainly.
# Then the next shot is typed but not yet entered.
tmux_ send-keys -t duel -l p
tmux_ send-keys -t duel Enter
wait_for "Distance: Close"
tmux_ send-keys -t duel -l a
tmux_ send-keys -t duel Enter
wait_for "HP: 69/120"
tmux_ send-keys -t duel -l a
wait_for "> a"

capture=$(mktemp)
trap 'rm -f "$capture"; tmux_ kill-server 2> /dev/null || true' EXIT
tmux_ capture-pane -e -p -t duel > "$capture"
cursor=$(tmux_ display-message -p -t duel '#{cursor_x} #{cursor_y}')
# shellcheck disable=SC2086  # two numbers, split on purpose
timeout 60 /usr/bin/python3 "$doc/render-capture.py" "$capture" "$output" "$columns" "$rows" $cursor
echo "wrote $output"
