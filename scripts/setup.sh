#!/usr/bin/env bash
# Installs everything the build, the tests, the fuzz run and the demo need on a
# Debian 12 machine. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libcli11-dev libtomlplusplus-dev nlohmann-json3-dev
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
  clang-22 libclang-rt-22-dev llvm-14
  g++-mingw-w64-i686
  wine wine32:i386
  sox ffmpeg python3 python3-numpy gnuplot-nox
  lv2-dev liblilv-dev lilv-utils sordi jalv jackd2 ardour
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad ecasound
  cmark-gfm zip unzip lintian libxml2-utils hyperfine
)

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_if_needed dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_if_needed apt-get update -qq
  DEBIAN_FRONTEND=noninteractive sudo_if_needed apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
elif [ "${need_update:-0}" = 1 ]; then
  sudo_if_needed apt-get update -qq
fi

# The first wine start creates its prefix (several seconds); do it once here so
# the tests do not pay for it inside a timeout.
if [ ! -d "${WINEPREFIX:-$HOME/.wine}" ]; then
  # No Mono or Gecko: console programs need neither, and their installers would wait for a display.
  WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot -i >/dev/null 2>&1 || true
fi
echo "setup: done"
