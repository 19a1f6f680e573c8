#!/usr/bin/env bash
# The bundles in Ardour 7, headless: ardour7-lua runs ardour_session.lua on
# the dummy backend (44.1 kHz, periods of 256), which records the backend's
# noise into a mono and a stereo track (the takes placed after a lead of
# silence), plays each take through the mono and
# the stereo filter (strict I/O) and the MIDI player's notes on a MIDI track,
# and exports each track alone as float WAV. Each export must equal
# se_host render of the same take through the same filters (the cutoff's
# hertz as volts), or of the Gate, Rewind and Pitch breakpoints the notes
# stand for, at 256 frames a block, bit for bit. The player's file comes
# from a preset whose state names it, as a user's saved preset would. The cv
# bundle must not be listed (it has CV ports); what Ardour says of it is
# printed.
#
# usage: ardour_smoke.sh SE_HOST SOURCE_DIR [PRELOAD]
# Exit status 77 (skipped) when ardour7-lua is not installed, or with PRELOAD.
set -uo pipefail
se_host=$1
source_dir=$2
preload=${3:-}

if ! command -v ardour7-lua >/dev/null; then
  echo "ardour: SKIPPED: ardour7-lua is not installed (scripts/setup.sh installs the ardour package)"
  exit 77
fi
# A sanitized bridge needs its runtime preloaded, and ardour7-lua with the
# address sanitizer's runtime preloaded hangs before it runs a script.
if [ -n "$preload" ]; then
  echo "ardour: SKIPPED: ardour7-lua does not start with $preload preloaded; the release build runs this test"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/se_ardour.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "ardour: FAILED: $*"; exit 1; }
cd "$work" || exit 1
rate=44100
block=256
# Silence before the takes in the session (see ardour_session.lua).
lead=8192

mkdir lv2
for tracks in mono stereo; do
  "$se_host" lv2 Module -o "lv2/filter-$tracks.lv2" --ports "$source_dir/svf_filter/lv2_ports_$tracks.toml" \
    >/dev/null || fail "se_host lv2 Module ($tracks)"
done
"$se_host" lv2 Module -o lv2/filter.lv2 --cv --ports "$source_dir/svf_filter/lv2_ports.toml" \
  >/dev/null || fail "se_host lv2 Module --cv"
"$se_host" lv2 RV_Spoolix -o lv2/player-midi.lv2 --ports "$source_dir/wave_player/lv2_ports_midi.toml" \
  >/dev/null || fail "se_host lv2 RV_Spoolix (midi)"
player_uri=urn:se-modules:lv2:RV_Spoolix2-midi

# The player's file: a 441 Hz tone, named by a preset's state.
sox -n -r $rate -c 2 -b 16 tone.wav synth 2 sine 441 vol 0.5 2>/dev/null || fail "sox"
mkdir lv2/tone.preset.lv2
cat >lv2/tone.preset.lv2/manifest.ttl <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<tone.ttl> a pset:Preset ; lv2:appliesTo <$player_uri> ; rdfs:label "Tone file" ; rdfs:seeAlso <tone.ttl> .
EOF
cat >lv2/tone.preset.lv2/tone.ttl <<EOF
@prefix atom: <http://lv2plug.in/ns/ext/atom#> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ;
    lv2:appliesTo <$player_uri> ;
    rdfs:label "Tone file" ;
    state:state [ <$player_uri#wave_file_in> "$work/tone.wav"^^atom:Path ] .
EOF

# Ardour's configuration lives here, not in the user's: a preset exporting
# with the format Ardour ships as "BWAV 32float Export" (32-bit float WAV at
# the session's rate, no dither, no normalising). The preset names every
# file-name field: Ardour 7.3 often corrupts its heap at the end of an export
# whose preset leaves some out.
export_dir=config/ardour7/export
mkdir -p home "$export_dir"
format_id=20b4ab09-6452-4cb3-bd66-b921cdbd2942
preset_id=9c3d2e1f-6a5b-4c7d-8e9f-0a1b2c3d4e5f
cat >"$export_dir/se-float.preset" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$preset_id" name="se float">
  <ExportFormat id="$format_id"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
EOF

host_env=(env HOME="$work/home" XDG_CONFIG_HOME="$work/config" LV2_PATH="$work/lv2")
# One run of ardour7-lua: the session's making, or a track's export.
# Ardour 7.3's ardour7-lua is not steady: about a third of its exports die
# of heap corruption at their end (in ExportGraphBuilder::reset, as often
# with no plug-in in the session and nothing on LV2_PATH), and now and then
# a run dies elsewhere or hangs. A run that dies of a signal (134, 139) or
# hangs (124) is run again, up to six times; any other failure is final.
ardour() {  # LOG [TRACK]: 0 when the run ends with "done", 2 when it is to be run again
  local log=$1 status
  shift
  timeout 30 "${host_env[@]}" ardour7-lua "$source_dir/tests/lv2/ardour_session.lua" "$work" $rate $block $lead \
    "$preset_id" "Tone file" "$@" >"$log" 2>&1
  status=$?
  grep -q '^done$' "$log" && { cat "$log" >>ardour.log; return 0; }
  case $status in 124 | 134 | 139) echo "ardour: ardour7-lua ${1:-making the session} ended with status $status"; return 2 ;; esac
  cat "$log"
  fail "ardour7-lua ${1:-making the session} exited with status $status"
}
for attempt in 1 2 3 4 5 6; do
  rm -rf session
  ardour session.log && break
  [ $attempt = 6 ] && fail "ardour7-lua did not make the session in six runs"
done
field() { awk -v key="$1" -v name="$2" '$1 == key && $2 == name { $1 = ""; $2 = ""; sub(/^  /, ""); print; exit }' ardour.log; }

[ "$(field rate $rate)" = "block $block" ] || { cat ardour.log; fail "the session does not run at $rate Hz in periods of $block"; }

# Listed, and what Ardour says of the cv bundle.
for uri in urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz-mono urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz-stereo \
  urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz $player_uri; do
  grep -qx "listed $uri" ardour.log || fail "Ardour does not list $uri"
done
cv_uri=urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz-cv
grep -qx "listed $cv_uri" ardour.log && fail "Ardour lists the cv bundle"
echo "ardour: the cv bundle is not listed; Ardour says:"
grep -F "$cv_uri" ardour.log | sed 's/^/  /'

# Strict I/O: the plug-in's inputs and outputs are the track's channels.
[ "$(field plugin mono)" = "1 1 track_outputs 2" ] || fail "mono track: plug-in I/O $(field plugin mono)"
[ "$(field plugin stereo)" = "2 2 track_outputs 2" ] || fail "stereo track: plug-in I/O $(field plugin stereo)"
[ "$(field plugin player)" = "1 2 track_outputs 2 preset Tone file" ] ||
  fail "MIDI track: plug-in I/O $(field plugin player)"
echo "ardour: plug-in inputs/outputs: mono track 1/1, stereo track 2/2, MIDI track 1 MIDI/2; each track 2 outputs"

# The takes: mono "POSITION LENGTH START PATH"; the stereo take's right
# channel is the file beside the left one.
read -r mono_at mono_length mono_start mono_take <<<"$(field take mono)"
read -r stereo_at stereo_length stereo_start stereo_left <<<"$(field take stereo)"
[ "$mono_at $mono_start $stereo_at $stereo_start" = "$lead 0 $lead 0" ] ||
  fail "the takes do not start at sample $lead"
stereo_right=${stereo_left%\%L.wav}%R.wav

# A take as the session plays it: LEAD frames of silence, then the take's
# samples as they are.
lead_in() {  # TAKE OUT
  /usr/bin/python3 - "$1" "$2" $lead <<'PY' || fail "cannot write $2"
import struct, sys
source, out, lead = sys.argv[1], sys.argv[2], int(sys.argv[3])
b = open(source, 'rb').read()
at, fmt, data = 12, None, None
while at + 8 <= len(b):
    kind, size = b[at:at + 4], struct.unpack('<I', b[at + 4:at + 8])[0]
    if kind == b'fmt ':
        fmt = b[at:at + 8 + size + (size & 1)]
    if kind == b'data':
        data = b[at + 8:at + 8 + size]
    at += 8 + size + (size & 1)
if fmt is None or data is None:
    sys.exit(source + ': no fmt or data chunk')
block_align = struct.unpack('<H', fmt[20:22])[0]
data = bytes(lead * block_align) + data
body = b'WAVE' + fmt + b'data' + struct.pack('<I', len(data)) + data
open(out, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
PY
}
lead_in "$mono_take" mono-take.wav
lead_in "$stereo_left" stereo-left.wav
lead_in "$stereo_right" stereo-right.wav

volts() { /usr/bin/python3 -c "import math; print(repr(20 * math.sin(math.pi * min($1, $rate / 6) / $rate)))"; }
filters() {  # NAME MODE_OUTPUT HZ RES LENGTH FILE...
  local name=$1 output=$2 hz=$3 res=$4 length=$5 side channel=0
  shift 5
  printf 'sample_rate = %s\nblock_size = %s\nduration = %s\n' $rate $block \
    "$(/usr/bin/python3 -c "print(repr($length / $rate))")"
  for side in L R; do
    [ $# -eq 0 ] && break
    channel=$((channel + 1))
    printf '[modules.f%s]\nplugin = "Module"\n[modules.f%s.pins]\n' $side $side
    printf '"Cutoff (0-10v coeff)" = %s\n"Res 0-10v" = %s\n"Active" = "ON"\n' "$(volts "$hz")" "$res"
    printf '[[inputs]]\nfile = "%s"\npin = "f%s.Audio_in"\n' "$1" $side
    printf '[[outputs]]\npin = "f%s.%s"\n' $side "$output"
    shift
  done
}
render() {  # NAME (NAME.toml on stdin)
  cat >"$1.toml"
  "$se_host" render "$1.toml" -o "$1.wav" >/dev/null 2>"$1.log" || { cat "$1.log"; fail "se_host render $1"; }
}
# The settings ardour_session.lua gives each filter.
filters mono HPF 2500 3 $((lead + mono_length)) mono-take.wav | render expected-mono
filters stereo BPF 1500 6 $((lead + stereo_length)) stereo-left.wav stereo-right.wav | render expected-stereo

# The notes: "NOTE VELOCITY ON OFF", in samples from the session's start.
mapfile -t notes < <(awk '$1 == "note" { print $2, $3, $4, $5 }' ardour.log)
[ ${#notes[@]} -eq 3 ] || { cat ardour.log; fail "the MIDI region does not hold the three notes"; }
{
  gate="" rewind="" pitch=""
  for n in "${notes[@]}"; do
    read -r note _ on off <<<"$n"
    at() { /usr/bin/python3 -c "print(repr($1 / $rate))"; }
    gate+="[$(at "$on"), 10.0], [$(at "$off"), 0.0], "
    rewind+="[$(at "$on"), 10.0], [$(at "$((on + 1))"), 0.0], "
    pitch+="[$(at "$on"), $(/usr/bin/python3 -c "print(repr(5.0 + ($note - 60) / 12))")], "
  done
  printf 'sample_rate = %s\nblock_size = %s\nduration = 3.0\n' $rate $block
  printf '[modules.player]\nplugin = "RV_Spoolix"\n[modules.player.pins]\n"Wave File in" = "tone.wav"\n'
  printf '"Gate" = [%s]\n"Rewind" = [%s]\n"Pitch" = [%s]\n' "$gate" "$rewind" "$pitch"
  printf '[[outputs]]\npin = "player.Output L"\n[[outputs]]\npin = "player.Output R"\n'
} | render expected-player

# Compares an export with its render: same channels, silence in both
# before frame FROM, and every sample from there equal over the export's
# length (the render may run longer). The silence is compared to -300 dB,
# not bit for bit: the filter's damping offset rings at about 1e-18 for a
# period from a fresh start, as in the render, while Ardour has run the
# plug-in on silence before the export.
# Exit status 3: only the export's first periods differ (see check below).
compare() {  # WHAT EXPORT EXPECTED CHANNELS FROM [NOTES...]
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys
import numpy as np

def read(path):
    b = open(path, 'rb').read()
    at, channels, tag, bits = 12, 0, 0, 0
    while at + 8 <= len(b):
        kind, size = b[at:at + 4], struct.unpack('<I', b[at + 4:at + 8])[0]
        if kind == b'fmt ':
            tag, channels = struct.unpack('<HH', b[at + 8:at + 12])
            bits = struct.unpack('<H', b[at + 22:at + 24])[0]
        if kind == b'data':
            if tag not in (3, 0xFFFE) or bits != 32:
                sys.exit('%s: not 32-bit float (format %d, %d bits)' % (path, tag, bits))
            return np.frombuffer(b[at + 8:at + 8 + size], dtype='<f4').reshape(-1, channels)
        at += 8 + size + (size & 1)
    sys.exit(path + ': no sound data')

what, got_path, want_path = sys.argv[1], sys.argv[2], sys.argv[3]
channels, start = int(sys.argv[4]), int(sys.argv[5])
got, want = read(got_path), read(want_path)
if len(want) < len(got) or got.shape[1] != 2 or len(got) <= start:
    sys.exit('%s: %s frames x %d against %d of render' % (what, len(got), got.shape[1], len(want)))
want = want[:len(got)]
loudest = max(np.abs(got[:start, :channels]).max(initial=0), np.abs(want[:start]).max(initial=0))
if loudest > 1e-15:
    sys.exit('%s: %r before frame %d, where both should be silent' % (what, loudest, start))
for c in range(channels):
    differ = start + np.nonzero(got[start:, c].view('<u4') != want[start:, c].view('<u4'))[0]
    if len(differ) and differ[-1] < start + 16 * 256:
        print('ardour: %s: channel %d: frames %d to %d differ, the rest is bit-identical'
              % (what, c + 1, start, differ[-1]))
        sys.exit(3)
    if len(differ):
        sys.exit('%s: channel %d: %d of %d samples differ, the first at frame %d (%r against %r)'
                 % (what, c + 1, len(differ), len(got) - start, differ[0], got[differ[0], c],
                    want[differ[0], c]))
# A bypassed panner leaves the second output silent or gives it the first's samples.
if channels == 1 and np.any(got[:, 1] != 0) and np.any(got[:, 1] != got[:, 0]):
    sys.exit('%s: the second output is neither silent nor the first' % what)
print('ardour: %s: %d frames bit-identical to se_host render' % (what, len(got) - start))

# The player: sound during each note, at its pitch (zero crossings of the
# 441 Hz tone, within 2 %), and exact silence after its note-off.
for note in sys.argv[6:]:
    pitch, _, on, off = (int(v) for v in note.split())
    left = got[on:off, 0].astype(np.float64)
    crossings = np.count_nonzero(np.signbit(left[1:]) != np.signbit(left[:-1]))
    hz = crossings / 2 / ((off - on) / 44100)
    want_hz = 441 * 2 ** ((pitch - 60) / 12)
    if abs(hz / want_hz - 1) > 0.02:
        sys.exit('%s: note %d plays %.1f Hz, not %.1f Hz' % (what, pitch, hz, want_hz))
    after = got[off:off + 4096]
    if np.any(after != 0):
        sys.exit('%s: sound after the note-off of note %d at frame %d' % (what, pitch, off))
    print('ardour: %s: note %d plays %.1f Hz (%.1f expected), silent after its note-off'
          % (what, pitch, hz, want_hz))
PY
}
# An export run that ardour() says to run again, or whose first periods
# alone differ (13 of 256 frames, seen under load: the rest bit-identical),
# is run again, up to six times; one must match whole.
check() {  # TRACK WHAT CHANNELS FROM [NOTES...]
  local track=$1 what=$2 attempt status
  shift 2
  for attempt in 1 2 3 4 5 6; do
    rm -rf "export-$track"
    ardour "export-$track.log" "$track"
    status=$?
    if [ $status = 0 ]; then
      compare "$what" "export-$track"/*.wav "expected-$track.wav" "$@"
      status=$?
      [ $status = 0 ] && return 0
      [ $status = 3 ] || fail "$what"
    fi
  done
  fail "$what: no whole export in six runs"
}
check mono "mono filter on a mono track" 1 $lead
check stereo "stereo filter on a stereo track" 2 $lead
check player "MIDI player on a MIDI track" 2 0 "${notes[@]}"
