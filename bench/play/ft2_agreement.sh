#!/usr/bin/env bash
# How closely quandrel-play's ft2 replay agrees with libopenmpt, against how
# closely libxmp does, song by song.
#
#   bench/play/ft2_agreement.sh [MODULE.xm ...]
#
# Renders each module once through at 44100 Hz, 16-bit stereo, with
# quandrel-play (--replay ft2, and --replay quandrel for comparison), with
# openmpt123 (libopenmpt) and with xmp (libxmp), and prints for each render
# of ours and of libxmp the mean difference from libopenmpt's render of the
# loudness envelope and of a coarse spectrum, every 100 ms, and the overall
# level apart from the loudness shape (ft2_agreement.py). Smaller is closer. The peers interpolate linearly, as our mixer does, so
# that the spectra compare the replays rather than the interpolation
# (INTERP=default leaves them at their own defaults: 8-tap sinc and spline).
# Without arguments it takes the whole songs of the shared XM folder.
#
# openmpt123, xmp and python3-numpy are comparison-only tools: the script
# installs them through scripts/setup.sh. Environment: BUILD_DIR (default
# build-bench-play at the top of the repo), QUANDREL_XM_DIR (default
# ../shared/xm next to the repo), OUT_DIR (renders; default a temporary
# folder, removed at the end).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench-play}
xm_dir=${QUANDREL_XM_DIR:-$root/../shared/xm}

"$root/scripts/setup.sh" openmpt123 xmp python3-numpy

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUANDREL_TESTS=OFF \
  -DQUANDREL_BENCH=OFF >/dev/null
cmake --build "$build" --target quandrel-play -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
player="$build/tools/play/quandrel-play"

if (($# > 0)); then
  modules=("$@")
else
  modules=()
  for name in dontyou roadblas grass_near_the_house xyce-dans_la_rue ZALZA_-_Tekilla_groove \
    MRHPx-HBTN_LUCiFER JUHO_-_Ihana_paiva; do
    modules+=("$xm_dir/$name.xm")
  done
fi

openmpt_interp=(--filter 2)
xmp_interp=(-i linear)
if [[ "${INTERP:-linear}" == default ]]; then
  openmpt_interp=()
  xmp_interp=()
fi

if [[ -n "${OUT_DIR:-}" ]]; then
  out=$OUT_DIR
  mkdir -p "$out"
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi

for module in "${modules[@]}"; do
  name=$(basename "$module" .xm)
  echo "== $name"
  openmpt123 --batch --quiet --samplerate 44100 --no-float "${openmpt_interp[@]}" --force \
    -o "$out/$name.openmpt.wav" "$module" >/dev/null 2>&1
  xmp --quiet "${xmp_interp[@]}" -f 44100 -o "$out/$name.xmp.wav" "$module" >/dev/null 2>&1
  "$player" --replay ft2 "$module" -o "$out/$name.ft2.wav"
  "$player" --replay quandrel "$module" -o "$out/$name.quandrel.wav"
  /usr/bin/python3 "$here/ft2_agreement.py" "$out/$name.openmpt.wav" "$out/$name.ft2.wav" \
    "$out/$name.xmp.wav" "$out/$name.quandrel.wav"
done
