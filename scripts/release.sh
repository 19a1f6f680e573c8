#!/usr/bin/env bash
# Builds what ships and writes dist/:
#   se_modules-VERSION-windows-x86.zip      RV_Spoolix.dll and Module.dll (mingw-release),
#                                            user-guide.html, LICENSE.txt
#   se_modules-VERSION-debian12-x86_64.tar.gz  bin/se_host, bin/RV_Spoolix.so, bin/Module.so,
#                                            bin/se_lv2_bridge.so (release preset), the six
#                                            LV2 bundles in lib/lv2/, README.txt, LICENSE
#   se-modules_VERSION_amd64.deb             the same for Debian: se_host in /usr/bin, the
#                                            modules and the bridge in /usr/lib/se-modules, the
#                                            bundles in /usr/lib/lv2, the man page, the docs
#   se_sdk2-VERSION-authors.zip              for module authors: the se_sdk2 package for Linux
#                                            and 32-bit Windows (headers, optimised and checked
#                                            libraries, CMake files, the MinGW toolchain file),
#                                            the framework's sources, bin/se_host and its LV2
#                                            bridge, bin/se_validate.exe, the guide as HTML and
#                                            the three example modules and the template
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

for tool in cmake ninja i686-w64-mingw32-g++-posix cmark-gfm zip sha256sum gnuplot dpkg-deb \
  dpkg-shlibdeps dpkg-parsechangelog strip; do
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
build mingw-release Module RV_Spoolix se_validate
build release se_host Module RV_Spoolix se_lv2_bridge

version=$(sed -n 's/^#define SE_PROJECT_VERSION "\(.*\)"$/\1/p' build/release/generated/se_project_version.h)
[ -n "$version" ] || { echo "release.sh: no SE_PROJECT_VERSION in the generated header" >&2; exit 1; }
epoch=$(git log -1 --format=%ct 2>/dev/null || date +%s)
authors=se_sdk2-$version-authors
windows=se_modules-$version-windows-x86
debian=se_modules-$version-debian12-x86_64
deb_file=se-modules_${version}_amd64.deb
se_host=$root/build/release/bin/se_host

rm -rf "$stage" "$dist"
mkdir -p "$stage/$windows" "$stage/$debian/bin" "$stage/$authors/bin" "$dist"

echo "== $windows.zip"
cp build/mingw-release/bin/RV_Spoolix.dll build/mingw-release/bin/Module.dll "$stage/$windows/"
cp LICENSE "$stage/$windows/LICENSE.txt"
# The guide's picture is measured from the plug-in being shipped (44.1 kHz,
# cutoff 1.4236 V = 1 kHz, Res 0 and 8 V) and goes into the page itself, so
# the page is one file.
"$se_host" response -o "$stage/response.png" --csv "$stage/response.csv" \
  --setting 1.4236,0 --setting 1.4236,8 --points 300 >"$stage/response.log"
gnuplot -e "csv='$stage/response.csv'; png='$stage/user-guide-response.png'" scripts/user_guide_response.gp
/usr/bin/python3 scripts/markdown_page.py docs/user-guide.md "$stage/user-guide.html" \
  --title "RV_Spoolix2 and NB_RAdu_Vozuza_Raraz: a user guide" --version "$version" \
  --image "user-guide-response.png=$stage/user-guide-response.png"
cp "$stage/user-guide.html" "$stage/$windows/user-guide.html"

echo "== $debian.tar.gz"
cp "$se_host" build/release/bin/RV_Spoolix.so build/release/bin/Module.so "$stage/$debian/bin/"
cp LICENSE "$stage/$debian/LICENSE"
cat >"$stage/$debian/README.txt" <<TXT
se_modules $version for Debian 12 (x86-64): the stand-alone host and the two plug-ins.

  bin/se_host          inspect, render and validate module plug-ins (se_host --help)
  bin/RV_Spoolix.so    the wave file player
  bin/Module.so        the state-variable filter
  bin/se_lv2_bridge.so the bridge se_host lv2 puts into every bundle it writes
  lib/lv2/*.lv2        LV2 bundles: the filter for mono and stereo tracks, the filter
                       with all six outputs and with CV inputs, the player, the player
                       played from MIDI (LV2_PATH=.../lib/lv2)

se_host finds a bare plug-in name (Module, RV_Spoolix) next to itself.
It needs: apt-get install libsndfile1 libtomlplusplus3 gnuplot-nox
On Debian and Ubuntu, se-modules_${version}_amd64.deb installs all of it instead.
Released under the MIT licence (LICENSE).
TXT

echo "== LV2 bundles"
# Each bundle from its own port map; their folder names say whose they are
# among a system's other bundles. Every bundle carries its own bridge: the
# bridge learns its plug-in from the folder its library lies in.
lv2=$stage/lv2
"$se_host" lv2 build/release/bin/Module.so -o "$lv2/se-modules-filter.lv2" --cv \
  --ports svf_filter/lv2_ports.toml
for tracks in mono stereo; do
  "$se_host" lv2 build/release/bin/Module.so -o "$lv2/se-modules-filter-$tracks.lv2" \
    --ports "svf_filter/lv2_ports_$tracks.toml"
done
"$se_host" lv2 build/release/bin/RV_Spoolix.so -o "$lv2/se-modules-player.lv2" \
  --ports wave_player/lv2_ports.toml
"$se_host" lv2 build/release/bin/RV_Spoolix.so -o "$lv2/se-modules-player-midi.lv2" \
  --ports wave_player/lv2_ports_midi.toml
mkdir -p "$stage/$debian/lib"
cp -r "$lv2" "$stage/$debian/lib/lv2"
# se_host lv2 copies the bridge from beside itself into every bundle it writes.
cp build/release/bin/se_lv2_bridge.so "$stage/$debian/bin/"

echo "== $deb_file"
# As Debian's own tools lay a package out: libraries stripped of what only a
# debugger needs (the code is the same), directories 0755, files 0644.
pkg=$stage/deb
install -d "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/usr/lib/se-modules" "$pkg/usr/share/man/man1" \
  "$pkg/usr/share/doc/se-modules"
install -m 0755 "$se_host" "$pkg/usr/bin/se_host"
install -m 0644 build/release/bin/Module.so build/release/bin/RV_Spoolix.so \
  build/release/bin/se_lv2_bridge.so "$pkg/usr/lib/se-modules/"
cp -r "$lv2" "$pkg/usr/lib/lv2"
strip --remove-section=.comment --remove-section=.note "$pkg/usr/bin/se_host"
find "$pkg/usr/lib" -name '*.so' -exec chmod 0644 {} + \
  -exec strip --remove-section=.comment --remove-section=.note --strip-unneeded {} +
gzip -9n <docs/se_host.1 >"$pkg/usr/share/man/man1/se_host.1.gz"
doc=$pkg/usr/share/doc/se-modules
cp packaging/debian/copyright "$doc/copyright"
install -D -m 0644 packaging/debian/lintian-overrides "$pkg/usr/share/lintian/overrides/se-modules"
# Changes not yet released may stand above this release's entry: the package
# carries the entries from its own version on.
changelog=$stage/changelog
if [ "$(dpkg-parsechangelog -l packaging/debian/changelog -S Distribution)" = UNRELEASED ]; then
  awk '/^se-modules \(/ { entry++ } entry > 1' packaging/debian/changelog >"$changelog"
else
  cp packaging/debian/changelog "$changelog"
fi
changelog_version() { dpkg-parsechangelog -l "$changelog" -S Version; }
gzip -9n <"$changelog" >"$doc/changelog.gz"
cp "$stage/user-guide.html" "$doc/user-guide.html"
cat >"$doc/README" <<TXT
se-modules $version: the wave file player RV_Spoolix (shown as "RV_Spoolix2")
and the state-variable filter Module (shown as "NB_RAdu_Vozuza_Raraz").

  /usr/lib/lv2/se-modules-filter-mono.lv2    the filter for a mono track
  /usr/lib/lv2/se-modules-filter-stereo.lv2  the filter for a stereo track
  /usr/lib/lv2/se-modules-filter.lv2         the filter, all six outputs
  /usr/lib/lv2/se-modules-filter-cv.lv2      the filter, every input a CV port
  /usr/lib/lv2/se-modules-player.lv2         the player, played by its Gate
  /usr/lib/lv2/se-modules-player-midi.lv2    the player, played from MIDI
  /usr/lib/se-modules/                   the modules for se_host, and the LV2 bridge
  /usr/bin/se_host                       render, apply, validate, lv2 (man se_host)
  user-guide.html                        what every pin does, patch recipes
TXT
find "$pkg" -type d -exec chmod 0755 {} +
find "$pkg/usr" -type f ! -path "$pkg/usr/bin/*" -exec chmod 0644 {} +
[ "$(changelog_version)" = "$version" ] ||
  { echo "release.sh: packaging/debian/changelog does not start at version $version" >&2; exit 1; }
# The shared libraries the binaries need, as Debian names their packages.
mkdir -p "$stage/shlibs/debian"
printf 'Source: se-modules\n\nPackage: se-modules\nArchitecture: amd64\n' >"$stage/shlibs/debian/control"
depends=$(cd "$stage/shlibs" && dpkg-shlibdeps -O "$pkg/usr/bin/se_host" "$pkg"/usr/lib/se-modules/*.so 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "release.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
(cd "$pkg" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$pkg/DEBIAN/md5sums"
chmod 0644 "$pkg/DEBIAN/md5sums"
sed -e "s/@VERSION@/$version/" -e "s/@DEPENDS@/$depends/" \
  -e "s/@INSTALLED_SIZE@/$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)/" \
  packaging/debian/control.in >"$pkg/DEBIAN/control"

echo "== $authors.zip"
# The framework package, once per platform and variant, into one prefix: the
# archive's root. Assertions and debug information name the sources by their
# path in the archive (src/se_sdk2/...), not by this machine's.
kit=$stage/$authors
for platform in linux windows; do
  for variant in release checked; do
    dir=build/sdk-$platform-$variant
    args=(-DCMAKE_BUILD_TYPE=$([ $variant = release ] && echo Release || echo Debug) -DSE_SDK_ONLY=ON)
    [ $platform = windows ] && args+=(--toolchain cmake/toolchain-mingw-i686.cmake)
    rm -rf "$dir"
    # CXXFLAGS adds to the toolchain's own flags (CMAKE_CXX_FLAGS would replace them).
    CXXFLAGS="-ffile-prefix-map=$root/se_sdk2/=src/se_sdk2/" cmake -S . -B "$dir" -G Ninja "${args[@]}" \
      >"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
    cmake --build "$dir" -j "$jobs" >>"$dir.log" 2>&1 || { tail -20 "$dir.log"; exit 1; }
    cmake --install "$dir" --component se_sdk2 --prefix "$kit" >>"$dir.log" 2>&1 ||
      { tail -20 "$dir.log"; exit 1; }
  done
done
mkdir -p "$kit/src/se_sdk2" "$kit/examples"
cp se_sdk2/*.cpp se_sdk2/*.h "$kit/src/se_sdk2/"
cp -r examples/vca examples/lfo examples/steps "$kit/examples/"
cp -r template "$kit/template"
cp "$se_host" build/release/bin/se_lv2_bridge.so build/mingw-release/bin/se_validate.exe "$kit/bin/"
cp LICENSE "$kit/LICENSE"
# The guide and the pages it links to; links into this tree become links into
# the archive, links to what the archive leaves out become plain text.
for page in framework:"Writing a module with se_sdk2" validate:"se_host validate" \
            patches:"Patches and se_host render" lv2:"Modules as LV2 plug-ins"; do
  /usr/bin/python3 scripts/markdown_page.py "docs/${page%%:*}.md" "$kit/${page%%:*}.html" --title "${page#*:}" \
    --version "$version" --link ../se_sdk2/=include/se_sdk2/ --link ../examples/=examples/ \
    --link ../cmake/=lib/cmake/se_sdk2/ --link ../=
done
cat >"$kit/README.txt" <<TXT
se_sdk2 $version: what a module author needs, for Linux (x86-64) and 32-bit Windows.

  framework.html           the guide: writing, building, testing a module (start here)
  validate.html, patches.html, lv2.html   the validator, patches, LV2 bundles
  include/se_sdk2/         the framework's headers (#include "se_sdk2.h")
  lib/se_sdk2/             its libraries per platform, optimised and checked (*_checked)
  lib/cmake/se_sdk2/       the CMake package: find_package(se_sdk2), se_add_plugin,
                           the MinGW-w64 toolchain file for 32-bit Windows DLLs
  src/se_sdk2/             the framework's sources, for reading and for the debugger
  template/                a module to start from: CMakeLists.txt, one source, a patch,
                           ci.sh (both targets, the DLL check, strictness 10 over 20 seeds)
  examples/vca, examples/lfo, examples/steps   three small modules to copy, with their
                           patches; steps reads a table from a text file (a file pin)
  bin/se_host              info, validate, render, apply, lv2 (Linux; needs libsndfile1
                           and libtomlplusplus3); bin/se_lv2_bridge.so goes into bundles
  bin/se_validate.exe      the validator for DLLs, under Wine or on Windows

  cp -r template my_module && cd my_module && ./ci.sh KIT     # build, check, validate
  # or by hand, from an example:
  cp -r examples/vca my_module && cd my_module
  cmake -S . -B build -DCMAKE_PREFIX_PATH=KIT && cmake --build build           # .so, optimised
  cmake -S . -B build-win -DCMAKE_PREFIX_PATH=KIT \\
        --toolchain KIT/lib/cmake/se_sdk2/toolchain-mingw-i686.cmake && cmake --build build-win
  cmake -S . -B build-checked -DCMAKE_PREFIX_PATH=KIT -DCMAKE_BUILD_TYPE=Debug  # contract checks on
  KIT/bin/se_host validate build/ExampleVCA.so
  wine KIT/bin/se_validate.exe build-win/ExampleVCA.dll

KIT is the folder this file is in. Released under the MIT licence (LICENSE).
TXT

find "$stage/$windows" "$stage/$debian" "$pkg" "$kit" -exec touch -h -d "@$epoch" {} +
(cd "$stage" && find "$windows" -type f | LC_ALL=C sort | zip -q -X -D "$dist/$windows.zip" -@)
(cd "$stage" && find "$authors" -type f | LC_ALL=C sort | zip -q -X -D "$dist/$authors.zip" -@)
tar -C "$stage" --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
  -cf - "$debian" | gzip -n -9 >"$dist/$debian.tar.gz"
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$pkg" "$dist/$deb_file" >/dev/null
(cd "$dist" && sha256sum "$windows.zip" "$debian.tar.gz" "$deb_file" "$authors.zip" >SHA256SUMS)

echo "== dist/"
(cd "$dist" && ls -l && cat SHA256SUMS)
