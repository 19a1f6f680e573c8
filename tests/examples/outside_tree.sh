#!/usr/bin/env bash
# outside_tree.sh SOURCE_DIR WORK_DIR SE_HOST
# What a module author does: install the se_sdk2 package (built from this
# source tree for Linux and for 32-bit Windows, both into one prefix), then
# build the example amplifier on its own against it, for both platforms. The
# .so must pass the validator; the DLL must stand alone.
set -euo pipefail
src=$1 work=$2 se_host=$3
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
toolchain=(--toolchain "$src/cmake/toolchain-mingw-i686.cmake")

step() { echo "== $*"; }
quiet() { "$@" >"$work/last.log" 2>&1 || { cat "$work/last.log"; exit 1; }; }

for platform in linux windows; do
  step "se_sdk2 package for $platform"
  args=()
  [ "$platform" = windows ] && args=("${toolchain[@]}")
  quiet cmake -S "$src" -B "$work/sdk-$platform" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSE_SDK_ONLY=ON "${args[@]}"
  quiet cmake --build "$work/sdk-$platform" -j 4
  quiet cmake --install "$work/sdk-$platform" --component se_sdk2 --prefix "$prefix"
done
test -f "$prefix/include/se_sdk2/se_sdk2.h"
test -f "$prefix/lib/cmake/se_sdk2/toolchain-mingw-i686.cmake"

# A copy away from the tree, so the build can reach nothing of it.
cp -r "$src/examples/vca" "$work/vca"

step "ExampleVCA.so against the package"
quiet cmake -S "$work/vca" -B "$work/vca-linux" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
quiet cmake --build "$work/vca-linux"
"$se_host" validate "$work/vca-linux/ExampleVCA.so"

step "ExampleVCA.dll against the package"
quiet cmake -S "$work/vca" -B "$work/vca-windows" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  --toolchain "$prefix/lib/cmake/se_sdk2/toolchain-mingw-i686.cmake"
quiet cmake --build "$work/vca-windows"
(cd "$work/vca-windows" && ctest --output-on-failure)
echo "outside-tree build: passed"
