#!/usr/bin/env bash
# Installs the player library into a temporary prefix, builds every example
# against it with pkg-config (shared, and the render example static too) and
# with find_package, and the start that docs/api.md gives, and checks that the render example writes, byte for
# byte, the WAV that quandrel-play renders of the same module.
#   package_test.sh BUILD_DIR SOURCE_DIR QUANDREL_PLAY MODULE
set -euo pipefail
build=$1
source=$2
play=$3
module=$4
if [[ ! -f "$module" ]]; then
  echo "no module at $module; skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
examples=$source/examples

cmake --install "$build" --prefix "$prefix" >/dev/null

# ---- pkg-config ----
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
cflags=$(pkg-config --cflags quandrel-player)
libs=$(pkg-config --libs quandrel-player)
warn=(-Wall -Wextra -pedantic -Werror)
mkdir "$work/pc"
cc -std=c99 "${warn[@]}" $cflags "$examples/play.c" -o "$work/pc/play" $libs
cc -std=c99 "${warn[@]}" $cflags "$examples/render_wav.c" -o "$work/pc/render_wav" $libs
c++ -std=c++17 "${warn[@]}" $cflags $(pkg-config --cflags sdl2) "$examples/flash.cpp" \
  -o "$work/pc/flash" $libs $(pkg-config --libs sdl2)
# The start that docs/api.md gives, as it stands there.
sed -n '/^```c$/,/^```$/p' "$source/docs/api.md" | sed '1d;$d' >"$work/start.c"
cc -std=c99 "${warn[@]}" $cflags "$work/start.c" -o "$work/pc/start" $libs
# The C++ headers installed hold everything they include.
printf '#include "%s"\n' player/player.h player/song.h player/stream.h player/memory_stream.h \
  player/file_stream.h platform/audio_device.h >"$work/headers.cpp"
c++ -std=c++20 "${warn[@]}" $cflags -fsyntax-only "$work/headers.cpp"
# The static library, with what it needs from --static.
static_libs=$(pkg-config --static --libs quandrel-player | sed 's/-lquandrel-player//')
cc -std=c99 "${warn[@]}" $cflags "$examples/render_wav.c" -o "$work/pc/render_wav_static" \
  "$prefix/lib/libquandrel-player.a" $static_libs

# ---- find_package ----
cmake -S "$examples" -B "$work/cm" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  >/dev/null
cmake --build "$work/cm" -j 2 >/dev/null

# ---- the same WAV as quandrel-play ----
settings=(48000 ft2 cubic)
"$play" "$module" --wav "$work/expected.wav" --rate "${settings[0]}" --replay "${settings[1]}" \
  --interpolation "${settings[2]}" --jobs 1 --quiet
for renderer in "$work/pc/render_wav" "$work/pc/render_wav_static" "$work/cm/example_render_wav"; do
  LD_LIBRARY_PATH=$prefix/lib "$renderer" "$module" "$work/got.wav" "${settings[@]}" >/dev/null
  if ! cmp "$work/expected.wav" "$work/got.wav"; then
    echo "$renderer: its WAV differs from quandrel-play's" >&2
    exit 1
  fi
done
# The shared examples run on the installed library, not on the build's.
loaded=$(LD_LIBRARY_PATH=$prefix/lib ldd "$work/pc/render_wav")
if [[ "$loaded" != *"$prefix/lib/libquandrel-player.so.1"* ]]; then
  echo "the example does not load the installed library" >&2
  exit 1
fi
echo "installed, examples built both ways, WAV equal to quandrel-play's ($(stat -c %s "$work/expected.wav") bytes)"
