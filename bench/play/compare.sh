#!/usr/bin/env bash
# Render speed of `quandrel-play --wav` against libxmp, whole process included.
#
#   bench/play/compare.sh [MODULE.xm ...]
#
# Renders each module once through (one pass, 44100 Hz, 16-bit stereo WAV)
# with quandrel-play and with a small C program against libxmp (linear
# interpolation), RUNS times each (default 5), keeps the least wall and CPU
# time of each, and prints how many times real time each renders and their ratio.
# Without arguments it takes the whole songs of the shared XM folder.
#
# libxmp is a benchmark-only dependency: the script installs Debian's
# libxmp-dev through scripts/setup.sh and builds the C program with cc.
# Environment: BUILD_DIR (default build-bench-play at the top of the repo),
# QUANDREL_XM_DIR (default ../shared/xm next to the repo), RUNS, JOBS (passed
# to quandrel-play as --jobs; by default it renders a long song in parts side
# by side, one process per processor).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench-play}
xm_dir=${QUANDREL_XM_DIR:-$root/../shared/xm}
runs=${RUNS:-5}
jobs=()
[[ -n "${JOBS:-}" ]] && jobs=(--jobs "$JOBS")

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

# "wall cpu" in seconds: the least wall time and the least CPU time (user +
# system) of the whole process among RUNS runs. Other work on the machine
# only ever adds time, so the least of several runs is the steadiest figure.
# best_time OUT COMMAND...: OUT, the file the command writes, is removed
# (untimed) before each run, so that every run writes a new file, as a user's
# conversion does, rather than paying for dropping the last run's file.
best_time() {
  local out=$1 best="" best_cpu="" line real user sys cpu
  shift
  for ((i = 0; i < runs; i++)); do
    rm -f "$out"
    sync -f "$(dirname "$out")" 2>/dev/null || true
    line=$( { TIMEFORMAT='%3R %3U %3S'; time "$@" >/dev/null 2>&1; } 2>&1)
    read -r real user sys <<<"$line"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
    if [[ -z "$best" ]] || awk -v a="$real" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$real
    fi
    if [[ -z "$best_cpu" ]] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN { exit !(a < b) }'; then
      best_cpu=$cpu
    fi
  done
  echo "$best $best_cpu"
}

# Seconds of audio in a 16-bit stereo 44100 Hz WAV file.
wav_seconds() {
  local bytes
  bytes=$(stat -c %s "$1")
  awk -v b="$bytes" 'BEGIN { printf "%.3f", (b - 44) / 4 / 44100 }'
}

printf '%-24s | %7s %7s %7s %6s | %7s %7s %7s %6s | %6s %6s\n' module \
  song_s wall_s x_real cpu_s song_s wall_s x_real cpu_s ratio cpu_r
printf '%-24s | %-30s | %-30s |\n' "" "quandrel-play" "libxmp"
sum_qs=0 sum_xs=0 sum_qw=0 sum_xw=0 sum_qc=0 sum_xc=0
row() {
  awk -v n="$1" -v qs="$2" -v qw="$3" -v qc="$4" -v xs="$5" -v xw="$6" -v xc="$7" 'BEGIN {
    qrt = qs / qw; xrt = xs / xw
    printf "%-24s | %7.1f %7.3f %6.0fx %6.3f | %7.1f %7.3f %6.0fx %6.3f | %5.2fx %5.2fx\n",
      n, qs, qw, qrt, qc, xs, xw, xrt, xc, qrt / xrt, (qs / qc) / (xs / xc)
  }'
}
add() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }
for module in "${modules[@]}"; do
  name=$(basename "$module" .xm)
  if ! reason=$("$player" "$module" --info 2>&1 >/dev/null); then
    printf '%-24s refused: %s\n' "$name" "${reason#quandrel-play: $module: }"
    continue
  fi
  read -r qw qc <<<"$(best_time "$work/q.wav" "$player" "$module" --wav "$work/q.wav" "${jobs[@]}")"
  read -r xw xc <<<"$(best_time "$work/x.wav" "$xmp_render" "$module" "$work/x.wav")"
  qs=$(wav_seconds "$work/q.wav")
  xs=$(wav_seconds "$work/x.wav")
  row "$name" "$qs" "$qw" "$qc" "$xs" "$xw" "$xc"
  sum_qs=$(add "$sum_qs" "$qs"); sum_xs=$(add "$sum_xs" "$xs")
  sum_qw=$(add "$sum_qw" "$qw"); sum_xw=$(add "$sum_xw" "$xw")
  sum_qc=$(add "$sum_qc" "$qc"); sum_xc=$(add "$sum_xc" "$xc")
done
row all "$sum_qs" "$sum_qw" "$sum_qc" "$sum_xs" "$sum_xw" "$sum_xc"
echo "song_s: seconds of audio written (each program decides its own pass);"
echo "x_real: audio seconds per wall-clock second, each program over its own audio;"
echo "ratio: quandrel-play's x_real over libxmp's; cpu_rat: the same over user + system time."
