#!/usr/bin/env bash
# Builds the song_load fuzz target with clang (libFuzzer, ASan, UBSan) and runs
# it for a bounded time on a seed corpus of the shared XM modules and the
# ProTracker, Scream Tracker 3 and Impulse Tracker behaviour cases (every loader is reached:
# the format is told by the bytes).
#   scripts/fuzz.sh [seconds] [further libFuzzer options...]
# Environment: QUANDREL_XM_DIR (seed modules, default ../shared/xm beside the
# repository), QUANDREL_CASES_MOD_DIR, QUANDREL_CASES_S3M_DIR and
# QUANDREL_CASES_IT_DIR (default ../shared/cases-mod, ../shared/cases-s3m and
# ../shared/cases-it), QUANDREL_FUZZ_DIR (build folder, default build-fuzz).
# Exits non-zero when the fuzzer finds anything; the input that triggered it is
# kept in the build folder as crash-*, leak-*, timeout-* or oom-*.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
shift || true
xm_dir=${QUANDREL_XM_DIR:-$here/../shared/xm}
mod_dir=${QUANDREL_CASES_MOD_DIR:-$here/../shared/cases-mod}
s3m_dir=${QUANDREL_CASES_S3M_DIR:-$here/../shared/cases-s3m}
it_dir=${QUANDREL_CASES_IT_DIR:-$here/../shared/cases-it}
build=${QUANDREL_FUZZ_DIR:-$here/build-fuzz}
cxx=${CXX_FUZZ:-clang++}

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off
       -fsanitize=address,undefined -fno-sanitize-recover=all -I"$here")

# The player and the parts of the platform its output needs (the audio
# device, whose SDL form opens SDL only when asked, and the thread priority):
# the target loads, checks and renders without a device.
mkdir -p "$build/obj"
rm -f "$build"/obj/*.o "$build/libplayer_fuzz.a"
sdl_flags=$(pkg-config --cflags sdl2)
for src in "$here"/player/*.cpp "$here"/platform/audio_device*.cpp \
  "$here"/platform/thread_priority.cpp "$here"/platform/clock.cpp \
  "$here"/platform/library_chatter.cpp "$here"/platform/file_names.cpp; do
  [[ $src == *_win32.cpp ]] && continue  # the Windows build's own forms
  # shellcheck disable=SC2086
  "$cxx" "${flags[@]}" $sdl_flags -fsanitize=fuzzer-no-link -c "$src" \
    -o "$build/obj/$(basename "$src" .cpp).o"
done
ar rcs "$build/libplayer_fuzz.a" "$build"/obj/*.o
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$here/tests/fuzz/song_load_fuzz.cpp" \
  "$build/libplayer_fuzz.a" -pthread -ldl -o "$build/song_load_fuzz"

# New inputs go to a scratch copy of the seeds, never into the shared folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp "$xm_dir"/*.xm "$mod_dir"/*.mod "$s3m_dir"/*.s3m "$it_dir"/*.it "$work/corpus/"

status=0
"$build/song_load_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/" -print_final_stats=1 "$@" "$work/corpus" \
  >"$work/log" 2>&1 || status=$?
tail -n 30 "$work/log"
runs=$(grep -Eo 'Done [0-9]+ runs' "$work/log" | grep -Eo '[0-9]+' || echo "?")
echo "fuzz: $runs executions in ${seconds} s, exit status $status"
exit "$status"
