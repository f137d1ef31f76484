#!/usr/bin/env bash
# Render speed of `quandrel-play --wav` against libxmp, whole process included.
#
#   bench/play/compare.sh [MODULE.xm ...]
#
# Renders each module once through (one pass, 44100 Hz, 16-bit stereo WAV)
# with quandrel-play and with a small C program against libxmp (linear
# interpolation), RUNS times each (default 3), keeps the best wall time of
# each, and prints how many times real time each renders and their ratio.
# Without arguments it takes the whole songs of the shared XM folder.
#
# libxmp is a benchmark-only dependency: the script installs Debian's
# libxmp-dev through scripts/setup.sh and builds the C program with cc.
# Environment: BUILD_DIR (default build-bench-play at the top of the repo),
# QUANDREL_XM_DIR (default ../shared/xm next to the repo), RUNS.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench-play}
xm_dir=${QUANDREL_XM_DIR:-$root/../shared/xm}
runs=${RUNS:-3}

"$root/scripts/setup.sh" libxmp-dev

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUANDREL_TESTS=OFF \
  -DQUANDREL_BENCH=OFF >/dev/null
cmake --build "$build" --target quandrel-play -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
player="$build/tools/play/quandrel-play"
xmp_render="$build/bench/play/xmp_render"
mkdir -p "$(dirname "$xmp_render")"
cc -O2 -o "$xmp_render" "$here/xmp_render.c" $(pkg-config --cflags --libs libxmp)

if (($# > 0)); then
  modules=("$@")
else
  modules=()
  for name in dontyou roadblas grass_near_the_house xyce-dans_la_rue ZALZA_-_Tekilla_groove \
    MRHPx-HBTN_LUCiFER JUHO_-_Ihana_paiva; do
    modules+=("$xm_dir/$name.xm")
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best wall time in seconds of RUNS runs of a command.
best_time() {
  local best="" start end t
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    t=$(((end - start) / 1000))
    if [[ -z "$best" || $t -lt $best ]]; then best=$t; fi
  done
  echo "$best"  # microseconds
}

# Seconds of audio in a 16-bit stereo 44100 Hz WAV file.
wav_seconds() {
  local bytes
  bytes=$(stat -c %s "$1")
  awk -v b="$bytes" 'BEGIN { printf "%.3f", (b - 44) / 4 / 44100 }'
}

printf '%-28s %8s %10s %9s %10s %9s %7s\n' module song_s quandrel_s x_real libxmp_s x_real ratio
total_q_song=0 total_x_song=0 total_q=0 total_x=0
for module in "${modules[@]}"; do
  name=$(basename "$module" .xm)
  q_us=$(best_time "$player" "$module" --wav "$work/q.wav")
  x_us=$(best_time "$xmp_render" "$module" "$work/x.wav")
  q_song=$(wav_seconds "$work/q.wav")
  x_song=$(wav_seconds "$work/x.wav")
  awk -v n="$name" -v qs="$q_song" -v xs="$x_song" -v q="$q_us" -v x="$x_us" 'BEGIN {
    qrt = qs / (q / 1e6); xrt = xs / (x / 1e6)
    printf "%-28s %8.1f %10.3f %8.0fx %10.3f %8.0fx %6.2fx\n", n, qs, q / 1e6, qrt, x / 1e6, xrt, qrt / xrt
  }'
  total_q_song=$(awk -v a="$total_q_song" -v b="$q_song" 'BEGIN { print a + b }')
  total_x_song=$(awk -v a="$total_x_song" -v b="$x_song" 'BEGIN { print a + b }')
  total_q=$((total_q + q_us))
  total_x=$((total_x + x_us))
done
awk -v qs="$total_q_song" -v xs="$total_x_song" -v q="$total_q" -v x="$total_x" 'BEGIN {
  qrt = qs / (q / 1e6); xrt = xs / (x / 1e6)
  printf "%-28s %8.1f %10.3f %8.0fx %10.3f %8.0fx %6.2fx\n", "all", qs, q / 1e6, qrt, x / 1e6, xrt, qrt / xrt
}'
echo "song_s: seconds of audio quandrel-play wrote (libxmp's pass may differ a little);"
echo "x_real: audio seconds per wall-clock second; ratio: quandrel-play's x_real over libxmp's."
