#!/usr/bin/env bash
# The real vaqplay under the thread sanitizer, driven like a user for a minute on a virtual
# display: Play, Pause, Stop, Next, Prev and play-list picks, then Escape. Any report names
# our code (Qt's own are suppressed, as in the tests); the run fails if there is one.
# Usage: tools/tsan-window.sh [SECONDS]   (needs xvfb and xdotool)
set -euo pipefail
VAQ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$VAQ_ROOT/tools/deps.sh"
vaq_ensure_packages xdotool
seconds=${1:-60}
dir="$VAQ_ROOT/build-tsan"
cmake -S "$VAQ_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAQ_SANITIZE=thread \
  -DVAQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --target vaqplay vaq_demo_songs >/dev/null

work=$(mktemp -d)
trap 'kill "$player" "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 0700 "$work/runtime"
display=:$((100 + RANDOM % 800))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display XDG_RUNTIME_DIR=$work/runtime VAQPLAY_CONFIG_DIR=$work/config
export SDL_AUDIODRIVER=dummy TSAN_OPTIONS="log_path=$work/tsan second_deadlock_stack=1"
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
"$dir/bin/vaqplay" "$dir/share/vaqplay/demo/demo.vlq" >"$work/out.txt" 2>&1 &
player=$!
window=""
for _ in $(seq 100); do
  window=$(xdotool search --name "VAQ Play" 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "tsan-window: the window did not appear" >&2; cat "$work/out.txt" >&2; exit 1; }

# Button centres from the dialog template (x * 2, y * 1.5, plus half the size).
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep "${3:-0.4}"; }
play() { click 264 21; }
pause() { click 232 51; }
stop() { click 264 51; }
prev() { click 232 81; }
next() { click 264 81; }
pick() {  # opens the play list and takes entry $1
  click 148 84 0.3
  xdotool key --window "$window" Home
  for _ in $(seq "$1"); do xdotool key --window "$window" Down; done
  xdotool key --window "$window" Return
  sleep 0.4
}
end=$((SECONDS + seconds))
round=0
titles=""
while [ $SECONDS -lt $end ]; do
  play; pause; pause; next; stop; play; prev; pick $((round % 3)); next; stop; play
  titles+="$(xdotool getwindowname "$window")"$'\n'
  round=$((round + 1))
done
xdotool key --window "$window" Escape
for _ in $(seq 100); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$player" 2>/dev/null; then
  echo "tsan-window: vaqplay did not end on Escape" >&2
  exit 1
fi
wait "$player" || true
echo "tsan-window: $round rounds of clicks in ${seconds} s; window titles seen:"
printf '%s' "$titles" | sort -u | sed 's/^/  /'
if [ "$(printf '%s' "$titles" | sort -u | wc -l)" -lt 2 ]; then
  echo "tsan-window: the clicks did not change the song" >&2
  exit 1
fi
if ls "$work"/tsan.* >/dev/null 2>&1; then
  cat "$work"/tsan.*
  echo "tsan-window: thread sanitizer reports (above)" >&2
  exit 1
fi
echo "tsan-window: no thread sanitizer report"
