#!/usr/bin/env bash
# Installs Zelto for the current user, or removes it again.
#
#   bash scripts/install.sh               builds what is out of date (Release, in build/) and installs it
#   bash scripts/install.sh --uninstall   removes what the last install put in place, and nothing else
#
#   --build-dir DIR   take the programs from the build folder DIR instead of build/
#   --no-build        build nothing: install what the build folder holds, or stop when something is missing
#
# Where it goes (XDG_DATA_HOME, when set, takes the place of ~/.local/share):
#   ~/.lv2/Zelto.lv2, ~/.vst3/Zelto.vst3          the plug-ins, each with its web view helper
#   ~/.local/lib/zelto/                           the application and the helper beside it, which it looks for there
#   ~/.local/bin/zelto (a link to it), ~/.local/bin/zelto-render
#   ~/.local/share/applications/audio.fennick.zelto.desktop, the icon in ~/.local/share/icons/hicolor,
#   the file types in ~/.local/share/mime/packages/audio.fennick.zelto.xml (presets, sounds, states, kits)
#
# A list of what was installed, with each file's checksum, is kept in ~/.local/share/zelto/installed.
# --uninstall removes exactly those files (a file changed since is kept and named), the folders the
# install made once they are empty, and the caches it made; the user's own files (kits and settings in
# ~/.config/Fennick, anything else) are never touched. Installing again replaces the earlier install.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"
build=1
action=install

usage() {
  sed -n '2,8s/^# \{0,1\}//p' "$0"
}

die() {
  echo "install: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case $1 in
    --uninstall) action=uninstall ;;
    --no-build) build=0 ;;
    --build-dir)
      [ $# -ge 2 ] || { echo "install: --build-dir needs a folder" >&2; exit 2; }
      build_dir=$(cd "$2" 2>/dev/null && pwd) || { echo "install: no build folder $2" >&2; exit 2; }
      shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "install: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

[[ ${HOME:-} == /* ]] || die "HOME must name your home folder (it is \"${HOME:-}\")"
data_home=${XDG_DATA_HOME:-}
[[ $data_home == /* ]] || data_home=$HOME/.local/share # a relative XDG_DATA_HOME counts as unset

app_id=audio.fennick.zelto
lv2_bundle=$HOME/.lv2/Zelto.lv2
vst3_bundle=$HOME/.vst3/Zelto.vst3
bin_dir=$HOME/.local/bin
lib_dir=$HOME/.local/lib/zelto
apps_dir=$data_home/applications
icons_dir=$data_home/icons/hicolor
mime_dir=$data_home/mime
manifest_dir=$data_home/zelto
manifest=$manifest_dir/installed

# Paths under the home folder as the user would write them.
shown() {
  local path=$1
  [[ $path == "$HOME"/* ]] && path="~${path#"$HOME"}"
  printf '%s' "$path"
}

# --- The list of what was installed --------------------------------------------------------------
# One line per entry, tab-separated: kind, detail, path.
#   d  -         a folder the install made
#   f  SHA-256   a file it wrote
#   l  TARGET    a symbolic link it made
#   g  CACHE     a file the cache updater CACHE (mime, desktop) made where there was no cache before

entries=""
record() {
  printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$entries"
}

# put_dir DIR: makes DIR and the folders above it that are missing, noting each one made.
put_dir() {
  local dir=$1 missing=()
  while [ ! -d "$dir" ]; do
    if [ -e "$dir" ] || [ -L "$dir" ]; then
      die "$(shown "$dir") is in the way: a file where a folder belongs"
    fi
    missing=("$dir" "${missing[@]}")
    dir=$(dirname "$dir")
  done
  for dir in "${missing[@]}"; do
    mkdir "$dir"
    record d - "$dir"
  done
}

# put_file SOURCE TARGET: writes a copy next to TARGET and moves it over (a running program keeps its
# old file); executable when SOURCE is.
put_file() {
  local source=$1 target=$2 mode=644
  [ -x "$source" ] && mode=755
  put_dir "$(dirname "$target")"
  [ ! -d "$target" ] || die "$(shown "$target") is a folder where a file belongs"
  install -m "$mode" "$source" "$target.zelto-new"
  mv -f "$target.zelto-new" "$target"
  record f "$(sha256sum <"$source" | cut -d' ' -f1)" "$target"
}

# put_link TARGET LINK
put_link() {
  put_dir "$(dirname "$2")"
  [ ! -d "$2" ] || [ -L "$2" ] || die "$(shown "$2") is a folder where a link belongs"
  ln -sfn "$1" "$2"
  record l "$1" "$2"
}

# put_tree FOLDER TARGET: every file of FOLDER, at the same place under TARGET.
put_tree() {
  local file
  while IFS= read -r -d '' file; do
    put_file "$1/$file" "$2/$file"
  done < <(cd "$1" && find . -type f -printf '%P\0' | sort -z)
}

# --- Caches of the desktop ----------------------------------------------------------------------

# other_mime_packages: whether anything besides us feeds the MIME database.
other_mime_packages() {
  [ -n "$(find "$mime_dir/packages" -mindepth 1 -maxdepth 1 2>/dev/null | head -n 1)" ]
}

# update_cache CACHE: runs its updater when the system has it; its output only when it fails.
update_cache() {
  local out
  case $1 in
    mime)
      [ -d "$mime_dir/packages" ] && command -v update-mime-database >/dev/null || return 0
      out=$(update-mime-database "$mime_dir" 2>&1) || echo "install: update-mime-database failed: $out" >&2 ;;
    desktop)
      [ -d "$apps_dir" ] && command -v update-desktop-database >/dev/null || return 0
      out=$(update-desktop-database "$apps_dir" 2>&1) || echo "install: update-desktop-database failed: $out" >&2 ;;
    icons)
      # only an icon cache that is there already needs refreshing; without one the theme is read as it is
      [ -f "$icons_dir/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null || return 0
      out=$(gtk-update-icon-cache --force --ignore-theme-index --quiet "$icons_dir" 2>&1) ||
        echo "install: gtk-update-icon-cache failed: $out" >&2 ;;
  esac
  return 0
}

# --- Removing ------------------------------------------------------------------------------------

# remove_installed: removes what the list names; false when there is no list.
remove_installed() {
  [ -f "$manifest" ] || return 1
  local kind detail path i removed=0
  local folders=() kept=() generated_mime=() generated_desktop=()
  while IFS=$'\t' read -r kind detail path; do
    [ -n "$path" ] || continue
    case $kind in
      f)
        if [ -f "$path" ] && [ ! -L "$path" ]; then
          if [ "$(sha256sum <"$path" | cut -d' ' -f1)" = "$detail" ]; then
            rm -f "$path"
            removed=$((removed + 1))
          else
            kept+=("$path")
          fi
        fi ;;
      l)
        if [ -L "$path" ] && [ "$(readlink "$path")" = "$detail" ]; then
          rm -f "$path"
          removed=$((removed + 1))
        fi ;;
      d) folders+=("$path") ;;
      g)
        case $detail in
          mime) generated_mime+=("$path") ;;
          desktop) generated_desktop+=("$path") ;;
        esac ;;
    esac
  done <"$manifest"
  rm -f "$manifest"

  # A cache the install made goes when nothing else feeds it now; otherwise it is brought up to date.
  if [ ${#generated_mime[@]} -gt 0 ] && ! other_mime_packages; then
    rm -f "${generated_mime[@]}"
  else
    update_cache mime
  fi
  update_cache desktop
  # entries without file types leave the desktop's cache empty: one the install made goes then
  if [ ${#generated_desktop[@]} -gt 0 ] && ! grep -qs '=' "$apps_dir/mimeinfo.cache"; then
    rm -f "${generated_desktop[@]}"
  fi
  update_cache icons

  # the folders it made, deepest first, when they are empty now
  for ((i = ${#folders[@]} - 1; i >= 0; i--)); do
    rmdir "${folders[i]}" 2>/dev/null || true
  done

  echo "install: removed $removed files and links"
  for path in "${kept[@]}"; do
    echo "install: kept $(shown "$path"): it has changed since it was installed" >&2
  done
  return 0
}

if [ "$action" = uninstall ]; then
  if remove_installed; then
    echo "install: Zelto is removed; your kits and settings in $(shown "$HOME/.config/Fennick") stay"
  else
    echo "install: nothing to remove: no install of Zelto found ($(shown "$manifest") is missing)"
  fi
  exit 0
fi

# --- Building and finding what to install --------------------------------------------------------

if [ "$build" = 1 ]; then
  # a first build needs the Debian packages; later ones only build what changed
  [ -f "$build_dir/CMakeCache.txt" ] || bash "$root/scripts/setup.sh"
  echo "install: building in $build_dir"
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" --target Zelto_Standalone Zelto_VST3 Zelto_LV2 zelto-render
fi

[ -f "$build_dir/CMakeCache.txt" ] || die "$build_dir is not a build folder (run without --no-build to build)"
config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
artefacts="$build_dir/plugin/Zelto_artefacts/${config:-Release}"
standalone="$artefacts/Standalone"
lv2_built="$artefacts/LV2/Zelto.lv2"
vst3_built="$artefacts/VST3/Zelto.vst3"
render_built="$build_dir/tools/zelto-render"
for need in "$standalone/Zelto" "$standalone/zelto-webview" "$lv2_built/manifest.ttl" "$lv2_built/zelto-webview" \
  "$vst3_built/Contents/x86_64-linux/Zelto.so" "$vst3_built/Contents/x86_64-linux/zelto-webview" "$render_built"; do
  [ -f "$need" ] || die "$need is missing: build first (bash scripts/install.sh without --no-build)"
done

work=$(mktemp -d)
entries="$work/entries"
: >"$entries"
completed=0
# An install that stops part-way still lists what it put in place, so that --uninstall can take it away.
finish() {
  if [ "$completed" = 0 ] && [ -s "$entries" ]; then
    put_dir "$manifest_dir"
    cat "$entries" >>"$manifest"
    echo "install: stopped part-way; bash scripts/install.sh --uninstall removes what was put in place" >&2
  fi
  rm -rf "$work"
}
trap finish EXIT

# the icon in the theme's sizes (the SVG alone when no renderer is installed)
icons_rendered=1
bash "$root/packaging/render-icons.sh" "$root/packaging/zelto.svg" "$work/icons" "$app_id" || icons_rendered=0

# The desktop entry starts the installed program by its full path: ~/.local/bin need not be on the PATH
# of a desktop session. Quoted as the desktop entry format wants it; a path with characters that need
# escaping there falls back to the name.
exec_path="$bin_dir/zelto"
if [[ $exec_path =~ ^[A-Za-z0-9/._+-]+$ ]]; then
  exec_line=$exec_path
elif [[ ! $exec_path =~ [\"\`\$\\%] ]]; then
  exec_line="\"$exec_path\""
else
  echo "install: the desktop entry starts \"zelto\" from the PATH: $(shown "$exec_path") cannot be written in it" >&2
  exec_line=zelto
fi
# (split around the placeholder: a replacement pattern would read "&" in the path as the match)
entry=$(<"$root/packaging/$app_id.desktop.in")
printf '%s%s%s\n' "${entry%%@ZELTO_EXEC@*}" "$exec_line" "${entry#*@ZELTO_EXEC@}" >"$work/$app_id.desktop"

# --- Installing ----------------------------------------------------------------------------------

if [ -f "$manifest" ]; then
  echo "install: replacing the earlier install"
  remove_installed
fi
for bundle in "$lv2_bundle" "$vst3_bundle"; do
  [ ! -e "$bundle" ] || echo "install: $(shown "$bundle") was there already (not from this script): its files are replaced" >&2
done

put_tree "$lv2_built" "$lv2_bundle"
put_tree "$vst3_built" "$vst3_bundle"
put_file "$standalone/Zelto" "$lib_dir/Zelto"
put_file "$standalone/zelto-webview" "$lib_dir/zelto-webview"
put_link ../lib/zelto/Zelto "$bin_dir/zelto"
put_file "$render_built" "$bin_dir/zelto-render"
put_file "$work/$app_id.desktop" "$apps_dir/$app_id.desktop"
put_file "$root/packaging/zelto.svg" "$icons_dir/scalable/apps/$app_id.svg"
[ "$icons_rendered" = 0 ] || put_tree "$work/icons" "$icons_dir"
put_file "$root/packaging/$app_id.xml" "$mime_dir/packages/$app_id.xml"

# The caches: what an updater makes where there was no cache is noted, so that --uninstall can take it
# away again when nothing else needs it.
# mime_entries: what the MIME folder holds besides its packages, one path a line, sorted.
mime_entries() {
  find "$mime_dir" -mindepth 1 -path "$mime_dir/packages" -prune -o -print | LC_ALL=C sort
}
had_mime=0
[ -f "$mime_dir/mime.cache" ] && had_mime=1
mime_entries >"$work/mime-before"
update_cache mime
if [ "$had_mime" = 0 ] && [ -f "$mime_dir/mime.cache" ]; then
  while IFS= read -r path; do
    if [ -d "$path" ]; then
      record d - "$path"
    else
      record g mime "$path"
    fi
  done < <(mime_entries | LC_ALL=C comm -13 "$work/mime-before" -)
fi
had_desktop=0
[ -f "$apps_dir/mimeinfo.cache" ] && had_desktop=1
update_cache desktop
[ "$had_desktop" = 1 ] || [ ! -f "$apps_dir/mimeinfo.cache" ] || record g desktop "$apps_dir/mimeinfo.cache"
update_cache icons

put_dir "$manifest_dir"
cp "$entries" "$manifest"
completed=1

echo "install: Zelto $(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt") installed for $(id -un):"
echo "  LV2 plug-in     $(shown "$lv2_bundle")"
echo "  VST3 plug-in    $(shown "$vst3_bundle")"
echo "  application     $(shown "$bin_dir/zelto") (in the applications menu as Zelto)"
echo "  loop renderer   $(shown "$bin_dir/zelto-render")"
echo "  file types      .zeltopreset .zeltosound .zeltostate .kit open with Zelto"
[ "$icons_rendered" = 1 ] || echo "install: the icon is installed as SVG only (install librsvg2-bin for its PNG sizes)" >&2
case ":${PATH:-}:" in
  *":$bin_dir:"*) ;;
  *) echo "  note: $(shown "$bin_dir") is not on your PATH; a new login usually adds it, or start $(shown "$bin_dir/zelto")" ;;
esac
echo "  remove it with: bash scripts/install.sh --uninstall"
