#!/usr/bin/env bash
# Builds the player and plays the bundled demo songs: in the window when there is a
# desktop, otherwise rendered to WAV files in build/demo with a progress bar.
set -euo pipefail
VAQ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$VAQ_ROOT/tools/deps.sh"
vaq_ensure_packages
vaq_build build -DCMAKE_BUILD_TYPE=Release -DVAQ_BUILD_TESTS=OFF -DVAQ_BUILD_BENCH=OFF

demo="$VAQ_ROOT/build/share/vaqplay/demo"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$VAQ_ROOT/build/bin/vaqplay" "$demo/demo.vlq"
fi
echo "No desktop display: rendering the demo songs to $VAQ_ROOT/build/demo instead."
mkdir -p "$VAQ_ROOT/build/demo"
for song in "$demo"/*.vaq; do
  out="$VAQ_ROOT/build/demo/$(basename "${song%.vaq}").wav"
  echo "$("$VAQ_ROOT/build/bin/vaq" info "$song" | sed -n 's/^Title: *//p') -> $out"
  "$VAQ_ROOT/build/bin/vaq" render "$song" "$out"
done
