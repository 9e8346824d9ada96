#!/usr/bin/env bash
# scripts/install.sh with the programs this build made (nothing is built), into home folders of the
# test's own: everything lands where the hosts, the desktop and the application look for it; an
# install over an earlier one replaces it; --uninstall leaves the home as it was, the user's own files
# included, and keeps what the user changed or added.
#
#   user_install.sh BUILD_FOLDER
set -euo pipefail

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../support/session.sh
source "$root/tests/support/session.sh"
require lv2ls desktop-file-validate xmllint update-mime-database update-desktop-database python3 sha256sum

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
app_id=audio.fennick.zelto
uri=https://fennick.audio/plugins/zelto
config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
artefacts="$build/plugin/Zelto_artefacts/${config:-Release}"

# run_install HOME [ENV=VALUE...] -- ARGS...: install.sh from this build for that home; its output goes
# to $work/install.log.
run_install() {
  local home=$1
  shift
  local env=()
  while [ "$1" != -- ]; do
    env+=("$1")
    shift
  done
  shift
  env -u XDG_DATA_HOME HOME="$home" "${env[@]}" bash "$root/scripts/install.sh" "$@" >"$work/install.log" 2>&1
}

# snapshot HOME: every entry with its type, mode and link target, and every file's checksum.
snapshot() {
  (cd "$1" && find . -printf '%y %m %p -> %l\n' | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
}

# same_tree WHAT BEFORE AFTER: fails with the difference.
same_tree() {
  diff -u "$2" "$3" >"$work/tree.diff" || { cat "$work/tree.diff" >&2; fail "$1"; }
}

# A home with the user's own things in the places the install writes to.
make_home() {
  local home=$1
  mkdir -p "$home/.config/Fennick/Zelto/Kits" "$home/.lv2/other.lv2" "$home/.local/share/applications" "$home/.local/bin"
  printf '{"format":"fennick-kit","name":"Mine"}\n' >"$home/.config/Fennick/Zelto/Kits/Mine.kit"
  printf '@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n' >"$home/.lv2/other.lv2/manifest.ttl"
  printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other\n' >"$home/.local/share/applications/other.desktop"
  printf '#!/bin/sh\n' >"$home/.local/bin/mytool"
  chmod 755 "$home/.local/bin/mytool"
}

# check_installed HOME DATA: the files where they belong, working.
check_installed() {
  local home=$1 data=$2 path size bin helper exec_path
  for path in \
    .lv2/Zelto.lv2/manifest.ttl .lv2/Zelto.lv2/dsp.ttl .lv2/Zelto.lv2/libZelto.so .lv2/Zelto.lv2/zelto-webview \
    .vst3/Zelto.vst3/Contents/x86_64-linux/Zelto.so .vst3/Zelto.vst3/Contents/x86_64-linux/zelto-webview \
    .local/lib/zelto/Zelto .local/lib/zelto/zelto-webview .local/bin/zelto .local/bin/zelto-render; do
    [ -f "$home/$path" ] || fail "missing: ~/$path"
  done
  for path in applications/$app_id.desktop mime/packages/$app_id.xml icons/hicolor/scalable/apps/$app_id.svg; do
    [ -f "$data/$path" ] || fail "missing: $data/$path"
  done

  # the build's own files, whole bundles alike
  diff -r "$artefacts/LV2/Zelto.lv2" "$home/.lv2/Zelto.lv2" || fail "the LV2 bundle differs from the build's"
  diff -r "$artefacts/VST3/Zelto.vst3" "$home/.vst3/Zelto.vst3" || fail "the VST3 bundle differs from the build's"
  cmp "$artefacts/Standalone/Zelto" "$home/.local/bin/zelto" || fail "the installed application is not the build's"
  cmp "$build/tools/zelto-render" "$home/.local/bin/zelto-render" || fail "zelto-render is not the build's"

  # each product finds its web view helper beside its own binary (the application through its link)
  [ "$(readlink "$home/.local/bin/zelto")" = ../lib/zelto/Zelto ] || fail "the installed zelto is not a link to ../lib/zelto/Zelto"
  for bin in .local/bin/zelto .lv2/Zelto.lv2/libZelto.so .vst3/Zelto.vst3/Contents/x86_64-linux/Zelto.so; do
    helper="$(dirname "$(readlink -f "$home/$bin")")/zelto-webview"
    [ -x "$helper" ] || fail "no executable zelto-webview beside ~/$bin"
  done

  # the hosts' view of the plug-in, and the renderer at work
  LV2_PATH="$home/.lv2" lv2ls | grep -qxF "$uri" || fail "lv2ls does not find $uri in ~/.lv2"
  HOME="$home" "$home/.local/bin/zelto-render" --hit 0:bd:127 --seconds 0.05 -o "$work/hit.wav" >/dev/null ||
    fail "the installed zelto-render does not run"
  [ -s "$work/hit.wav" ] || fail "the installed zelto-render wrote nothing"
  rm -f "$work/hit.wav"

  # the desktop entry: valid, starting the installed application, for Zelto's four file types
  local entry="$data/applications/$app_id.desktop"
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
  exec_path=$(sed -n 's/^Exec=//p' "$entry")
  [[ $exec_path == *" %f" ]] || fail "the entry's Exec does not pass the file: $exec_path"
  exec_path=${exec_path% %f}
  exec_path=${exec_path#\"}
  exec_path=${exec_path%\"}
  [ "$(readlink -f "$exec_path")" = "$(readlink -f "$home/.local/lib/zelto/Zelto")" ] ||
    fail "the entry's Exec ($exec_path) is not the installed application"
  local types
  types=$(sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | sed '/^$/d' | LC_ALL=C sort)
  [ "$types" = "$(printf '%s\n' application/x-zelto-kit application/x-zelto-preset application/x-zelto-sound application/x-zelto-state)" ] ||
    fail "the entry's MimeType lists $types"

  # the file types: valid XML, in the database by their extensions, opened with Zelto
  xmllint --noout "$data/mime/packages/$app_id.xml" || fail "the MIME XML is not well-formed"
  for pair in kit:*.kit preset:*.zeltopreset sound:*.zeltosound state:*.zeltostate; do
    grep -qxF "50:application/x-zelto-${pair%%:*}:${pair#*:}" "$data/mime/globs2" ||
      fail "the MIME database has no glob ${pair#*:} for application/x-zelto-${pair%%:*}"
    grep -qxF "application/x-zelto-${pair%%:*}=$app_id.desktop;" "$data/applications/mimeinfo.cache" ||
      fail "the desktop database does not open application/x-zelto-${pair%%:*} with Zelto"
  done

  # the icon in every size of the theme, each PNG as large as its folder says
  for size in 16 22 24 32 48 64 128 256 512; do
    path="$data/icons/hicolor/${size}x${size}/apps/$app_id.png"
    [ -f "$path" ] || fail "no ${size}x${size} icon"
    read -r w h < <(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); assert d[:8]==b"\x89PNG\r\n\x1a\n"; print(*struct.unpack(">II",d[16:24]))' "$path") ||
      fail "$path is not a PNG"
    [ "$w $h" = "$size $size" ] || fail "$path is ${w}x$h"
  done
  xmllint --noout "$data/icons/hicolor/scalable/apps/$app_id.svg" || fail "the SVG icon is not well-formed"
}

echo "== install into a fresh home, again over it, then remove it"
home="$work/home"
make_home "$home"
snapshot "$home" >"$work/before"
run_install "$home" -- --no-build --build-dir "$build" || { cat "$work/install.log" >&2; fail "install.sh failed"; }
check_installed "$home" "$home/.local/share"
snapshot "$home" >"$work/installed"
manifest="$home/.local/share/zelto/installed"
[ -f "$manifest" ] || fail "no list of what was installed"

# an earlier install that had a file this one no longer has: the new one takes it away
printf 'old\n' >"$home/.lv2/Zelto.lv2/old.ttl"
printf 'f\t%s\t%s\n' "$(sha256sum <"$home/.lv2/Zelto.lv2/old.ttl" | cut -d' ' -f1)" "$home/.lv2/Zelto.lv2/old.ttl" >>"$manifest"
run_install "$home" -- --no-build --build-dir "$build" || { cat "$work/install.log" >&2; fail "installing again failed"; }
grep -q "replacing the earlier install" "$work/install.log" || fail "installing again does not say it replaces the earlier install"
check_installed "$home" "$home/.local/share"
snapshot "$home" >"$work/again"
same_tree "installing again gives another tree than the first install" "$work/installed" "$work/again"

run_install "$home" -- --uninstall || { cat "$work/install.log" >&2; fail "--uninstall failed"; }
snapshot "$home" >"$work/after"
same_tree "--uninstall leaves another home than there was before the install" "$work/before" "$work/after"
run_install "$home" -- --uninstall || fail "--uninstall without an install fails"
grep -q "nothing to remove" "$work/install.log" || fail "--uninstall without an install does not say so"
snapshot "$home" >"$work/after"
same_tree "a second --uninstall changes the home" "$work/before" "$work/after"

echo "== what the user changed or added after the install stays"
home="$work/home2"
make_home "$home"
run_install "$home" -- --no-build --build-dir "$build" || { cat "$work/install.log" >&2; fail "install.sh failed"; }
ours=$(cut -f1,3 "$home/.local/share/zelto/installed" | sed -n 's/^[fl]\t//p')
added="$home/.local/share/icons/hicolor/48x48/apps/other-app.png"
changed="$home/.local/share/applications/$app_id.desktop"
printf 'theirs\n' >"$added"
printf 'NoDisplay=true\n' >>"$changed"
cp "$changed" "$work/changed"
run_install "$home" -- --uninstall || { cat "$work/install.log" >&2; fail "--uninstall failed"; }
cmp -s "$added" <(printf 'theirs\n') || fail "--uninstall removed a file the user put in a folder of the install"
cmp -s "$changed" "$work/changed" || fail "--uninstall removed the desktop entry the user changed"
grep -qF "kept ~/.local/share/applications/$app_id.desktop" "$work/install.log" || fail "--uninstall does not name the changed file it kept"
while IFS= read -r path; do
  [ "$path" = "$added" ] || [ "$path" = "$changed" ] || { [ ! -e "$path" ] && [ ! -L "$path" ]; } ||
    fail "--uninstall left $(basename "$path") behind"
done <<<"$ours"
[ ! -e "$home/.lv2/Zelto.lv2" ] || fail "--uninstall left the LV2 bundle"

echo "== XDG_DATA_HOME takes the place of ~/.local/share"
home="$work/home3"
make_home "$home"
snapshot "$home" >"$work/before"
run_install "$home" XDG_DATA_HOME="$home/data" -- --no-build --build-dir "$build" ||
  { cat "$work/install.log" >&2; fail "install.sh with XDG_DATA_HOME failed"; }
check_installed "$home" "$home/data"
[ ! -e "$home/.local/share/applications/$app_id.desktop" ] || fail "the entry went to ~/.local/share despite XDG_DATA_HOME"
run_install "$home" XDG_DATA_HOME="$home/data" -- --uninstall || fail "--uninstall with XDG_DATA_HOME failed"
snapshot "$home" >"$work/after"
same_tree "--uninstall with XDG_DATA_HOME leaves another home" "$work/before" "$work/after"

echo "== a build folder without the programs, and a wrong option: a message, and nothing installed"
home="$work/home4"
make_home "$home"
snapshot "$home" >"$work/before"
mkdir -p "$work/empty-build"
printf 'CMAKE_BUILD_TYPE:STRING=Release\n' >"$work/empty-build/CMakeCache.txt"
if run_install "$home" -- --no-build --build-dir "$work/empty-build"; then
  fail "install.sh succeeded without the programs"
fi
grep -q "is missing: build first" "$work/install.log" || { cat "$work/install.log" >&2; fail "no message for the missing programs"; }
status=0
run_install "$home" -- --frobnicate || status=$?
[ "$status" = 2 ] || fail "an unknown option exits with $status, not 2"
grep -q "unknown option --frobnicate" "$work/install.log" || fail "no message for the unknown option"
snapshot "$home" >"$work/after"
same_tree "a failed install changed the home" "$work/before" "$work/after"

echo "PASS: install.sh installs, replaces and removes the per-user install"
