#!/usr/bin/env bash
# mpris_test.sh VAQPLAY LIST: run under dbus-run-session. Starts the player on LIST and works
# it from outside as the desktop's media controls do, with gdbus: the interfaces answer,
# PlayPause pauses and resumes, PlaybackStatus and Metadata follow, and Quit closes the window.
# Without a session bus the player plays all the same and says nothing.
set -euo pipefail
vaqplay=$1
list=$2
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # SIGTERM closes the window as its close button does, settings written: let it finish.
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -s "$work/stderr" ] && sed 's/^/vaqplay: /' "$work/stderr" >&2
  exit 1
}
mkdir -m 0700 "$work/run"
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR=$work/run
export VAQPLAY_CONFIG_DIR=$work/config
export TSAN_OPTIONS="suppressions=$(dirname "$0")/tsan-qt.supp ${TSAN_OPTIONS:-}"

name=org.mpris.MediaPlayer2.vaqplay
bus() { gdbus call --session --dest "$@"; }
on_player() { bus "$name" --object-path /org/mpris/MediaPlayer2 "$@"; }
prop() { on_player --method org.freedesktop.DBus.Properties.Get "$1" "$2"; }
status() { prop org.mpris.MediaPlayer2.Player PlaybackStatus; }
call() { on_player --method "org.mpris.MediaPlayer2.Player.$1" >/dev/null; }

"$vaqplay" "$list" 2>"$work/stderr" &
player=$!
pids+=("$player")
for _ in $(seq 200); do
  [ "$(bus org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$name")" = "(true,)" ] && break
  kill -0 "$player" 2>/dev/null || fail "the player ended before it took its bus name"
  sleep 0.05
done
gdbus monitor --session --dest "$name" >"$work/signals" &
pids+=("$!")

[ "$(prop org.mpris.MediaPlayer2 Identity)" = "(<'VAQ Player'>,)" ] || fail "Identity"
[ "$(prop org.mpris.MediaPlayer2 DesktopEntry)" = "(<'vaqplay'>,)" ] || fail "DesktopEntry"
[ "$(prop org.mpris.MediaPlayer2.Player CanSeek)" = "(<true>,)" ] || fail "CanSeek"
[ "$(status)" = "(<'Playing'>,)" ] || fail "the named list does not play: $(status)"
metadata=$(prop org.mpris.MediaPlayer2.Player Metadata)
[[ $metadata == *"'xesam:title': <'Harbour Lights'>"* ]] || fail "title in $metadata"
[[ $metadata =~ \'mpris:length\':\ \<int64\ [1-9][0-9]{6,}\> ]] || fail "length in $metadata"
[[ $metadata == *"'xesam:url': <'file://"*"/harbour_lights.vaq'>"* ]] || fail "URL in $metadata"

# Seek moves by an offset, SetPosition to a time of the song's own entry; each is signalled.
position() { prop org.mpris.MediaPlayer2.Player Position | sed -E 's/.*int64 ([0-9]+).*/\1/'; }
on_player --method org.mpris.MediaPlayer2.Player.Seek 30000000 >/dev/null
p=$(position)
(( p >= 30000000 && p < 34000000 )) || fail "Seek of 30 s: position $p"
track=$(grep -o "/io/github/vaqplay/entry/[0-9]*" <<<"$metadata")
on_player --method org.mpris.MediaPlayer2.Player.SetPosition "objectpath '$track'" 10000000 >/dev/null
p=$(position)
(( p >= 10000000 && p < 14000000 )) || fail "SetPosition to 10 s: position $p"
on_player --method org.mpris.MediaPlayer2.Player.SetPosition "objectpath '/io/github/vaqplay/entry/99'" 50000000 >/dev/null
p=$(position)
(( p < 14000000 )) || fail "SetPosition for another entry moved the song to $p"
for _ in $(seq 100); do [ "$(grep -c 'Player.Seeked' "$work/signals")" -ge 2 ] && break; sleep 0.05; done
[ "$(grep -c 'Player.Seeked' "$work/signals")" -ge 2 ] || fail "no Seeked signal after each seek"

call PlayPause
[ "$(status)" = "(<'Paused'>,)" ] || fail "PlayPause did not pause: $(status)"
call PlayPause
[ "$(status)" = "(<'Playing'>,)" ] || fail "PlayPause did not resume: $(status)"
call Next
[[ $(prop org.mpris.MediaPlayer2.Player Metadata) == *"'xesam:title': <'Greensleeves'>"* ]] ||
  fail "Next did not reach the second song"
call Stop
[ "$(status)" = "(<'Stopped'>,)" ] || fail "Stop: $(status)"
# The volume is the listener's to set: held to 0.0-1.0, read back, and signalled.
[ "$(prop org.mpris.MediaPlayer2.Player Volume)" = "(<1.0>,)" ] || fail "Volume at start"
on_player --method org.freedesktop.DBus.Properties.Set org.mpris.MediaPlayer2.Player Volume "<0.25>" >/dev/null ||
  fail "Volume cannot be set"
[ "$(prop org.mpris.MediaPlayer2.Player Volume)" = "(<0.25>,)" ] || fail "Volume set: $(prop org.mpris.MediaPlayer2.Player Volume)"
on_player --method org.freedesktop.DBus.Properties.Set org.mpris.MediaPlayer2.Player Volume "<3.5>" >/dev/null
[ "$(prop org.mpris.MediaPlayer2.Player Volume)" = "(<1.0>,)" ] || fail "Volume above 1.0 not held to it"

# The applets learn of each change from PropertiesChanged.
for _ in $(seq 100); do grep -q "'Volume': <1.0>" "$work/signals" && break; sleep 0.05; done
for want in "'Paused'" "'Playing'" "'Greensleeves'" "'Stopped'" "'Volume': <0.25>"; do
  grep -q "PropertiesChanged.*$want" "$work/signals" || fail "no PropertiesChanged with $want"
done

on_player --method org.mpris.MediaPlayer2.Quit >/dev/null
for _ in $(seq 200); do kill -0 "$player" 2>/dev/null || break; sleep 0.05; done
kill -0 "$player" 2>/dev/null && fail "Quit did not close the window"
wait "$player" || fail "the player exited with $?"
[ -s "$VAQPLAY_CONFIG_DIR/rodazed.ini" ] || fail "Quit skipped the close sequence: no settings"

# No session bus: the player starts and plays, and says nothing about it.
DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus "$vaqplay" "$list" 2>"$work/stderr" &
player=$!
pids+=("$player")
sleep 1
kill -0 "$player" 2>/dev/null || fail "without a session bus the player ended"
[ -s "$work/stderr" ] && fail "without a session bus the player said something"
echo "MPRIS: interfaces answer, Seek and SetPosition move the song, PlayPause pauses and resumes, the volume is set, changes are signalled, Quit closes"
