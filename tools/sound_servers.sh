# Sourced by test.sh (or by hand, before running the real-server tests): private PulseAudio
# and PipeWire servers, each with a null sink "rec" at 48 kHz whose monitor the tests
# record, under their own runtime directory (PipeWire with its own session bus).
#
#   . tools/sound_servers.sh
#   vaq_sound_servers_start DIR   start both; exports VAQ_PULSE_SERVER (PulseAudio),
#                                 VAQ_PIPEWIRE_RUNTIME_DIR and VAQ_PIPEWIRE_PULSE_SERVER
#                                 (PipeWire's native socket and its PulseAudio one), and
#                                 the servers' process ids for the benchmark's cost figures:
#                                 VAQ_PULSE_PID, VAQ_PIPEWIRE_PIDS (pipewire, wireplumber,
#                                 pipewire-pulse)
#   vaq_sound_servers_stop        stop what start started, by the process ids it noted
#
# A server that does not start leaves its variables unset, and the tests that need it skip.
# The packages are VAQ_SOUND_PACKAGES in deps.sh.
VAQ_SOUND_PIDS=()

# _vaq_wait SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
_vaq_wait() {
  local tries=$(($1 * 10))
  shift
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

_vaq_start_pulseaudio() {
  local dir=$1/pulseaudio
  mkdir -p "$dir/home" && chmod 700 "$dir"
  XDG_RUNTIME_DIR=$dir HOME=$dir/home pulseaudio --daemonize=no --exit-idle-time=-1 \
    --system=false -n --log-target=file:"$dir/log" -L module-native-protocol-unix \
    -L "module-null-sink sink_name=rec rate=48000" -L module-always-sink >/dev/null 2>&1 &
  VAQ_SOUND_PIDS+=($!)
  local pid=$!
  local server=unix:$dir/pulse/native
  if ! _vaq_wait 10 env PULSE_SERVER="$server" pactl list short sinks; then
    echo "sound_servers: PulseAudio did not start (see $dir/log)" >&2
    return 1
  fi
  export VAQ_PULSE_SERVER=$server VAQ_PULSE_PID=$pid
}

# _vaq_pw DIR COMMAND...: COMMAND in the PipeWire session of DIR (exec'd, so that a
# command started in the background has the process id $! names).
_vaq_pw() {
  local dir=$1
  shift
  exec env XDG_RUNTIME_DIR="$dir" PIPEWIRE_RUNTIME_DIR="$dir" HOME="$dir/home" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" PULSE_SERVER="unix:$dir/pulse/native" "$@"
}

_vaq_in_pw() { (_vaq_pw "$@"); }

_vaq_start_pipewire() {
  local dir=$1/pipewire p pids=()
  mkdir -p "$dir/home" && chmod 700 "$dir"
  dbus-daemon --session --address="unix:path=$dir/bus" --nofork --nopidfile >"$dir/dbus.log" 2>&1 &
  VAQ_SOUND_PIDS+=($!)
  _vaq_wait 5 test -S "$dir/bus" || { echo "sound_servers: no session bus for PipeWire" >&2; return 1; }
  for p in pipewire wireplumber pipewire-pulse; do
    (_vaq_pw "$dir" "$p") >"$dir/$p.log" 2>&1 &
    VAQ_SOUND_PIDS+=($!)
    pids+=($!)
    [ "$p" = pipewire ] && _vaq_wait 10 test -S "$dir/pipewire-0"
  done
  (_vaq_pw "$dir" pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=rec
    media.class=Audio/Sink object.linger=true audio.position=[FL FR] audio.rate=48000 }' \
    ) >"$dir/sink.log" 2>&1
  # Ready when the PulseAudio side knows the sink and wireplumber has made it the default.
  if ! _vaq_wait 15 _vaq_in_pw "$dir" sh -c 'pactl get-default-sink | grep -qx rec'; then
    echo "sound_servers: PipeWire did not start (see $dir/*.log)" >&2
    return 1
  fi
  export VAQ_PIPEWIRE_RUNTIME_DIR=$dir
  export VAQ_PIPEWIRE_PULSE_SERVER=unix:$dir/pulse/native
  export VAQ_PIPEWIRE_PIDS="${pids[*]}"
}

vaq_sound_servers_start() {
  local dir=$1
  mkdir -p "$dir"
  unset VAQ_PULSE_SERVER VAQ_PIPEWIRE_RUNTIME_DIR VAQ_PIPEWIRE_PULSE_SERVER VAQ_PULSE_PID VAQ_PIPEWIRE_PIDS
  local p
  for p in pulseaudio pactl parecord pipewire wireplumber pipewire-pulse pw-cli dbus-daemon; do
    if ! command -v "$p" >/dev/null; then
      echo "sound_servers: $p is not installed; the real-server tests will skip" >&2
      return 1
    fi
  done
  local ok=0
  _vaq_start_pulseaudio "$dir" || ok=1
  _vaq_start_pipewire "$dir" || ok=1
  return $ok
}

vaq_sound_servers_stop() {
  local pid
  for pid in "${VAQ_SOUND_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${VAQ_SOUND_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  VAQ_SOUND_PIDS=()
  unset VAQ_PULSE_SERVER VAQ_PIPEWIRE_RUNTIME_DIR VAQ_PIPEWIRE_PULSE_SERVER VAQ_PULSE_PID VAQ_PIPEWIRE_PIDS
}
