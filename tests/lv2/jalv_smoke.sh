#!/usr/bin/env bash
# jalv runs the filter, filter-cv, filter-mono, filter-stereo, player and
# player-midi bundles as clients of a JACK server on the dummy driver (48 kHz,
# periods of 256 frames; no real-time scheduling in a container), patched
# player -> filters -> playback, for ten seconds, each with a control value
# from its command line and the player's file from a saved state. Every client
# must still run at the end, the player must be part-way through its file,
# and each must exit 0 on SIGTERM without a sanitizer report. The server runs
# synchronously: a cycle that a busy machine makes late is late, not cut
# short, so every client's output reaches the next whole. Its xrun count (the
# late cycles) is printed, not judged: a busy machine makes it noise.
#
# The MIDI player plays a ramp file to notes that jack_midiseq loops into it,
# and jack_rec records its outputs, connected before the notes are: the
# recording must start silent, sound only during notes, and each note must
# play the ramp from its first frame at the note's speed for the note's length
# (jalv_midi_check.py). Where the loop starts against the recording is left
# to JACK; nothing depends on it.
#
# usage: jalv_smoke.sh SE_HOST SOURCE_DIR [PRELOAD]
set -uo pipefail
se_host=$1
source_dir=$2
preload=${3:-}
seconds=${JALV_SECONDS:-10}
record_seconds=4
# jack_midiseq's loop: half a second at 48 kHz holding note 60 for a quarter
# second and, 100 frames after its note-off (inside a period), note 72 for an
# eighth: twice the speed over the same stretch of the ramp.
notes=(24000 0 60 12000 12100 72 6000)

work=$(mktemp -d "${TMPDIR:-/tmp}/se_jalv_smoke.XXXXXX")
server="se_jalv_smoke_$$"
jackd_pid=""
declare -A client_pid=()

# Waits up to SECONDS for PID to exit; true if it did.
exited_within() {  # SECONDS PID
  local tenths=$(($1 * 10))
  for _ in $(seq "$tenths"); do kill -0 "$2" 2>/dev/null || return 0; sleep 0.1; done
  ! kill -0 "$2" 2>/dev/null
}

# The server is stopped the same way wherever the script ends: a client that
# hangs must not keep it, and this script, waiting for ever.
stop_server() {
  [ -n "$jackd_pid" ] || return 0
  kill -TERM "$jackd_pid" 2>/dev/null
  exited_within 10 "$jackd_pid" || { echo "jalv smoke: the JACK server ignored SIGTERM"; kill -KILL "$jackd_pid" 2>/dev/null; }
  wait "$jackd_pid" 2>/dev/null
  jackd_pid=""
}

cleanup() {
  for pid in "${client_pid[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  stop_server
  exec 3>&- 4>&-
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "jalv smoke: FAILED: $*"; exit 1; }

# The bundles, as se_host writes them, in a folder of their own for LV2_PATH.
mkdir -p "$work/lv2" "$work/session" "$work/logs"
"$se_host" lv2 Module -o "$work/lv2/filter.lv2" --cv --ports "$source_dir/svf_filter/lv2_ports.toml" ||
  fail "se_host lv2 Module"
"$se_host" lv2 RV_Spoolix -o "$work/lv2/player.lv2" --ports "$source_dir/wave_player/lv2_ports.toml" ||
  fail "se_host lv2 RV_Spoolix"
for tracks in mono stereo; do
  "$se_host" lv2 Module -o "$work/lv2/filter-$tracks.lv2" \
    --ports "$source_dir/svf_filter/lv2_ports_$tracks.toml" || fail "se_host lv2 Module ($tracks)"
done
"$se_host" lv2 RV_Spoolix -o "$work/lv2/player-midi.lv2" \
  --ports "$source_dir/wave_player/lv2_ports_midi.toml" || fail "se_host lv2 RV_Spoolix (MIDI)"
filter_uri=urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz
player_uri=urn:se-modules:lv2:RV_Spoolix2

# Twenty seconds of a stereo 16-bit tone: longer than the run, so the player
# is still inside it when asked for its position.
/usr/bin/python3 - "$work/tone.wav" <<'EOF' || fail "cannot write the tone file"
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
    w.writeframes(b"".join(struct.pack("<hh", int(8000 * math.sin(n * 0.05)),
                                       int(8000 * math.sin(n * 0.07))) for n in range(48000 * 20)))
EOF

# The MIDI player's file: frame n holds n + 1 left and -(n + 1) right, so a
# recorded value tells the frame it came from, and only silence is 0.
/usr/bin/python3 - "$work/ramp.wav" <<'EOF' || fail "cannot write the ramp file"
import struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
    w.writeframes(b"".join(struct.pack("<hh", n + 1, -(n + 1)) for n in range(20000)))
EOF

# A saved session of each player: its file as a state property.
session() {  # FOLDER URI FILE
mkdir -p "$1"
cat >"$1/manifest.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<state.ttl> a pset:Preset ; lv2:appliesTo <$2> ; rdfs:seeAlso <state.ttl> .
EOF
cat >"$1/state.ttl" <<EOF
@prefix atom: <http://lv2plug.in/ns/ext/atom#> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ;
    lv2:appliesTo <$2> ;
    state:state [ <$2#wave_file_in> "$3"^^atom:Path ] .
EOF
}
session "$work/session" "$player_uri" "$work/tone.wav"
session "$work/session-midi" "$player_uri-midi" "$work/ramp.wav"

export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1
jackd -n "$server" -S -r -d dummy -r 48000 -p 256 >"$work/logs/jackd.log" 2>&1 &
jackd_pid=$!
jack_wait -w -t 10 -s "$server" >/dev/null 2>&1 || { cat "$work/logs/jackd.log"; fail "JACK server did not start"; }

env_for_plugins=(env "LV2_PATH=$work/lv2" ASAN_OPTIONS=detect_leaks=0)
[ -n "$preload" ] && env_for_plugins+=("LD_PRELOAD=$preload")

# jalv's console reads commands from stdin and quits at its end: the player
# reads a FIFO this script holds open (and asks it for its output values).
mkfifo "$work/player.in" "$work/filter.in"
exec 3<>"$work/player.in" 4<>"$work/filter.in"
start_client() {  # NAME STDIN ARGS...
  local name=$1 input=$2; shift 2
  "${env_for_plugins[@]}" jalv -x -n "$name" "$@" <"$input" >"$work/logs/$name.log" 2>&1 &
  client_pid[$name]=$!
}
start_client player "$work/player.in" -l "$work/session" -c gate=10 "$player_uri"
start_client filter "$work/filter.in" -c cutoff__0_10v_coeff_=3.5 -c res_0_10v=6 -c active=1 "$filter_uri"
start_client filter_cv "$work/filter.in" -c cutoff__0_10v_coeff_=6 -c active=1 "$filter_uri-cv"
start_client filter_mono "$work/filter.in" -c mode=2 -c cutoff=2000 "$filter_uri-mono"
start_client filter_stereo "$work/filter.in" -c cutoff=800 -c resonance=4 "$filter_uri-stereo"
start_client player_midi "$work/filter.in" -l "$work/session-midi" "$player_uri-midi"
jack_midiseq notes "${notes[@]}" >"$work/logs/notes.log" 2>&1 &
client_pid[notes]=$!

# Each client's ports appear once it has activated. On a loaded machine a
# JACK tool can wait long for the server, so each is given 5 s, and each
# client 30 s in all.
joined() { timeout 5 jack_lsp -s "$server" 2>/dev/null | grep -q "^$1:"; }
clients="player filter filter_cv filter_mono filter_stereo player_midi"
for name in $clients notes; do
  deadline=$((SECONDS + 30))
  until joined "$name"; do
    kill -0 "${client_pid[$name]}" 2>/dev/null || break
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.1
  done
  joined "$name" || { cat "$work/logs/$name.log"; fail "$name never joined the JACK graph"; }
done
for connection in "player:output_l filter:audio_in" "player:output_r filter_cv:audio_in" \
                  "filter:lpf system:playback_1" "filter_cv:bpf system:playback_2" \
                  "player:output_l filter_mono:input" "player:output_l filter_stereo:input_l" \
                  "player:output_r filter_stereo:input_r" "filter_stereo:out_l system:playback_1" \
                  "filter_stereo:out_r system:playback_2" "player_midi:output_l system:playback_1"; do
  # shellcheck disable=SC2086
  timeout 10 jack_connect -s "$server" $connection || fail "jack_connect $connection"
done

# jack_rec connects itself to the ports it records; the notes follow once it
# has, so the recording starts before the first of them.
jack_rec -f "$work/midi.wav" -d "$record_seconds" -b 32 player_midi:output_l player_midi:output_r \
  >"$work/logs/rec.log" 2>&1 &
client_pid[rec]=$!
recording() { timeout 5 jack_lsp -s "$server" -c player_midi:output_r 2>/dev/null | grep -q '^ .*jackrec:'; }
deadline=$((SECONDS + 30))
until recording; do
  kill -0 "${client_pid[rec]}" 2>/dev/null || break
  [ "$SECONDS" -lt "$deadline" ] || break
  sleep 0.1
done
recording || { cat "$work/logs/rec.log"; fail "jack_rec never connected to the MIDI player"; }
timeout 10 jack_connect -s "$server" notes:out player_midi:control ||
  fail "jack_connect notes:out player_midi:control"

sleep "$seconds"

# The recording ends by itself, long before this on a quiet machine.
exited_within 30 "${client_pid[rec]}" || fail "jack_rec still recording 30 s after the run"
wait "${client_pid[rec]}"; code=$?
[ "$code" -eq 0 ] || { cat "$work/logs/rec.log"; fail "jack_rec exited $code"; }
unset "client_pid[rec]"

for name in $clients; do
  kill -0 "${client_pid[$name]}" 2>/dev/null || { cat "$work/logs/$name.log"; fail "$name stopped before SIGTERM"; }
done
# jalv answers at once, but its output reaches the log only when it exits.
echo monitors >&3
sleep 0.5

status=0
for name in $clients; do
  pid=${client_pid[$name]}
  kill -TERM "$pid"
  if ! exited_within 30 "$pid"; then
    echo "jalv smoke: $name did not exit within 30 s of SIGTERM"; status=1; continue
  fi
  wait "$pid"; code=$?
  unset "client_pid[$name]"
  if [ "$code" -ne 0 ]; then cat "$work/logs/$name.log"; echo "jalv smoke: $name exited $code"; status=1; fi
  if grep -E -q 'runtime error|ERROR: AddressSanitizer|Segmentation' "$work/logs/$name.log"; then
    cat "$work/logs/$name.log"; echo "jalv smoke: sanitizer report from $name"; status=1
  fi
done

position=$(grep -o 'file_pos_out = [0-9.]*' "$work/logs/player.log" | tail -1 | sed 's/.* = //')
stop_server
xruns=$(grep -c 'XRun' "$work/logs/jackd.log")

echo "jalv smoke: ${seconds} s at 48 kHz / 256 frames; player at ${position:-?} V of its file; $xruns xruns"
[ "$status" -eq 0 ] || fail "see above"
# The player runs on the audio thread: a position strictly inside the file
# means it read the restored file and kept playing for the whole run.
awk -v p="${position:--1}" 'BEGIN { exit !(p > 0 && p < 10) }' ||
  fail "the player's File Pos out is ${position:-missing}, not inside its file"
/usr/bin/python3 "$source_dir/tests/lv2/jalv_midi_check.py" "$work/midi.wav" "${notes[@]}" ||
  { cat "$work/logs/rec.log"; fail "the MIDI player's recording"; }
echo "jalv smoke: pass"
