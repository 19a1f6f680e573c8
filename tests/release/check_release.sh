#!/usr/bin/env bash
# check_release.sh [DIST]: what scripts/release.sh wrote is what a user gets.
# The checksums hold; the Windows zip holds exactly the two DLLs, the guide
# and the licence, and each DLL is self-contained (cmake/check_plugin_dll.cmake);
# the Debian tarball's se_host runs and finds the plug-ins beside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "${1:-$root/dist}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_release: $*" >&2; exit 1; }

cd "$dist"
[ -s SHA256SUMS ] || fail "$dist/SHA256SUMS is missing"
[ "$(wc -l <SHA256SUMS)" -eq 2 ] || fail "SHA256SUMS should name the two archives"
sha256sum --quiet -c SHA256SUMS || fail "checksums do not match"
zip_file=$(ls se_modules-*-windows-x86.zip) || fail "no Windows zip"
tar_file=$(ls se_modules-*-debian12-x86_64.tar.gz) || fail "no Debian tarball"
version=$(sed -n 's/^#define SE_PROJECT_VERSION "\(.*\)"$/\1/p' "$root/build/release/generated/se_project_version.h")
[ "$zip_file" = "se_modules-$version-windows-x86.zip" ] || fail "$zip_file does not carry version $version"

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
for pin in 'Wave File in' 'Gate Mode' 'Cutoff (0-10v coeff)' 'Res 0-10v' 'PEAK:B' 'Patch recipes'; do
  grep -qF "$pin" "$guide" || fail "the guide does not mention $pin"
done

echo "== $tar_file"
tar -xzf "$tar_file" -C "$work"
deb=$work/${tar_file%.tar.gz}
for file in bin/se_host bin/RV_Spoolix.so bin/Module.so LICENSE README.txt; do
  [ -f "$deb/$file" ] || fail "the tarball has no $file"
done
if [ -d "$deb/lib/lv2" ]; then
  for bundle in Module RV_Spoolix; do
    [ -f "$deb/lib/lv2/$bundle.lv2/manifest.ttl" ] || fail "the tarball's $bundle.lv2 has no manifest.ttl"
  done
fi
# A bare name is found beside se_host, wherever the tarball was unpacked.
(cd "$work" && env -u SE_PLUGIN_DIR "$deb/bin/se_host" info Module) | grep -q 'Audio_in' ||
  fail "the unpacked se_host does not show Module's pins"
(cd "$work" && env -u SE_PLUGIN_DIR "$deb/bin/se_host" info RV_Spoolix) | grep -q 'Wave File in' ||
  fail "the unpacked se_host does not show RV_Spoolix's pins"
echo "release: passed"
