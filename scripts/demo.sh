#!/usr/bin/env bash
# Sets the machine up, builds the release preset, synthesizes the demo's
# source, renders the demo patch to out/demo.wav and the filter's response plot
# to out/response.png (docs/response.png, which the README shows, is a copy).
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

echo
echo "demo:     $PWD/out/demo.wav (12.5 s, stereo, 16-bit, 44.1 kHz)"
echo "response: $PWD/out/response.png and out/response.csv"
