#!/usr/bin/env bash
# Render speed of quandrel-play against libxmp over a whole folder of modules,
# whole process included, three ways:
#
#   1. whole songs, one process per module, one after another (--jobs 1):
#      CPU time (user + system) per second of audio, summed over the folder;
#   2. the first 60 s of each module the same way (fixed costs per file weigh
#      more: start-up, allocation, first touch of buffers);
#   3. the whole folder as one batch on two processors: quandrel-play's own
#      batch (-j 2, one process per module side by side) against libxmp's
#      program run two at a time by xargs -P 2, and quandrel-play -j 1; wall
#      time.
#
#   bench/play/folder.sh [FOLDER]
#
# Every module that both programs take is counted (those either refuses are
# listed and left out). Environment: BUILD_DIR (default build-bench-play at
# the top of the repo), QUANDREL_XM_DIR (default ../shared/xm next to the
# repo; FOLDER overrides it), RUNS (default 3: the least of RUNS runs of each
# measure is kept), CLIP (default 60 seconds), BASELINE (another build's
# quandrel-play, say the main branch's: measured the same way in the same
# run, for a before and after under the same load).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench-play}
folder=${1:-${QUANDREL_XM_DIR:-$root/../shared/xm}}
runs=${RUNS:-3}
clip=${CLIP:-60}

"$root/scripts/setup.sh" libxmp-dev

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUANDREL_TESTS=OFF \
  -DQUANDREL_BENCH=OFF >/dev/null
cmake --build "$build" --target quandrel-play -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
player="$build/tools/play/quandrel-play"
xmp_render="$build/bench/play/xmp_render"
mkdir -p "$(dirname "$xmp_render")"
cc -O2 -o "$xmp_render" "$here/xmp_render.c" $(pkg-config --cflags --libs libxmp)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The modules both programs take, sorted.
modules=()
while IFS= read -r -d '' module; do
  if ! "$player" --info "$module" >/dev/null 2>&1; then
    echo "left out (quandrel-play refuses it): $(basename "$module")"
  elif ! "$xmp_render" "$module" "$work/probe.wav" 44100 1 >/dev/null 2>&1; then
    echo "left out (libxmp refuses it): $(basename "$module")"
  else
    modules+=("$module")
  fi
done < <(find "$folder" -maxdepth 1 -type f -iname '*.xm' -print0 | sort -z)
echo "${#modules[@]} modules"
if ((${#modules[@]} == 0)); then
  echo "no module that both programs take in $folder" >&2
  exit 1
fi
baseline=${BASELINE:-}

# Seconds of audio in a 16-bit stereo 44100 Hz WAV file.
wav_seconds() {
  awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.6f", (b - 44) / 4 / 44100 }'
}

# "wall cpu" of one command, in seconds, user + system time of it and its
# children.
time_of() {
  local line real user sys
  line=$( { TIMEFORMAT='%3R %3U %3S'; time "$@" >/dev/null 2>&1; } 2>&1)
  read -r real user sys <<<"$line"
  awk -v r="$real" -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f %.3f", r, u + s }'
}

# The folder one module after another: "wall cpu audio", the least over RUNS.
# one_by_one PROGRAM [SECONDS]
one_by_one() {
  local which=$1 seconds=${2:-} best_w="" best_c="" audio=0 w c r module
  for ((r = 0; r < runs; r++)); do
    local sum_w=0 sum_c=0 sum_a=0
    for module in "${modules[@]}"; do
      rm -f "$work/o.wav"
      if [[ $which == q || $which == b ]]; then
        read -r w c <<<"$(time_of "$([[ $which == q ]] && echo "$player" || echo "$baseline")" \
          "$module" -j 1 -o "$work/o.wav" ${seconds:+--seconds "$seconds"})"
      else
        read -r w c <<<"$(time_of "$xmp_render" "$module" "$work/o.wav" 44100 $seconds)"
      fi
      sum_w=$(awk -v a="$sum_w" -v b="$w" 'BEGIN { print a + b }')
      sum_c=$(awk -v a="$sum_c" -v b="$c" 'BEGIN { print a + b }')
      sum_a=$(awk -v a="$sum_a" -v b="$(wav_seconds "$work/o.wav")" 'BEGIN { print a + b }')
    done
    audio=$sum_a
    if [[ -z $best_w ]] || awk -v a="$sum_w" -v b="$best_w" 'BEGIN { exit !(a < b) }'; then
      best_w=$sum_w
    fi
    if [[ -z $best_c ]] || awk -v a="$sum_c" -v b="$best_c" 'BEGIN { exit !(a < b) }'; then
      best_c=$sum_c
    fi
  done
  echo "$best_w $best_c $audio"
}

# The least wall time over RUNS of a whole batch.
batch_wall() {
  local best="" w c r
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/out"
    mkdir -p "$work/out"
    read -r w c <<<"$(time_of "$@")"
    if [[ -z $best ]] || awk -v a="$w" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$w; fi
  done
  echo "$best"
}

report() {  # name q_wall q_cpu q_audio x_wall x_cpu x_audio
  awk -v n="$1" -v qw="$2" -v qc="$3" -v qa="$4" -v xw="$5" -v xc="$6" -v xa="$7" 'BEGIN {
    printf "%-22s | %8.1f %7.2f %8.3f | %8.1f %7.2f %8.3f | %5.2fx %5.2fx\n", n, qa, qw,
      1000 * qc / qa, xa, xw, 1000 * xc / xa, (xc / xa) / (qc / qa), (xw / xa) / (qw / qa)
  }'
}

printf '%-22s | %-26s | %-26s | %s\n' "" "quandrel-play -j 1" "libxmp" "libxmp/quandrel"
printf '%-22s | %8s %7s %8s | %8s %7s %8s | %6s %6s\n' measure audio_s wall_s cpu_ms/s \
  audio_s wall_s cpu_ms/s cpu wall
for seconds in "" "$clip"; do
  name="whole songs"
  [[ -n $seconds ]] && name="first ${clip} s"
  read -r qw qc qa <<<"$(one_by_one q "$seconds")"
  read -r xw xc xa <<<"$(one_by_one x "$seconds")"
  report "$name" "$qw" "$qc" "$qa" "$xw" "$xc" "$xa"
  if [[ -n $baseline ]]; then
    read -r bw bc ba <<<"$(one_by_one b "$seconds")"
    report "  baseline" "$bw" "$bc" "$ba" "$xw" "$xc" "$xa"
  fi
done
echo "cpu_ms/s: CPU milliseconds (user + system) per second of audio; the ratios are"
echo "libxmp's time per second of audio over quandrel-play's (above 1: quandrel-play is faster)."

printf '%s\n' "${modules[@]}" >"$work/list"
x2=$(batch_wall sh -c "xargs -d '\n' -P 2 -I{} sh -c '\"$xmp_render\" \"\$1\" \"$work/out/\$(basename \"\$1\").wav\"' _ {} <\"$work/list\"")
for which in "$player" $baseline; do
  q1=$(batch_wall "$which" -j 1 --force "${modules[@]}" -o "$work/out/")
  q2=$(batch_wall "$which" -j 2 --force "${modules[@]}" -o "$work/out/")
  label=quandrel-play
  [[ $which != "$player" ]] && label=baseline
  awk -v l="$label" -v q1="$q1" -v q2="$q2" -v x2="$x2" 'BEGIN {
    printf "batch of the folder, wall time: %s -j 1 %.2f s, -j 2 %.2f s (%.2fx faster); libxmp two at a time %.2f s (%.2fx %s -j 2)\n",
      l, q1, q2, q1 / q2, x2, x2 / q2, l
  }'
done
