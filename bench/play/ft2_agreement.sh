#!/usr/bin/env bash
# How closely quandrel-play's ft2 replay agrees with libopenmpt, against how
# closely libxmp does, song by song.
#
#   bench/play/ft2_agreement.sh [MODULE.xm|MODULE.mod|MODULE.s3m ...]
#   bench/play/ft2_agreement.sh cases   # MOD and S3M behaviour cases, per side
#   bench/play/ft2_agreement.sh songs   # MOD and S3M songs, per side
#   bench/play/ft2_agreement.sh it-cases  # IT behaviour cases, per side
#   bench/play/ft2_agreement.sh it-songs  # IT songs, per side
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
# MOD, S3M and IT modules play in quandrel-play's replay of their own tracker
# (ProTracker, Scream Tracker 3, Impulse Tracker: the default for those formats), and each
# side is compared on its own (ft2_agreement.py --sides): the behaviour
# cases often play a faithful version on one side and a reference on the
# other. Every render then gets a verdict, and the script ends with how many
# of ours and of libxmp's agree with libopenmpt's. `cases` takes every file
# of ../shared/cases-mod and ../shared/cases-s3m, `songs` the MOD and S3M
# files of ../shared/songs; `it-cases` and `it-songs` the same for IT
# (../shared/cases-it). libxmp plays MOD with full stereo separation
# (-P 100), as libopenmpt and quandrel-play do.
#
# openmpt123, xmp and python3-numpy are comparison-only tools: the script
# installs them through scripts/setup.sh. Environment: PLAYER (a
# quandrel-play to use as it is, rather than building one), BUILD_DIR (default
# build-bench-play at the top of the repo), QUANDREL_XM_DIR (default
# ../shared/xm next to the repo), OUT_DIR (renders; default a temporary
# folder, removed at the end).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench-play}
xm_dir=${QUANDREL_XM_DIR:-$root/../shared/xm}
shared=${QUANDREL_SHARED_DIR:-$root/../shared}

"$root/scripts/setup.sh" openmpt123 xmp python3-numpy

if [[ -n "${PLAYER:-}" ]]; then
  player=$PLAYER  # a quandrel-play already built
else
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUANDREL_TESTS=OFF \
    -DQUANDREL_BENCH=OFF >/dev/null
  cmake --build "$build" --target quandrel-play -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
  player="$build/tools/play/quandrel-play"
fi

if [[ "${1:-}" == cases ]]; then
  modules=("$shared"/cases-mod/*.mod "$shared"/cases-s3m/*.s3m)
elif [[ "${1:-}" == songs ]]; then
  modules=("$shared"/songs/*.mod "$shared"/songs/*.s3m)
elif [[ "${1:-}" == it-cases ]]; then
  modules=("$shared"/cases-it/*.it)
elif [[ "${1:-}" == it-songs ]]; then
  modules=("$shared"/songs/*.it)
elif (($# > 0)); then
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

ours_agree=0
xmp_agree=0
sided=0
for module in "${modules[@]}"; do
  file=$(basename "$module")
  name=${file%.*}
  echo "== $file"
  # The first subsong only: openmpt123 plays by default every subsong it
  # finds behind the end markers of the order list, one after the other
  # (penguin-command-datajack.s3m: 40 s more), where the tracker stops.
  openmpt123 --batch --quiet --samplerate 44100 --no-float "${openmpt_interp[@]}" --subsong 0 --force \
    -o "$out/$name.openmpt.wav" "$module" >/dev/null 2>&1
  case "${file,,}" in
    *.xm)
      xmp --quiet "${xmp_interp[@]}" -f 44100 -o "$out/$name.xmp.wav" "$module" >/dev/null 2>&1
      "$player" --replay ft2 "$module" -o "$out/$name.ft2.wav"
      "$player" --replay quandrel "$module" -o "$out/$name.quandrel.wav"
      /usr/bin/python3 "$here/ft2_agreement.py" "$out/$name.openmpt.wav" "$out/$name.ft2.wav" \
        "$out/$name.xmp.wav" "$out/$name.quandrel.wav"
      ;;
    *)
      xmp --quiet "${xmp_interp[@]}" -P 100 -f 44100 -o "$out/$name.xmp.wav" "$module" \
        >/dev/null 2>&1 || true
      "$player" "$module" -o "$out/$name.ours.wav"
      if [[ ! -s "$out/$name.xmp.wav" ]]; then
        echo "libxmp: no render"
        /usr/bin/python3 "$here/ft2_agreement.py" --sides "$out/$name.openmpt.wav" \
          "$out/$name.ours.wav" | tee "$out/$name.verdict"
      else
        /usr/bin/python3 "$here/ft2_agreement.py" --sides "$out/$name.openmpt.wav" \
          "$out/$name.ours.wav" "$out/$name.xmp.wav" | tee "$out/$name.verdict"
      fi
      sided=$((sided + 1))
      grep -q "ours.wav: .*agrees: yes" "$out/$name.verdict" && ours_agree=$((ours_agree + 1))
      grep -q "xmp.wav: .*agrees: yes" "$out/$name.verdict" && xmp_agree=$((xmp_agree + 1))
      ;;
  esac
done
if ((sided > 0)); then
  echo "agree with libopenmpt: ours $ours_agree of $sided, libxmp $xmp_agree of $sided"
fi
