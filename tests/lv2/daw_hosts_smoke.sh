#!/usr/bin/env bash
# The mono and stereo filter bundles in the hosts musicians run them in:
# GStreamer (gst-launch-1.0, buffers of 256 frames), ecasound (buffers of
# 256), ffmpeg (frames of 256, stereo kept) and lv2apply (mono, one frame a
# call). Each output must equal se_host render of the same filters (one a
# channel, only the Mode's output recorded, the cutoff's hertz as volts) at
# the host's block length, bit for bit. The source stays below full scale:
# ecasound clips what it writes to -1..1.
#
# usage: daw_hosts_smoke.sh SE_HOST SOURCE_DIR [PRELOAD]
set -uo pipefail
se_host=$1
source_dir=$2
preload=${3:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/se_daw_hosts.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "daw hosts: FAILED: $*"; exit 1; }
cd "$work" || exit 1

mkdir lv2
for tracks in mono stereo; do
  "$se_host" lv2 Module -o "lv2/filter-$tracks.lv2" --ports "$source_dir/svf_filter/lv2_ports_$tracks.toml" \
    >/dev/null || fail "se_host lv2 Module ($tracks)"
done
mono=urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz-mono
stereo=urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz-stereo
# The sanitized bridge needs its runtime loaded first; GStreamer keeps its
# plug-in registry here, not in the user's cache.
host_env=(env LV2_PATH="$work/lv2" GST_REGISTRY="$work/gst-registry.bin" ASAN_OPTIONS=detect_leaks=0)
[ -n "$preload" ] && host_env+=(LD_PRELOAD="$preload")

# High-pass, 2500 Hz, resonance 3 V: the hertz become 20 sin(pi 2500/44100) V.
hz=2500
res=3
volts=$(/usr/bin/python3 -c "import math; print(repr(20 * math.sin(math.pi * min($hz, 44100 / 6) / 44100)))")

# source-N.wav: the player's noise on N channels (float); expected-N-B.wav:
# the same through one filter a channel at block length B.
sox -n -r 44100 -c 2 -b 16 noise.wav synth 0.4 whitenoise vol 0.3 2>/dev/null || fail "sox"
patch() {  # CHANNELS BLOCK FILTERED
  printf 'sample_rate = 44100\nblock_size = %s\nduration = 0.3\n' "$2"
  printf '[modules.player]\nplugin = "RV_Spoolix"\n[modules.player.pins]\n"Wave File in" = "noise.wav"\n"Gate" = 10.0\n'
  local side
  for side in L R; do
    [ "$1" = 1 ] && [ $side = R ] && break
    if [ "$3" = yes ]; then
      printf '[modules.f%s]\nplugin = "Module"\n[modules.f%s.pins]\n' $side $side
      printf '"Cutoff (0-10v coeff)" = %s\n"Res 0-10v" = %s\n"Active" = "ON"\n' "$volts" "$res"
      printf '[[connections]]\nfrom = "player.Output %s"\nto = "f%s.Audio_in"\n' $side $side
      printf '[[outputs]]\npin = "f%s.HPF"\n' $side
    else
      printf '[[outputs]]\npin = "player.Output %s"\n' $side
    fi
  done
}
render() {  # NAME CHANNELS BLOCK FILTERED
  patch "$2" "$3" "$4" >"$1.toml"
  "$se_host" render "$1.toml" -o "$1.wav" >/dev/null 2>"$1.log" || { cat "$1.log"; fail "se_host render $1"; }
}
render source-1 1 256 no
render source-2 2 256 no
render expected-1-256 1 256 yes
render expected-2-256 2 256 yes
render expected-1-1 1 1 yes

# The sample data of two WAV files, whatever their headers, must be equal.
same() {  # GOT EXPECTED HOST
  /usr/bin/python3 - "$1" "$2" <<'PY' || fail "$3"
import struct, sys
def data(path):
    b = open(path, 'rb').read()
    at = 12
    while at + 8 <= len(b):
        tag, size = b[at:at + 4], struct.unpack('<I', b[at + 4:at + 8])[0]
        if tag == b'data':
            return b[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    sys.exit(path + ': no sound data')
got, want = data(sys.argv[1]), data(sys.argv[2])
if got != want:
    first = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), None)
    sys.exit('%s: %d bytes against %d, first difference at byte %s'
             % (sys.argv[1], len(got), len(want), first))
PY
  echo "daw hosts: $3: bit-identical to se_host render"
}

gst() {  # BUNDLE_URI SOURCE OUT
  local element=${1//[:_]/-}
  timeout 60 "${host_env[@]}" gst-launch-1.0 -q filesrc location="$2" ! wavparse ! \
    audiobuffersplit output-buffer-duration=256/44100 ! "$element" mode=1 cutoff=$hz resonance=$res ! \
    wavenc ! filesink location="$3" || fail "gst-launch-1.0 with $1"
}
gst "$stereo" source-2.wav gst-2.wav
same gst-2.wav expected-2-256.wav "GStreamer, stereo filter"
gst "$mono" source-1.wav gst-1.wav
same gst-1.wav expected-1-256.wav "GStreamer, mono filter"

# ecasound's parameters are the control inputs in port order: cutoff,
# resonance, active, mode.
timeout 60 "${host_env[@]}" ecasound -q -b:256 -f:f32_le,2,44100 -i source-2.wav -o eca-2.wav \
  -elv2:$stereo,$hz,$res,1,1 >eca.log 2>&1 || { cat eca.log; fail "ecasound"; }
same eca-2.wav expected-2-256.wav "ecasound, stereo filter"

timeout 60 "${host_env[@]}" ffmpeg -nostdin -hide_banner -loglevel error -y -i source-2.wav \
  -af "asetnsamples=n=256:p=0,lv2=p=${stereo//:/\\\\:}:c=mode=1|cutoff=$hz|resonance=$res" \
  -c:a pcm_f32le ff-2.wav || fail "ffmpeg"
same ff-2.wav expected-2-256.wav "ffmpeg, stereo filter"

timeout 60 "${host_env[@]}" lv2apply -i source-1.wav -o apply-1.wav -c mode 1 -c cutoff $hz \
  -c resonance $res $mono >apply.log 2>&1 || { cat apply.log; fail "lv2apply"; }
same apply-1.wav expected-1-1.wav "lv2apply, mono filter"
