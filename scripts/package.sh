#!/usr/bin/env bash
# Makes the Debian package zelto_<version>_amd64.deb (see cmake/Install.cmake for what it holds).
#
#   bash scripts/package.sh               builds what is out of date (Release, in build/), packs it into build/
#   --build-dir DIR   pack the build folder DIR instead of build/
#   --no-build        build nothing: pack what the build folder holds
#   --output DIR      write the package to DIR (default: the build folder)
#
# Then: sudo apt install ./build/zelto_*.deb    (and sudo apt remove zelto to take it away)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"
build=1
output=""

while [ $# -gt 0 ]; do
  case $1 in
    --no-build) build=0 ;;
    --build-dir | --output)
      [ $# -ge 2 ] || { echo "package: $1 needs a folder" >&2; exit 2; }
      if [ "$1" = --output ]; then
        mkdir -p "$2"
        output=$(cd "$2" && pwd)
      else
        build_dir=$(cd "$2" 2>/dev/null && pwd) || { echo "package: no build folder $2" >&2; exit 2; }
      fi
      shift ;;
    -h | --help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "package: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
output=${output:-$build_dir}

if [ "$build" = 1 ]; then
  [ -f "$build_dir/CMakeCache.txt" ] || bash "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" --target Zelto_Standalone Zelto_VST3 Zelto_LV2 zelto-render zelto-webview zelto_package_files
fi
[ -f "$build_dir/CPackConfig.cmake" ] || { echo "package: $build_dir is not a configured build folder" >&2; exit 1; }

# CPack works in a folder of its own under the output; only the package is kept
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$staging" >"$staging/cpack.log" 2>&1 ||
  { cat "$staging/cpack.log" >&2; echo "package: cpack failed" >&2; exit 1; }
deb=$(find "$staging" -maxdepth 1 -name 'zelto_*.deb' -print -quit)
[ -n "$deb" ] || { cat "$staging/cpack.log" >&2; echo "package: cpack made no package" >&2; exit 1; }
mv -f "$deb" "$output/"
deb="$output/$(basename "$deb")"
echo "package: $deb"

if command -v lintian >/dev/null; then
  # lintian warns when run as root; its findings are what counts
  lintian "$deb" 2>/dev/null | sed 's/^/package: lintian: /' || true
fi
echo "package: install it with: sudo apt install $deb"
