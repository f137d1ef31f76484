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
# module's rendering, and of each batch, is kept), CLIP (default 60
# seconds), BASELINE (another build's quandrel-play, say the main branch's:
# measured the same way in the same run, for a before and after under the
# same load).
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

# The folder one module after another, every program on a module before the
# next module, so that a change in the machine's load falls on all of them
# alike. For each module the least wall and the least CPU time over RUNS
# runs are kept, and summed over the folder. Prints "PROGRAM wall cpu audio"
# for each program.
# one_by_one SECONDS PROGRAM... (q quandrel-play, x libxmp, b the baseline;
# SECONDS empty for whole songs)
one_by_one() {
  local seconds=$1 which module w c r i
  shift
  local -A best_w=() best_c=() sum_w=() sum_c=() sum_a=()
  for which in "$@"; do sum_w[$which]=0 sum_c[$which]=0 sum_a[$which]=0; done
  for module in "${modules[@]}"; do
    best_w=() best_c=()
    for ((r = 0; r < runs; r++)); do
      for which in "$@"; do
        rm -f "$work/o.wav"
        case $which in
          q) read -r w c <<<"$(time_of "$player" "$module" -j 1 -o "$work/o.wav" \
               ${seconds:+--seconds "$seconds"})" ;;
          b) read -r w c <<<"$(time_of "$baseline" "$module" -j 1 -o "$work/o.wav" \
               ${seconds:+--seconds "$seconds"})" ;;
          x) read -r w c <<<"$(time_of "$xmp_render" "$module" "$work/o.wav" 44100 $seconds)" ;;
        esac
        if [[ -z ${best_w[$which]:-} ]] || awk -v a="$w" -v b="${best_w[$which]}" 'BEGIN { exit !(a < b) }'; then
          best_w[$which]=$w
        fi
        if [[ -z ${best_c[$which]:-} ]] || awk -v a="$c" -v b="${best_c[$which]}" 'BEGIN { exit !(a < b) }'; then
          best_c[$which]=$c
        fi
        if ((r == 0)); then
          sum_a[$which]=$(awk -v a="${sum_a[$which]}" -v b="$(wav_seconds "$work/o.wav")" 'BEGIN { print a + b }')
        fi
      done
    done
    for which in "$@"; do
      sum_w[$which]=$(awk -v a="${sum_w[$which]}" -v b="${best_w[$which]}" 'BEGIN { print a + b }')
      sum_c[$which]=$(awk -v a="${sum_c[$which]}" -v b="${best_c[$which]}" 'BEGIN { print a + b }')
    done
  done
  for which in "$@"; do echo "$which ${sum_w[$which]} ${sum_c[$which]} ${sum_a[$which]}"; done
}

# One batch's wall time, in a fresh output folder.
batch_once() {
  local w c
  rm -rf "$work/out"
  mkdir -p "$work/out"
  read -r w c <<<"$(time_of "$@")"
  echo "$w"
}

# The least of two wall times.
least() {
  if [[ -z $1 ]] || awk -v a="$2" -v b="$1" 'BEGIN { exit !(a < b) }'; then echo "$2"; else echo "$1"; fi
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
  programs=(q x)
  [[ -n $baseline ]] && programs+=(b)
  declare -A got=()
  while read -r which w c a; do got[$which]="$w $c $a"; done < <(one_by_one "$seconds" "${programs[@]}")
  read -r qw qc qa <<<"${got[q]}"
  read -r xw xc xa <<<"${got[x]}"
  report "$name" "$qw" "$qc" "$qa" "$xw" "$xc" "$xa"
  if [[ -n $baseline ]]; then
    read -r bw bc ba <<<"${got[b]}"
    report "  baseline" "$bw" "$bc" "$ba" "$xw" "$xc" "$xa"
  fi
done
echo "cpu_ms/s: CPU milliseconds (user + system) per second of audio; the ratios are"
echo "libxmp's time per second of audio over quandrel-play's (above 1: quandrel-play is faster)."

printf '%s\n' "${modules[@]}" >"$work/list"
# The batches in turn, RUNS times, the least wall time of each kept.
x2="" q1="" q2="" b1="" b2=""
for ((r = 0; r < runs; r++)); do
  x2=$(least "$x2" "$(batch_once sh -c "xargs -d '\n' -P 2 -I{} sh -c '\"$xmp_render\" \"\$1\" \"$work/out/\$(basename \"\$1\").wav\"' _ {} <\"$work/list\"")")
  q1=$(least "$q1" "$(batch_once "$player" -j 1 --force "${modules[@]}" -o "$work/out/")")
  q2=$(least "$q2" "$(batch_once "$player" -j 2 --force "${modules[@]}" -o "$work/out/")")
  if [[ -n $baseline ]]; then
    b1=$(least "$b1" "$(batch_once "$baseline" -j 1 --force "${modules[@]}" -o "$work/out/")")
    b2=$(least "$b2" "$(batch_once "$baseline" -j 2 --force "${modules[@]}" -o "$work/out/")")
  fi
done
batch_report() {  # label one_job two_jobs
  awk -v l="$1" -v q1="$2" -v q2="$3" -v x2="$x2" 'BEGIN {
    printf "batch of the folder, wall time: %s -j 1 %.2f s, -j 2 %.2f s (%.2fx faster); libxmp two at a time %.2f s (%.2fx %s -j 2)\n",
      l, q1, q2, q1 / q2, x2, x2 / q2, l
  }'
}
batch_report quandrel-play "$q1" "$q2"
if [[ -n $baseline ]]; then batch_report baseline "$b1" "$b2"; fi
