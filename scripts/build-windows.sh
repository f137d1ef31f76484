#!/usr/bin/env bash
# Builds the Windows programs with Debian's mingw-w64 and packs them:
#   scripts/build-windows.sh [DIR [cmake options...]]     (default build-windows)
# DIR/quandrel.exe, DIR/quandrel-play.exe and DIR/quandrel-windows.zip (the two
# programs and a readme). Installs what it needs (mingw-w64, zip) when it is
# missing. The pictures and the module are made by a quandrel-assetgen built
# for this machine first, in DIR/host (or the one QUANDREL_ASSETGEN names).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$(realpath -m "${1:-build-windows}")
shift || true
jobs=$(nproc 2>/dev/null || echo 2)

"$here/scripts/setup.sh" g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev zip

# The generator, for this machine (only it: no tests, no benchmarks), unless
# QUANDREL_ASSETGEN names one already built.
assetgen=${QUANDREL_ASSETGEN:-}
if [[ -z $assetgen ]]; then
  cmake -S "$here" -B "$dir/host" -DQUANDREL_TESTS=OFF -DQUANDREL_BENCH=OFF >/dev/null
  cmake --build "$dir/host" -j "$jobs" --target quandrel-assetgen >/dev/null
  assetgen=$dir/host/tools/assetgen/quandrel-assetgen
fi
assetgen=$(realpath "$assetgen")
fonts=()
for font in DejaVuSans-Bold.ttf DejaVuSans.ttf; do
  path=$(find /usr/share/fonts /usr/local/share/fonts -name "$font" -print -quit 2>/dev/null || true)
  if [[ -z $path ]]; then
    echo "build-windows: $font not found: install fonts-dejavu-core" >&2
    exit 1
  fi
  fonts+=("$path")
done

cmake -S "$here" -B "$dir/win" -DCMAKE_TOOLCHAIN_FILE="$here/scripts/windows-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQUANDREL_ASSETGEN="$assetgen" \
  -DQUANDREL_FONT_BOLD="${fonts[0]}" -DQUANDREL_FONT_REGULAR="${fonts[1]}" "$@" >/dev/null
cmake --build "$dir/win" -j "$jobs" --target quandrel quandrel-play >/dev/null

cp "$dir/win/shell/quandrel.exe" "$dir/win/tools/play/quandrel-play.exe" "$dir/"
x86_64-w64-mingw32-strip "$dir/quandrel.exe" "$dir/quandrel-play.exe"
rm -f "$dir/quandrel-windows.zip"
(cd "$dir" && cp "$here/docs/windows-readme.txt" readme.txt &&
  zip -q -X quandrel-windows.zip quandrel.exe quandrel-play.exe readme.txt && rm readme.txt)
echo "$dir/quandrel-windows.zip"
