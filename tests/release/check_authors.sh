#!/usr/bin/env bash
# check_authors.sh ZIP WORK_DIR: a module author with the authors' archive
# alone. From a folder outside the source tree, the three examples build for
# Linux and for 32-bit Windows against the archive's se_sdk2 package
# (optimised when no build type is given, the checked framework in a Debug
# build), pass the archive's validator natively and under Wine (the step
# table with its own tables, --file), and the amplifier's patch renders with
# the archive's se_host. The template's ci.sh builds, checks and validates
# it. A module that forgets the base Open fails, and the checked framework's
# assertion names its source in the archive. The guide's links all lead to
# files in the archive.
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
  bin/se_host bin/se_lv2_bridge.so bin/se_validate.exe examples/vca/vca.cpp examples/lfo/lfo.toml \
  examples/steps/steps.cpp examples/steps/steps.txt examples/steps/steps_ports.toml \
  template/CMakeLists.txt template/my_module.cpp template/my_module.toml template/ci.sh; do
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
cp -r "$kit/examples/vca" "$kit/examples/lfo" "$kit/examples/steps" "$author/"
toolchain=$kit/lib/cmake/se_sdk2/toolchain-mingw-i686.cmake
for example in vca lfo steps; do
  name=Example${example^^}
  [ $example = steps ] && name=ExampleSteps
  files=()
  [ $example = steps ] && files=(--file "Table File=$author/steps/steps.txt" --file "Table File=$author/steps/minor.txt")
  echo "== $name: Linux, no build type given"
  quiet cmake -S "$author/$example" -B "$author/$example-linux" -G Ninja \
    -DCMAKE_PREFIX_PATH="$kit" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  quiet cmake --build "$author/$example-linux"
  grep -q -- '-O3' "$author/$example-linux/compile_commands.json" || fail "$name was not built optimised"
  grep -q 'libse_sdk2_gen2.a' "$author/$example-linux/build.ninja" || fail "$name does not link the optimised framework"
  (cd "$work" && "$kit/bin/se_host" validate "$author/$example-linux/$name.so" "${files[@]}") >"$work/last.log" 2>&1 ||
    { cat "$work/last.log"; fail "$name.so does not pass the archive's validator"; }
  tail -1 "$work/last.log"

  echo "== $name: 32-bit Windows, under Wine"
  quiet cmake -S "$author/$example" -B "$author/$example-windows" -G Ninja \
    -DCMAKE_PREFIX_PATH="$kit" --toolchain "$toolchain"
  quiet cmake --build "$author/$example-windows"
  (cd "$author/$example-windows" && quiet ctest --output-on-failure)
  (cd "$work" && WINEDEBUG=-all wine "$kit/bin/se_validate.exe" "$author/$example-windows/$name.dll" "${files[@]}") \
    >"$work/last.log" 2>&1 || { cat "$work/last.log"; fail "$name.dll does not pass se_validate.exe"; }
  tail -1 "$work/last.log"
done

echo "== ExampleSteps as an LV2 bundle, its table a file parameter"
(cd "$author/steps" && "$kit/bin/se_host" lv2 "$author/steps-linux/ExampleSteps.so" -o "$author/steps.lv2" \
  --ports steps_ports.toml) >"$work/last.log" 2>&1 || { cat "$work/last.log"; fail "se_host lv2 refuses ExampleSteps"; }
grep -q '1 file property' "$work/last.log" || { cat "$work/last.log"; fail "the steps bundle has no file property"; }
grep -q 'patch:writable se:table_file' "$author/steps.lv2/example_steps.ttl" || fail "the table file is not a writable parameter"

echo "== ExampleVCA: Debug, against the checked framework"
quiet cmake -S "$author/vca" -B "$author/vca-checked" -G Ninja -DCMAKE_PREFIX_PATH="$kit" -DCMAKE_BUILD_TYPE=Debug
quiet cmake --build "$author/vca-checked"
grep -q 'libse_sdk2_gen2_checked.a' "$author/vca-checked/build.ninja" || fail "the Debug build does not link the checked framework"
# The validator's own probes make the checked framework print nothing.
"$kit/bin/se_host" validate "$author/vca-checked/ExampleVCA.so" --strictness 1 >"$work/last.log" 2>&1 ||
  { cat "$work/last.log"; fail "the checked ExampleVCA.so does not pass"; }
grep -q 'Assertion failed' "$work/last.log" && { cat "$work/last.log"; fail "the validator's probes print assertions"; }

echo "== a module that forgets SEModule_base::Open(), checked framework"
cp -r "$author/vca" "$author/deaf"
sed -i 's/^        SEModule_base::Open();$//' "$author/deaf/vca.cpp"
grep -q 'SEModule_base::Open()' "$author/deaf/vca.cpp" && fail "the base Open is still called"
quiet cmake -S "$author/deaf" -B "$author/deaf-checked" -G Ninja -DCMAKE_PREFIX_PATH="$kit" -DCMAKE_BUILD_TYPE=Debug
quiet cmake --build "$author/deaf-checked"
"$kit/bin/se_host" validate "$author/deaf-checked/ExampleVCA.so" --strictness 1 >"$work/last.log" 2>&1 &&
  { cat "$work/last.log"; fail "a module that forgets the base Open passes"; }
grep -q '^FAIL  life.open' "$work/last.log" || { cat "$work/last.log"; fail "life.open does not fail"; }
grep -q 'Assertion failed: m_pins != 0" (file src/se_sdk2/SEModule_base.cpp' "$work/last.log" ||
  { cat "$work/last.log"; fail "the checked framework's assertion is not named with its source in the archive"; }

echo "== se_host validate of a DLL names the archive's se_validate.exe"
"$kit/bin/se_host" validate "$author/vca-windows/ExampleVCA.dll" >"$work/last.log" 2>&1 && fail "a DLL was validated natively"
grep -q "wine $kit/bin/se_validate.exe" "$work/last.log" || { cat "$work/last.log"; fail "the archive's se_validate.exe is not named"; }

echo "== the template, through its ci.sh (3 seeds here; 20 by default)"
cp -r "$kit/template" "$author/my_module"
(cd "$author" && SEEDS=3 bash my_module/ci.sh "$kit") >"$work/ci.log" 2>&1 ||
  { cat "$work/ci.log"; fail "the template's ci.sh failed"; }
[ "$(grep -c 'passed, 0 failed, .*(seeds 1 to 3, strictness 10)' "$work/ci.log")" = 2 ] ||
  { cat "$work/ci.log"; fail "the template was not validated for both targets"; }
grep -q 'MyModule_self_contained .*Passed' "$work/ci.log" || { cat "$work/ci.log"; fail "the DLL check did not run"; }
(cd "$author/my_module" && SE_PLUGIN_DIR="$author/my_module/build" "$kit/bin/se_host" render my_module.toml -o my.wav) \
  >"$work/render.txt" || fail "the archive's se_host does not render my_module.toml"

echo "== the examples' patch, rendered by the archive's se_host"
# The author's plug-ins are found through a search path entry.
(cd "$author" && SE_PLUGIN_DIR="$author/vca-linux:$author/lfo-linux" "$kit/bin/se_host" render vca/vca.toml -o vca.wav) \
  >"$work/render.txt" || fail "the archive's se_host does not render vca.toml"
grep -Eq '^vca.wav: 2.00 s, 2 channels, .*peak 0.5' "$work/render.txt" ||
  fail "vca.toml rendered as: $(head -1 "$work/render.txt")"
echo "authors' archive: passed"
