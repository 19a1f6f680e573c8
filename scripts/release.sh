#!/usr/bin/env bash
# Builds what ships and writes dist/:
#   se_modules-VERSION-windows-x86.zip      RV_Spoolix.dll and Module.dll (mingw-release),
#                                            user-guide.html, LICENSE.txt
#   se_modules-VERSION-debian12-x86_64.tar.gz  bin/se_host, bin/RV_Spoolix.so, bin/Module.so,
#                                            bin/se_lv2_bridge.so (release preset), the three
#                                            LV2 bundles in lib/lv2/, README.txt, LICENSE
#   se-modules_VERSION_amd64.deb             the same for Debian: se_host in /usr/bin, the
#                                            modules and the bridge in /usr/lib/se-modules, the
#                                            bundles in /usr/lib/lv2, the man page, the docs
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
  dpkg-shlibdeps fakeroot strip; do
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
deb_file=se-modules_${version}_amd64.deb
se_host=$root/build/release/bin/se_host

rm -rf "$stage" "$dist"
mkdir -p "$stage/$windows" "$stage/$debian/bin" "$dist"

echo "== $windows.zip"
cp build/mingw-release/bin/RV_Spoolix.dll build/mingw-release/bin/Module.dll "$stage/$windows/"
cp LICENSE "$stage/$windows/LICENSE.txt"
# The guide's plot is measured from the plug-in being shipped and goes into
# the page itself, so the page is one file.
"$se_host" response -o "$stage/response.png" >"$stage/response.log"
python3 scripts/markdown_page.py docs/user-guide.md "$stage/user-guide.html" \
  --title "RV_Spoolix2 and NB_RAdu_Vozuza_Raraz: a user guide" --version "$version" \
  --image "response.png=$stage/response.png"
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
  lib/lv2/*.lv2        LV2 bundles: the player, the filter, the filter with CV inputs
                       (LV2_PATH=.../lib/lv2)

se_host finds a bare plug-in name (Module, RV_Spoolix) next to itself.
On Debian, install se-modules_${version}_amd64.deb instead.
It needs: apt-get install libsndfile1 libtomlplusplus3 gnuplot-nox
Released under the MIT licence (LICENSE).
TXT

echo "== LV2 bundles"
# The player, the filter and the filter with CV inputs, each with its own port
# map; their folder names say whose they are among a system's other bundles.
lv2=$stage/lv2
"$se_host" lv2 build/release/bin/Module.so -o "$lv2/se-modules-filter.lv2" --cv \
  --ports svf_filter/lv2_ports.toml
"$se_host" lv2 build/release/bin/RV_Spoolix.so -o "$lv2/se-modules-player.lv2" \
  --ports wave_player/lv2_ports.toml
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
gzip -9n <packaging/debian/changelog >"$doc/changelog.gz"
cp "$stage/user-guide.html" "$doc/user-guide.html"
cat >"$doc/README" <<TXT
se-modules $version: the wave file player RV_Spoolix (shown as "RV_Spoolix2")
and the state-variable filter Module (shown as "NB_RAdu_Vozuza_Raraz").

  /usr/lib/lv2/se-modules-player.lv2     the player, for LV2 hosts
  /usr/lib/lv2/se-modules-filter.lv2     the filter, audio input
  /usr/lib/lv2/se-modules-filter-cv.lv2  the filter, every input a CV port
  /usr/lib/se-modules/                   the modules for se_host, and the LV2 bridge
  /usr/bin/se_host                       render, apply, validate, lv2 (man se_host)
  user-guide.html                        what every pin does, patch recipes
TXT
find "$pkg" -type d -exec chmod 0755 {} +
find "$pkg/usr" -type f ! -path "$pkg/usr/bin/*" -exec chmod 0644 {} +
[ "$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)" = "$version" ] ||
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

find "$stage/$windows" "$stage/$debian" "$pkg" -exec touch -h -d "@$epoch" {} +
(cd "$stage" && find "$windows" -type f | LC_ALL=C sort | zip -q -X -D "$dist/$windows.zip" -@)
tar -C "$stage" --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
  -cf - "$debian" | gzip -n -9 >"$dist/$debian.tar.gz"
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$pkg" "$dist/$deb_file" >/dev/null
(cd "$dist" && sha256sum "$windows.zip" "$debian.tar.gz" "$deb_file" >SHA256SUMS)

echo "== dist/"
(cd "$dist" && ls -l && cat SHA256SUMS)
