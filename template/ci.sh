#!/usr/bin/env bash
# ci.sh KIT: what to run before every release (and in CI). Builds MyModule
# for Linux and for 32-bit Windows against the kit in KIT, checks that the
# DLL stands alone, and validates both at strictness 10 over 20 seeds (the
# default strictness misses faults that only some seeds show). The .dll runs
# under Wine unless this is Windows. SEEDS and STRICTNESS override the two
# numbers, for a quicker run while you work.
set -euo pipefail
kit=$(cd "${1:?usage: ci.sh KIT}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
seeds=${SEEDS:-20} strictness=${STRICTNESS:-10}
cd "$here"

echo "== Linux"
cmake -S . -B build -DCMAKE_PREFIX_PATH="$kit" >build.log 2>&1 || { cat build.log; exit 1; }
cmake --build build >>build.log 2>&1 || { cat build.log; exit 1; }
"$kit/bin/se_host" validate build/MyModule.so --strictness "$strictness" --repeat "$seeds"

echo "== 32-bit Windows"
cmake -S . -B build-win -DCMAKE_PREFIX_PATH="$kit" \
  --toolchain "$kit/lib/cmake/se_sdk2/toolchain-mingw-i686.cmake" >build-win.log 2>&1 ||
  { cat build-win.log; exit 1; }
cmake --build build-win >>build-win.log 2>&1 || { cat build-win.log; exit 1; }
(cd build-win && ctest --output-on-failure)
WINEDEBUG=-all wine "$kit/bin/se_validate.exe" "$here/build-win/MyModule.dll" \
  --strictness "$strictness" --repeat "$seeds"
