#!/usr/bin/env bash
# Builds what ships and writes dist/:
#   se_modules-VERSION-windows-x86.zip      RV_Spoolix.dll and Module.dll (mingw-release),
#                                            user-guide.html, LICENSE.txt
#   se_modules-VERSION-debian12-x86_64.tar.gz  bin/se_host, bin/RV_Spoolix.so, bin/Module.so,
#                                            bin/se_lv2_bridge.so (release preset), their LV2
#                                            bundles in lib/lv2/, README.txt, LICENSE
#   SHA256SUMS                               one line per archive, as sha256sum -c reads it
# VERSION is the project's (project(VERSION) in CMakeLists.txt). Archive
# entries carry the last commit's time, so the same commit gives the same
# archives. Needs the machine set up by scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-8}
dist=$root/dist
stage=$root/build/release-stage

for tool in cmake ninja i686-w64-mingw32-g++-posix cmark-gfm zip sha256sum gnuplot; do
  command -v "$tool" >/dev/null || { echo "release.sh: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done

build() {  # build PRESET TARGET...
  local preset=$1; shift
  echo "== build $preset: $*"
  cmake --preset "$preset" >"build/$preset-release-configure.log" 2>&1 ||
    { cat "build/$preset-release-configure.log"; exit 1; }
  cmake --build --preset "$preset" -j "$jobs" --target "$@" >"build/$preset-release-build.log" 2>&1 ||
    { grep -E 'error|Error' "build/$preset-release-build.log" | head -40; exit 1; }
}
mkdir -p build
build mingw-release Module RV_Spoolix
build release se_host Module RV_Spoolix se_lv2_bridge

version=$(sed -n 's/^#define SE_PROJECT_VERSION "\(.*\)"$/\1/p' build/release/generated/se_project_version.h)
[ -n "$version" ] || { echo "release.sh: no SE_PROJECT_VERSION in the generated header" >&2; exit 1; }
epoch=$(git log -1 --format=%ct 2>/dev/null || date +%s)
windows=se_modules-$version-windows-x86
debian=se_modules-$version-debian12-x86_64
se_host=$root/build/release/bin/se_host

rm -rf "$stage" "$dist"
mkdir -p "$stage/$windows" "$stage/$debian/bin" "$dist"

echo "== $windows.zip"
cp build/mingw-release/bin/RV_Spoolix.dll build/mingw-release/bin/Module.dll "$stage/$windows/"
cp LICENSE "$stage/$windows/LICENSE.txt"
# The guide's plot is measured from the plug-in being shipped and goes into
# the page itself, so the page is one file.
"$se_host" response -o "$stage/response.png" >"$stage/response.log"
/usr/bin/python3 - "$root/docs/user-guide.md" "$stage/response.png" "$stage/$windows/user-guide.html" <<'PY'
import base64, subprocess, sys
markdown, png, out = sys.argv[1:]
body = subprocess.run(["cmark-gfm", "--extension", "table", markdown], check=True,
                      capture_output=True, text=True).stdout
image = "data:image/png;base64," + base64.b64encode(open(png, "rb").read()).decode()
if 'src="response.png"' not in body:
    sys.exit("release.sh: the guide no longer shows response.png")
body = body.replace('src="response.png"', 'src="%s"' % image)
style = ("body{font-family:sans-serif;max-width:52em;margin:2em auto;padding:0 1em;line-height:1.45}"
         "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:.3em .6em;vertical-align:top}"
         "img{max-width:100%}code{background:#f2f2f2}")
open(out, "w").write('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
                     '<title>RV_Spoolix and Module: a user guide</title>\n<style>%s</style>\n'
                     '</head>\n<body>\n%s</body>\n</html>\n' % (style, body))
PY

echo "== $debian.tar.gz"
cp "$se_host" build/release/bin/RV_Spoolix.so build/release/bin/Module.so "$stage/$debian/bin/"
cp LICENSE "$stage/$debian/LICENSE"
cat >"$stage/$debian/README.txt" <<TXT
se_modules $version for Debian 12 (x86-64): the stand-alone host and the two plug-ins.

  bin/se_host          inspect, render and validate module plug-ins (se_host --help)
  bin/RV_Spoolix.so    the wave file player
  bin/Module.so        the state-variable filter
  bin/se_lv2_bridge.so the bridge se_host lv2 puts into every bundle it writes
  lib/lv2/*.lv2        LV2 bundles of both plug-ins (LV2_PATH=.../lib/lv2)

se_host finds a bare plug-in name (Module, RV_Spoolix) next to itself.
It needs: apt-get install libsndfile1 libtomlplusplus3 gnuplot-nox
Released under the MIT licence (LICENSE).
TXT

echo "== LV2 bundles"
mkdir -p "$stage/$debian/lib/lv2"
for plugin in Module:svf_filter RV_Spoolix:wave_player; do
  name=${plugin%%:*} folder=${plugin#*:}
  "$se_host" lv2 "build/release/bin/$name.so" -o "$stage/$debian/lib/lv2/$name.lv2" \
    --ports "$folder/lv2_ports.toml"
done
# se_host lv2 copies the bridge from beside itself into every bundle it writes.
cp build/release/bin/se_lv2_bridge.so "$stage/$debian/bin/"

find "$stage/$windows" "$stage/$debian" -exec touch -h -d "@$epoch" {} +
(cd "$stage" && find "$windows" -type f | LC_ALL=C sort | zip -q -X -D "$dist/$windows.zip" -@)
tar -C "$stage" --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
  -cf - "$debian" | gzip -n -9 >"$dist/$debian.tar.gz"
(cd "$dist" && sha256sum "$windows.zip" "$debian.tar.gz" >SHA256SUMS)

echo "== dist/"
(cd "$dist" && ls -l && cat SHA256SUMS)
