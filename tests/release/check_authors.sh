#!/usr/bin/env bash
# check_authors.sh ZIP WORK_DIR: a module author with the authors' archive
# alone. From a folder outside the source tree, the two examples build for
# Linux and for 32-bit Windows against the archive's se_sdk2 package
# (optimised when no build type is given, the checked framework in a Debug
# build), pass the archive's validator natively and under Wine, and render
# their patch with the archive's se_host. The guide's links all lead to files
# in the archive.
set -euo pipefail
zip_file=$1 work=$2
fail() { echo "check_authors: $*" >&2; exit 1; }
quiet() { "$@" >"$work/last.log" 2>&1 || { cat "$work/last.log"; fail "$* failed"; }; }

mkdir -p "$work"
unzip -q "$zip_file" -d "$work/unpacked"
kit=$(cd "$work/unpacked/$(basename "$zip_file" .zip)" && pwd)
for file in framework.html README.txt LICENSE include/se_sdk2/se_sdk2.h src/se_sdk2/SEModule_base.cpp \
  lib/cmake/se_sdk2/se_sdk2Config.cmake lib/cmake/se_sdk2/toolchain-mingw-i686.cmake \
  lib/se_sdk2/Linux-x86_64/libse_sdk2_gen2.a lib/se_sdk2/Linux-x86_64/libse_sdk2_gen2_checked.a \
  lib/se_sdk2/Windows-i686/libse_sdk2_gen2.a lib/se_sdk2/Windows-i686/libse_sdk2_gen2_checked.a \
  bin/se_host bin/se_lv2_bridge.so bin/se_validate.exe examples/vca/vca.cpp examples/lfo/lfo.toml; do
  [ -f "$kit/$file" ] || fail "the archive has no $file"
done

# Every relative link of the HTML pages names a file or folder in the archive.
for page in "$kit"/*.html; do
  for link in $(grep -o 'href="[^"#]*' "$page" | sed 's/^href="//' | grep -v '^[a-z]*:' || true); do
    [ -e "$kit/$link" ] || fail "$(basename "$page") links to $link, which the archive lacks"
  done
done
grep -q 'find_package(se_sdk2' "$kit/framework.html" || fail "framework.html does not show find_package"

author=$work/author
mkdir -p "$author"
cp -r "$kit/examples/vca" "$kit/examples/lfo" "$author/"
toolchain=$kit/lib/cmake/se_sdk2/toolchain-mingw-i686.cmake
for example in vca lfo; do
  name=Example${example^^}
  echo "== $name: Linux, no build type given"
  quiet cmake -S "$author/$example" -B "$author/$example-linux" -G Ninja \
    -DCMAKE_PREFIX_PATH="$kit" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  quiet cmake --build "$author/$example-linux"
  grep -q -- '-O3' "$author/$example-linux/compile_commands.json" || fail "$name was not built optimised"
  grep -q 'libse_sdk2_gen2.a' "$author/$example-linux/build.ninja" || fail "$name does not link the optimised framework"
  (cd "$work" && "$kit/bin/se_host" validate "$author/$example-linux/$name.so") >"$work/last.log" 2>&1 ||
    { cat "$work/last.log"; fail "$name.so does not pass the archive's validator"; }
  tail -1 "$work/last.log"

  echo "== $name: 32-bit Windows, under Wine"
  quiet cmake -S "$author/$example" -B "$author/$example-windows" -G Ninja \
    -DCMAKE_PREFIX_PATH="$kit" --toolchain "$toolchain"
  quiet cmake --build "$author/$example-windows"
  (cd "$author/$example-windows" && quiet ctest --output-on-failure)
  # A path that starts with / would read as a Windows-style option: give it relative.
  (cd "$author/$example-windows" && WINEDEBUG=-all wine "$kit/bin/se_validate.exe" "./$name.dll") \
    >"$work/last.log" 2>&1 || { cat "$work/last.log"; fail "$name.dll does not pass se_validate.exe"; }
  tail -1 "$work/last.log"
done

echo "== ExampleVCA: Debug, against the checked framework"
quiet cmake -S "$author/vca" -B "$author/vca-checked" -G Ninja -DCMAKE_PREFIX_PATH="$kit" -DCMAKE_BUILD_TYPE=Debug
quiet cmake --build "$author/vca-checked"
grep -q 'libse_sdk2_gen2_checked.a' "$author/vca-checked/build.ninja" || fail "the Debug build does not link the checked framework"
# The validator sends every opcode; the checked framework reports the two
# that belong to the GUI side, naming its source by the archive's path.
"$kit/bin/se_host" validate "$author/vca-checked/ExampleVCA.so" --check entry.dispatcher >"$work/last.log" 2>&1 || true
grep -q 'Assertion failed: false, file src/se_sdk2/SEModule_base.cpp' "$work/last.log" ||
  { cat "$work/last.log"; fail "the checked framework reports nothing"; }
"$kit/bin/se_host" validate "$author/vca-linux/ExampleVCA.so" --check entry.dispatcher >"$work/last.log" 2>&1
grep -q 'Assertion failed' "$work/last.log" && fail "the optimised framework reports checks"

echo "== the examples' patch, rendered by the archive's se_host"
# The author's plug-ins are found through a search path entry.
(cd "$author" && SE_PLUGIN_DIR="$author/vca-linux:$author/lfo-linux" "$kit/bin/se_host" render vca/vca.toml -o vca.wav) \
  >"$work/render.txt" || fail "the archive's se_host does not render vca.toml"
grep -Eq '^vca.wav: 2.00 s, 2 channels, .*peak 0.5' "$work/render.txt" ||
  fail "vca.toml rendered as: $(head -1 "$work/render.txt")"
echo "authors' archive: passed"
