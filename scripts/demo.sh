#!/usr/bin/env bash
# Sets the machine up, builds the release preset, synthesizes the demo's
# source, renders the demo patch to out/demo.wav and the filter's response plot
# to out/response.png (docs/response.png, which the README shows, is a copy),
# and writes both modules as LV2 bundles to out/lv2/: the filter for mono and
# stereo tracks, with all six outputs and with every input a CV port; the
# player, and the player played from MIDI.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release -j 8

# Debian's interpreter: python3-numpy is installed for it.
/usr/bin/python3 demo/make_source.py demo/demo_source.wav
mkdir -p out
build/release/bin/se_host render demo/demo.toml -o out/demo.wav --format pcm16
build/release/bin/se_host response -o out/response.png
rm -rf out/lv2
build/release/bin/se_host lv2 Module -o out/lv2/filter.lv2 --cv --ports svf_filter/lv2_ports.toml
build/release/bin/se_host lv2 RV_Spoolix -o out/lv2/player.lv2 --ports wave_player/lv2_ports.toml
for tracks in mono stereo; do
  build/release/bin/se_host lv2 Module -o "out/lv2/filter-$tracks.lv2" --ports "svf_filter/lv2_ports_$tracks.toml"
done
build/release/bin/se_host lv2 RV_Spoolix -o out/lv2/player-midi.lv2 --ports wave_player/lv2_ports_midi.toml

echo
echo "demo:     $PWD/out/demo.wav (12.5 s, stereo, 16-bit, 44.1 kHz)"
echo "response: $PWD/out/response.png and out/response.csv"
echo "LV2:      $PWD/out/lv2/{filter-mono,filter-stereo,filter,filter-cv,player,player-midi}.lv2"
echo "          (cp -r out/lv2/*.lv2 ~/.lv2/ to install)"
