#!/usr/bin/env bash
# check_release.sh [DIST]: what scripts/release.sh wrote is what a user gets.
# The checksums hold; the Windows zip holds exactly the two DLLs, the guide
# and the licence, and each DLL is self-contained (cmake/check_plugin_dll.cmake);
# the Debian tarball's se_host runs and finds the plug-ins beside it; the
# Debian package passes lintian, lists its six LV2 bundles and renders a
# patch once unpacked, and (as root with CI set) installs, works from /usr
# and purges without a trace; the authors' archive serves an author outside
# the tree (check_authors.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "${1:-$root/dist}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_release: $*" >&2; exit 1; }

cd "$dist"
[ -s SHA256SUMS ] || fail "$dist/SHA256SUMS is missing"
archives=$(ls -- *.zip *.tar.gz *.deb | LC_ALL=C sort)
[ "$(cut -d' ' -f3 SHA256SUMS | LC_ALL=C sort)" = "$archives" ] ||
  fail "SHA256SUMS names $(cut -d' ' -f3 SHA256SUMS | tr '\n' ' ')but dist/ holds $(echo $archives)"
sha256sum --quiet -c SHA256SUMS || fail "checksums do not match"
zip_file=$(ls se_modules-*-windows-x86.zip) || fail "no Windows zip"
tar_file=$(ls se_modules-*-debian12-x86_64.tar.gz) || fail "no Debian tarball"
deb_file=$(ls se-modules_*_amd64.deb) || fail "no Debian package"
authors_file=$(ls se_sdk2-*-authors.zip) || fail "no authors' archive"
version=$(sed -n 's/^#define SE_PROJECT_VERSION "\(.*\)"$/\1/p' "$root/build/release/generated/se_project_version.h")
[ "$zip_file" = "se_modules-$version-windows-x86.zip" ] || fail "$zip_file does not carry version $version"
[ "$deb_file" = "se-modules_${version}_amd64.deb" ] || fail "$deb_file does not carry version $version"
[ "$authors_file" = "se_sdk2-$version-authors.zip" ] || fail "$authors_file does not carry version $version"

echo "== $zip_file"
unzip -q "$zip_file" -d "$work/zip"
top=$work/zip/${zip_file%.zip}
listed=$(cd "$top" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
[ "$listed" = "./LICENSE.txt ./Module.dll ./RV_Spoolix.dll ./user-guide.html " ] ||
  fail "the zip holds $listed"
for dll in Module RV_Spoolix; do
  cmake -DDLL="$top/$dll.dll" -DOBJDUMP=i686-w64-mingw32-objdump \
    -P "$root/cmake/check_plugin_dll.cmake" || fail "$dll.dll is not self-contained"
  file "$top/$dll.dll" | grep -q 'PE32 executable (DLL).*Intel 80386' || fail "$dll.dll is not a 32-bit x86 DLL"
done
grep -q 'MIT License' "$top/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"
guide=$top/user-guide.html
grep -q '<img src="data:image/png;base64,' "$guide" || fail "the guide does not carry the response plot"
for text in 'Wave File in' 'Gate Mode' 'Cutoff (0-10v coeff)' 'Res 0-10v' 'PEAK:B' 'Patch recipes' \
  'RV_Spoolix2' 'NB_RAdu_Vozuza_Raraz' '7350 Hz' 'WAVE_FORMAT_EXTENSIBLE' 'Troubleshooting' \
  'A screaming filter' 'Clicks' "Version $version"; do
  grep -qF "$text" "$guide" || fail "the guide does not say $text"
done
grep -q '@VERSION@' "$guide" && fail "the guide still says @VERSION@"

echo "== $tar_file"
tar -xzf "$tar_file" -C "$work"
deb=$work/${tar_file%.tar.gz}
for file in bin/se_host bin/RV_Spoolix.so bin/Module.so LICENSE README.txt; do
  [ -f "$deb/$file" ] || fail "the tarball has no $file"
done
for bundle in filter filter-cv filter-mono filter-stereo player player-midi; do
  [ -f "$deb/lib/lv2/se-modules-$bundle.lv2/manifest.ttl" ] ||
    fail "the tarball's se-modules-$bundle.lv2 has no manifest.ttl"
done
# A bare name is found beside se_host, wherever the tarball was unpacked.
(cd "$work" && env -u SE_PLUGIN_DIR "$deb/bin/se_host" info Module) | grep -q 'Audio_in' ||
  fail "the unpacked se_host does not show Module's pins"
(cd "$work" && env -u SE_PLUGIN_DIR "$deb/bin/se_host" info RV_Spoolix) | grep -q 'Wave File in' ||
  fail "the unpacked se_host does not show RV_Spoolix's pins"

echo "== $deb_file"
# The URIs LV2 hosts and sessions know the plug-ins by.
uris="urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz
urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz-cv
urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz-mono
urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz-stereo
urn:se-modules:lv2:RV_Spoolix2
urn:se-modules:lv2:RV_Spoolix2-midi"
# No errors; every tag lintian still gives is counted here.
lintian --allow-root --fail-on error --display-info "$dist/$deb_file" >"$work/lintian.txt" 2>&1 ||
  { cat "$work/lintian.txt"; fail "lintian finds errors in $deb_file"; }
cut -d' ' -f1,3 "$work/lintian.txt" | sort | uniq -c | sed 's/^ */  lintian: /'
dpkg-deb -x "$deb_file" "$work/root"
root_files=$work/root
for file in usr/bin/se_host usr/lib/se-modules/Module.so usr/lib/se-modules/RV_Spoolix.so \
  usr/lib/se-modules/se_lv2_bridge.so usr/share/man/man1/se_host.1.gz \
  usr/share/doc/se-modules/copyright usr/share/doc/se-modules/changelog.gz \
  usr/share/doc/se-modules/user-guide.html; do
  [ -f "$root_files/$file" ] || fail "the package has no /$file"
done
listed=$(LV2_PATH=$root_files/usr/lib/lv2 lv2ls | LC_ALL=C sort)
[ "$listed" = "$uris" ] || fail "lv2ls on the unpacked package lists: $(echo $listed)"
# A patch of both modules, rendered by the unpacked se_host from a folder
# outside the tree: it finds the modules in ../lib/se-modules.
mkdir "$work/patch"
cp "$root/demo/demo.toml" "$work/patch/"
/usr/bin/python3 "$root/demo/make_source.py" "$work/patch/demo_source.wav"
(cd "$work/patch" && env -u SE_PLUGIN_DIR "$root_files/usr/bin/se_host" render demo.toml -o demo.wav) \
  >"$work/render.txt" || fail "the unpacked se_host does not render the demo patch"
# "demo.wav: 12.50 s, 2 channels, 32-bit float, peak 0.766 (7.66 V, ...": not silent.
grep -Eq '^demo.wav: 12.50 s, 2 channels, .*peak [0-9.]*[1-9]' "$work/render.txt" ||
  fail "the unpacked se_host rendered no sound: $(head -1 "$work/render.txt")"

echo "== $authors_file"
bash "$root/tests/release/check_authors.sh" "$dist/$authors_file" "$work/authors"

if [ "$(id -u)" -eq 0 ] && [ -n "${CI:-}" ]; then
  echo "== $deb_file installed with apt, then purged"
  before=$work/before.txt after=$work/after.txt
  snapshot() { find /usr/bin /usr/lib/se-modules /usr/lib/lv2 /usr/share/doc/se-modules \
    /usr/share/man/man1 -maxdepth 2 2>/dev/null | LC_ALL=C sort || true; }
  dpkg-query -W se-modules >/dev/null 2>&1 && fail "se-modules is installed already; purge it first"
  snapshot >"$before"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$dist/$deb_file" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt cannot install $deb_file"; }
  trap 'dpkg -P se-modules >/dev/null 2>&1; rm -rf "$work"' EXIT
  listed=$(lv2ls | grep '^urn:se-modules:lv2:' | LC_ALL=C sort)
  [ "$listed" = "$uris" ] || fail "lv2ls after the install lists: $(echo $listed)"
  [ "$(env -u SE_PLUGIN_DIR /usr/bin/se_host --version)" = "$version" ] ||
    fail "/usr/bin/se_host --version does not say $version"
  (cd "$work" && env -u SE_PLUGIN_DIR /usr/bin/se_host info Module) | grep -q 'Audio_in' ||
    fail "the installed se_host does not find Module in /usr/lib/se-modules"
  dpkg -P se-modules >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg -P se-modules failed"; }
  trap 'rm -rf "$work"' EXIT
  snapshot >"$after"
  diff "$before" "$after" >&2 || fail "the purge left files behind, or took others"
  dpkg-query -W se-modules >/dev/null 2>&1 && fail "se-modules is still known to dpkg after the purge"
fi
echo "release: passed"
