#!/usr/bin/env bash
# The Debian package made with CPack from the programs this build made (nothing is built): its name and
# version, the dependencies dpkg-shlibdeps found, every file where Debian and the programs expect it,
# and lintian without errors (its warnings are printed).
#
#   debian_package.sh BUILD_FOLDER VERSION
set -euo pipefail

build=$(cd "$1" && pwd)
version=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../support/session.sh
source "$root/tests/support/session.sh"
require cpack dpkg-deb lintian lv2ls desktop-file-validate xmllint python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
app_id=audio.fennick.zelto
uri=https://fennick.audio/plugins/zelto

echo "== cpack"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$work/out/zelto_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$work/out" >&2; fail "no zelto_${version}_amd64.deb"; }

echo "== control fields"
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zelto ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), not the project's $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is not a name and address: $(field Maintainer)"
depends=$(field Depends)
# from dpkg-shlibdeps, with the versions the binaries need; and those JUCE opens itself at run time
for package in 'libc6 (>= ' 'libstdc++6 (>= ' 'libasound2 (>= ' 'libwebkit2gtk-4.0-37' 'libgtk-3-0 (>= ' 'libcurl4 (>= ' \
  'libfreetype6 (>= ' 'libx11-6' 'libxext6' 'libxrandr2' 'libxinerama1' 'libxcursor1'; do
  [[ ", $depends" == *", $package"* ]] || fail "Depends lacks $package: $depends"
done

echo "== contents"
dpkg -x "$deb" "$work/root"
r="$work/root"
for path in \
  usr/lib/lv2/Zelto.lv2/manifest.ttl usr/lib/lv2/Zelto.lv2/dsp.ttl usr/lib/lv2/Zelto.lv2/ui.ttl \
  usr/lib/lv2/Zelto.lv2/libZelto.so usr/lib/lv2/Zelto.lv2/zelto-webview \
  usr/lib/vst3/Zelto.vst3/Contents/x86_64-linux/Zelto.so usr/lib/vst3/Zelto.vst3/Contents/x86_64-linux/zelto-webview \
  usr/lib/zelto/Zelto usr/lib/zelto/zelto-webview usr/bin/zelto-render \
  usr/share/applications/$app_id.desktop usr/share/mime/packages/$app_id.xml \
  usr/share/icons/hicolor/scalable/apps/$app_id.svg \
  usr/share/doc/zelto/copyright usr/share/doc/zelto/changelog.gz; do
  [ -f "$r/$path" ] || fail "the package has no /$path"
done
[ "$(readlink "$r/usr/bin/zelto")" = ../lib/zelto/Zelto ] || fail "/usr/bin/zelto is not a link to ../lib/zelto/Zelto"
# each product finds its web view helper beside its own binary
for bin in usr/bin/zelto usr/lib/lv2/Zelto.lv2/libZelto.so usr/lib/vst3/Zelto.vst3/Contents/x86_64-linux/Zelto.so; do
  [ -x "$(dirname "$(readlink -f "$r/$bin")")/zelto-webview" ] || fail "no executable zelto-webview beside /$bin"
done
outside=$(cd "$r" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "the package installs outside /usr: $outside"
not_root=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')
[ -z "$not_root" ] || fail "files not owned by root: $not_root"

LV2_PATH="$r/usr/lib/lv2" lv2ls | grep -qxF "$uri" || fail "lv2ls does not find $uri in the package's /usr/lib/lv2"
"$r/usr/bin/zelto-render" --hit 0:bd:127 --seconds 0.05 -o "$work/hit.wav" >/dev/null || fail "the packaged zelto-render does not run"
[ -s "$work/hit.wav" ] || fail "the packaged zelto-render wrote nothing"

desktop-file-validate "$r/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate refuses the entry"
grep -qx 'Exec=zelto %f' "$r/usr/share/applications/$app_id.desktop" || fail "the entry does not start zelto with the file"
xmllint --noout "$r/usr/share/mime/packages/$app_id.xml" || fail "the MIME XML is not well-formed"
for size in 16 22 24 32 48 64 128 256 512; do
  path="$r/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  [ -f "$path" ] || fail "no ${size}x${size} icon"
  [ "$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II",d[16:24]))' "$path")" = "$size $size" ] ||
    fail "the ${size}x${size} icon has another size"
done
head -n 1 "$r/usr/share/doc/zelto/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
zcat "$r/usr/share/doc/zelto/changelog.gz" | head -n 1 | grep -q "^zelto ($version) " || fail "the changelog's entry is not of $version"

echo "== lintian"
# lintian says on its standard error that it would rather not run as root; its findings are what counts
status=0
lintian --fail-on error "$deb" >"$work/lintian.log" 2>"$work/lintian.err" || status=$?
cat "$work/lintian.log"
errors=$(grep '^E: ' "$work/lintian.log" || true)
[ -z "$errors" ] || fail "lintian finds errors:
$errors"
[ "$status" = 0 ] || { cat "$work/lintian.err" >&2; fail "lintian did not finish (status $status)"; }

echo "PASS: zelto_${version}_amd64.deb"
