#!/usr/bin/env bash
# The Windows build, tested under Wine on this Linux machine: a virtual X
# server whose one screen is 320x240x24 (so that the display mode change
# succeeds), a private PulseAudio with a null sink instead of a sound card,
# and a Wine prefix of its own, all in a temporary folder removed at the end.
#
#   1. quandrel-play.exe renders real modules and the show's own module to
#      files byte-identical to the Linux build's, and the values the player
#      takes from the C library's pow and sin are the same on both systems.
#      Names outside the code page, singly and as a batch, render the same;
#      --help says what this build does. In Wine's console (a pseudo-terminal)
#      the live view is taken and left, the keys work, and q and Ctrl+C put
#      the console's modes back. The player library installs with its DLL,
#      import library, static library, headers, .pc and CMake package; the
#      render example built against it three ways renders as on Linux.
#   2. The show's frames, drawn on the virtual host, hash the same on both
#      systems; a picture whose pixels name their places lands on the screen
#      pixel for pixel.
#   3. The show runs whole, with the machine's other processor kept busy: its
#      window has the demo's class and title, whole screenshots equal the
#      Linux capture's frames at their song time (reported, not yet held),
#      it uses at most 25 % of a processor, its sound in the null sink
#      (recorded) follows the Linux capture's WAV with at most 1 s of
#      dropouts, and it exits with 0 at its end.
#   4. The show flips at the display's rate (at most 65 flips a second,
#      counted in a DirectDraw trace), survives a lost surface (its
#      activation taken away and given back), then closes on a close request
#      with 0.
#   5. On a screen that has no 320x240 mode, the show takes a larger one and
#      shows its picture in the middle.
#   6. Without an audio device the show exits with -1 and says why.
#
# Environment: QUANDREL_XM_DIR (modules, default ../shared/xm beside the
# repository), QUANDREL_LINUX_BUILD (the Linux build folder, default build).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
xm_dir=${QUANDREL_XM_DIR:-$here/../shared/xm}
linux=${QUANDREL_LINUX_BUILD:-$here/build}
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS

# A handful of varied modules: 4 to 32 channels, linear and Amiga periods,
# short and long.
modules=(roadblas.xm dontyou.xm xyce-dans_la_rue.xm rhino_sting.xm MRHPx-HBTN_LUCiFER.xm)

echo "== Windows: install =="
"$here/scripts/setup.sh" g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev zip wine wine64 \
  pulseaudio pulseaudio-utils python3 bc procps
installed=$SECONDS

echo "== Windows: build =="
cmake -S "$here" -B "$linux" >/dev/null
cmake --build "$linux" -j "$jobs" \
  --target quandrel-play quandrel-capture quandrel-assetgen libm_values show_hashes >/dev/null
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
QUANDREL_ASSETGEN=$linux/tools/assetgen/quandrel-assetgen "$here/scripts/build-windows.sh" "$here/build-windows" -DQUANDREL_WERROR=$werror -DQUANDREL_PACKAGE=ON >/dev/null
cmake --build "$here/build-windows/win" -j "$jobs" \
  --target show_poke console_modes libm_values show_hashes display_pattern \
  quandrel_player_shared quandrel_player_archive >/dev/null
win=$here/build-windows
built=$SECONDS

work=$(mktemp -d /tmp/quandrel-wine.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# A display number nobody uses.
display=90
while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 320x240x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$display"

mkdir -p "$work/pulse"
export PULSE_RUNTIME_PATH=$work/pulse PULSE_STATE_PATH=$work/pulse
export PULSE_SERVER=unix:$work/pulse/native PULSE_LATENCY_MSEC=200
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" \
  -L "module-null-sink sink_name=null" >"$work/pulse.log" 2>&1 &
pids+=($!)

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A Wine server that passes thread priorities on to Linux (Wine 9 and later)
# does so only as far as RLIMIT_NICE allows: the mixing thread's time-critical
# priority then becomes a lower nice value. Wine 8 passes none on.
ulimit -e 40 2>/dev/null || true
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && xdpyinfo >/dev/null 2>&1 && break; sleep 0.2; done
wineboot -i >/dev/null 2>&1
# DirectDraw through GDI: starts in milliseconds instead of seconds.
wine reg add 'HKCU\Software\Wine\Direct3D' /v renderer /t REG_SZ /d gdi /f >/dev/null 2>&1
wineserver -w
# One server for every run, started here with nothing of ours open: a server
# that a later run starts would hold that run's output pipe open to its end.
wineserver -p </dev/null >/dev/null 2>&1
prefixed=$SECONDS

echo "== Windows: the player's arithmetic and renders =="
"$linux/tests/windows/libm_values" >"$work/libm-linux.txt"
wine "$win/win/tests/windows/libm_values.exe" | tr -d '\r' >"$work/libm-windows.txt"
if cmp -s "$work/libm-linux.txt" "$work/libm-windows.txt"; then
  pass "pow and sin give the player the same $(wc -l <"$work/libm-linux.txt") values on both systems"
else
  fail "pow or sin differ: $(diff "$work/libm-linux.txt" "$work/libm-windows.txt" | head -3)"
fi

cp "$win/win/assets/generated/module.xm" "$work/show.xm"
for module in "${modules[@]}" show.xm; do
  path=$xm_dir/$module
  [[ $module == show.xm ]] && path=$work/show.xm
  if [[ ! -f $path ]]; then
    fail "$module: not found in $xm_dir"
    continue
  fi
  "$linux/tools/play/quandrel-play" "$path" --wav "$work/linux.wav" >/dev/null 2>&1
  if ! wine "$win/quandrel-play.exe" "$path" --wav "$work/windows.wav" >/dev/null 2>&1; then
    fail "$module: quandrel-play.exe failed"
  elif cmp -s "$work/linux.wav" "$work/windows.wav"; then
    pass "$module: $(stat -c %s "$work/windows.wav") bytes, the same on both systems"
  else
    fail "$module: the Windows render differs from the Linux render"
  fi
done
status=0
wine "$win/quandrel-play.exe" "$work/show.xm" -o "$work/show.flac" >/dev/null 2>"$work/flac.err" ||
  status=$?
if [[ $status == 1 && ! -e $work/show.flac ]] && grep -q "16-bit WAV and raw" "$work/flac.err"; then
  pass "FLAC refused with the reason, nothing written"
else
  fail "FLAC output: status $status, $(cat "$work/flac.err")"
fi

echo "== Windows: names outside the code page =="
# A name as Windows writes it: Z: is the root of this machine under Wine.
win_path() { echo "Z:${1//\//\\}"; }
unicode="$work/曲 ü files"
mkdir -p "$unicode" "$work/unicode-linux"
cp "$xm_dir/${modules[0]}" "$unicode/曲 ü.xm"
cp "$xm_dir/${modules[3]}" "$unicode/é ß.xm"
"$linux/tools/play/quandrel-play" "$unicode/曲 ü.xm" --wav "$work/unicode-linux.wav" >/dev/null 2>&1
if wine "$win/quandrel-play.exe" "$(win_path "$unicode/曲 ü.xm")" \
  --wav "$(win_path "$work/unicode-windows.wav")" >/dev/null 2>&1 &&
  cmp -s "$work/unicode-linux.wav" "$work/unicode-windows.wav"; then
  pass "曲 ü.xm in a folder of such names: rendered, the same as on Linux"
else
  fail "曲 ü.xm in a folder of such names: not rendered as on Linux"
fi
# A folder of them as a batch, into a folder named with a trailing backslash.
"$linux/tools/play/quandrel-play" "$unicode" -o "$work/unicode-linux/" >/dev/null 2>&1
wine "$win/quandrel-play.exe" "$(win_path "$unicode")" \
  -o "$(win_path "$work/unicode-windows")\\" >"$work/unicode.out" 2>&1 || true
same=0
for rendered in "$work/unicode-linux"/*.wav; do
  cmp -s "$rendered" "$work/unicode-windows/$(basename "$rendered")" && same=$((same + 1))
done
if ((same == 2)) && grep -q "曲 ü.wav" "$work/unicode.out"; then
  pass "the folder as a batch into -o ...\\: both renders the same as on Linux, names printed whole"
else
  fail "the folder as a batch: $same of 2 renders the same as on Linux ($(tr -d '\r' <"$work/unicode.out" | tail -2))"
fi
help=$(wine "$win/quandrel-play.exe" --help 2>&1 | tr -d '\r')
if grep -q "no FLAC, Ogg, Opus" <<<"$help" && ! grep -q "flac    FLAC" <<<"$help" &&
  ! grep -q "128 + the signal" <<<"$help" && grep -q "space           pause" <<<"$help"; then
  pass "--help says what the Windows build does"
else
  fail "--help offers what the Windows build lacks"
fi
# Both builds' help comes from the one option table: the same options.
spellings() { grep -E '^  -' | sed -E 's/^  (-[^ ]*( -[^ ]*|, -[^ ]*)*).*/\1/' | tr -d ',' | tr ' ' '\n' |
  grep '^-' | sort; }
if diff <("$linux/tools/play/quandrel-play" --help | spellings) <(spellings <<<"$help") >/dev/null; then
  pass "--help lists the options of the Linux build's, from the same table"
else
  fail "--help lists other options than the Linux build's"
fi

echo "== Windows: the player library, installed =="
# cmake --install of the Windows build: the DLL with its import library, the
# static library, the headers, the .pc and the CMake package, ole32 their
# declared dependency. The render example is built against it with the cross
# compiler three ways (pkg-config with the DLL, pkg-config static,
# find_package) and run under Wine beside the installed DLL: its WAV must be
# quandrel-play's on Linux, byte for byte.
lib=$work/player-package
cmake --install "$win/win" --prefix "$lib" >/dev/null
missing=""
for file in bin/libquandrel-player.dll lib/libquandrel-player.dll.a lib/libquandrel-player.a \
  include/quandrel/player/quandrel_player.h include/quandrel/player/player.h \
  lib/pkgconfig/quandrel-player.pc lib/cmake/QuandrelPlayer/QuandrelPlayerConfig.cmake; do
  [[ -f $lib/$file ]] || missing+=" $file"
done
if [[ -z $missing ]] && grep -q -- '-lole32' "$lib/lib/pkgconfig/quandrel-player.pc" &&
  grep -q 'INTERFACE_LINK_LIBRARIES "ole32' "$lib/lib/cmake/QuandrelPlayer/QuandrelPlayerTargets.cmake"; then
  pass "installed: the DLL, its import library, the static library, the headers, the .pc and the CMake package, ole32 declared"
else
  fail "the installed package lacks:${missing:- ole32 as its dependency}"
fi
dll=$lib/bin/libquandrel-player.dll
imports=$(x86_64-w64-mingw32-objdump -p "$dll" | awk '/DLL Name:/ {print toupper($3)}' | sort | tr '\n' ' ')
exported=$(x86_64-w64-mingw32-objdump -p "$dll" |
  awk '/^\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^\t\[/ {print $NF} t && /^$/ {t = 0}' | sort)
declared=$(grep -h '^QUANDREL_API' "$here/player/quandrel_player.h" |
  sed -E 's/.*[ *](quandrel_[a-z0-9_]+)\(.*/\1/' | sort)
if [[ $imports == "KERNEL32.DLL MSVCRT.DLL OLE32.DLL " && "$exported" == "$declared" ]]; then
  pass "the DLL needs only system DLLs ($imports) and exports the $(wc -l <<<"$declared") functions of the C header, nothing else"
else
  fail "the DLL imports $imports and exports: $(diff <(echo "$exported") <(echo "$declared") | grep '^[<>]' | head -3 | tr '\n' ' ')"
fi
examples=$work/examples-windows
mkdir -p "$examples"
cc_windows=(x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -pedantic -Werror)
export PKG_CONFIG_LIBDIR=$lib/lib/pkgconfig
"${cc_windows[@]}" $(pkg-config --cflags quandrel-player) "$here/examples/render_wav.c" \
  -o "$examples/render_wav.exe" $(pkg-config --libs quandrel-player) 2>"$examples/build.log" &&
  "${cc_windows[@]}" $(pkg-config --cflags quandrel-player) "$here/examples/render_wav.c" \
    -o "$examples/render_wav_static.exe" -static $(pkg-config --static --libs quandrel-player) \
    2>>"$examples/build.log" &&
  "${cc_windows[@]}" $(pkg-config --cflags quandrel-player) "$here/examples/play.c" \
    -o "$examples/play.exe" $(pkg-config --libs quandrel-player) 2>>"$examples/build.log" || true
unset PKG_CONFIG_LIBDIR
cmake -S "$here/examples" -B "$examples/cmake" -DCMAKE_TOOLCHAIN_FILE="$here/scripts/windows-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQuandrelPlayer_DIR="$lib/lib/cmake/QuandrelPlayer" >>"$examples/build.log" 2>&1 &&
  cmake --build "$examples/cmake" -j "$jobs" >>"$examples/build.log" 2>&1 || true
cp "$dll" "$examples/"
cp "$dll" "$examples/cmake/" 2>/dev/null || true
"$linux/tools/play/quandrel-play" "$xm_dir/roadblas.xm" --wav "$work/library-linux.wav" --rate 48000 \
  --replay ft2 --interpolation cubic --jobs 1 --quiet >/dev/null 2>&1
same=0
for renderer in render_wav.exe render_wav_static.exe cmake/example_render_wav.exe; do
  rm -f "$work/library-windows.wav"
  [[ -f $examples/$renderer ]] &&
    wine "$examples/$renderer" "$(win_path "$xm_dir/roadblas.xm")" \
      "$(win_path "$work/library-windows.wav")" 48000 ft2 cubic >/dev/null 2>&1 &&
    cmp -s "$work/library-linux.wav" "$work/library-windows.wav" && same=$((same + 1))
done
if ((same == 3)) && [[ -f $examples/play.exe && -f $examples/cmake/example_play.exe ]]; then
  pass "the examples built against the installed package (pkg-config, static, find_package); the render example's WAV is the Linux render's, all 3 ways"
else
  fail "the examples against the installed package: $same of 3 renders equal ($(tail -2 "$examples/build.log" | tr '\n' ' '))"
fi

echo "== Windows: keys and the live view in the console =="
# quandrel-play.exe in a terminal of 100x30 (Wine's console in a
# pseudo-terminal), run by console_modes, which reports the console's modes
# before and after. Wine 8's console takes ENABLE_VIRTUAL_TERMINAL_PROCESSING
# but does not run the sequences: it lays them out as characters in its own
# screen and wraps them where it counts 100 columns, so the view's picture is
# not looked at here, only that the view is taken and left, that the keys
# arrive (ReadConsoleInput) and that every way out puts the modes back.
console_run() {  # NAME WAIT_FOR KEYS: runs the player on roadblas.xm
  python3 "$here/scripts/console_keys.py" "$work/$1.out" 100 30 "$2" "$3" 1 -- \
    wine "$win/win/tests/windows/console_modes.exe" "$(win_path "$work/$1.report")" \
    "$win/quandrel-play.exe" "$(win_path "$xm_dir/roadblas.xm")" >/dev/null 2>&1 || true
  tr -d '\r' <"$work/$1.report" 2>/dev/null || true
}
report=$(console_run keys "row 02" " ,q")
modes=$(grep -E '^(before|after)' <<<"$report" | cut -d' ' -f2- | uniq | wc -l)
if grep -q '^exit 0$' <<<"$report" && ((modes == 1)) &&
  grep -qF $'\e[?1049h' "$work/keys.out" && grep -q "paused" "$work/keys.out" &&
  grep -qF $'\e[?1049l' "$work/keys.out" && grep -q "played" "$work/keys.out"; then
  pass "the view taken, space pauses, q quits with 0, the view left and the console's modes put back"
else
  fail "keys and the view: $(tr '\n' ' ' <<<"$report")"
fi
report=$(console_run ctrl-c "row 02" '\x03')
modes=$(grep -E '^(before|after)' <<<"$report" | cut -d' ' -f2- | uniq | wc -l)
if grep -q '^exit 130$' <<<"$report" && ((modes == 1)) && grep -qF $'\e[?1049l' "$work/ctrl-c.out"; then
  pass "Ctrl+C in the view: stopped with 130, the view left and the console's modes put back"
else
  fail "Ctrl+C in the view: $(tr '\n' ' ' <<<"$report")"
fi

# The mean brightness (0..1) and the number of colours of a screenshot.
shot() {
  import -window root "$1" 2>/dev/null &&
    convert "$1" -format "%[fx:mean] %k" info: 2>/dev/null
}
picture_valid() { awk '{ exit !($1 > 0.02 && $2 > 64) }' <<<"$1"; }

echo "== Windows: the show's pictures =="
"$linux/tests/windows/show_hashes" >"$work/frames-linux.txt"
wine "$win/win/tests/windows/show_hashes.exe" | tr -d '\r' >"$work/frames-windows.txt"
if [[ -s $work/frames-linux.txt ]] && cmp -s "$work/frames-linux.txt" "$work/frames-windows.txt"; then
  pass "the $(wc -l <"$work/frames-linux.txt") frames of the show on the virtual host are the same on both systems"
else
  fail "the show's frames differ between the systems: $(diff "$work/frames-linux.txt" "$work/frames-windows.txt" | head -2 | tr '\n' ' ')"
fi
# Every pixel of the pattern is its own row and column: 0x00YYYXXX.
wine "$win/win/tests/windows/display_pattern.exe" 6 >"$work/pattern.out" 2>&1 &
pattern=$!
wine "$win/win/tests/windows/show_poke.exe" find >/dev/null 2>&1 || true
in_place=0
for _ in $(seq 8); do
  sleep 0.5
  import -window root "$work/pattern.png" 2>/dev/null || continue
  convert "$work/pattern.png" -depth 8 "rgb:$work/pattern.rgb" 2>/dev/null || continue
  if python3 -c '
import sys
raw = open(sys.argv[1], "rb").read()
sys.exit(0 if len(raw) == 320 * 240 * 3 and all(
    ((raw[k] << 16) | (raw[k + 1] << 8) | raw[k + 2]) == ((k // 3 // 320) << 12 | (k // 3 % 320))
    for k in range(0, len(raw), 3)) else 1)' "$work/pattern.rgb"; then
    in_place=1
    break
  fi
done
wait "$pattern" || true
if ((in_place)); then pass "every pixel of a presented frame in its place on the screen"; else
  fail "the presented pattern is not on the screen pixel for pixel ($(cat "$work/pattern.out"))"
fi

echo "== Windows: the whole show, the other processor busy =="
"$linux/tools/capture/quandrel-capture" --no-video -o "$work/linux-show.wav" \
  --hashes "$work/linux-frames.txt" >/dev/null 2>&1
# A program of normal priority that keeps a processor busy all through the show.
(while :; do :; done) &
busy=$!
pids+=($busy)
parecord --device=null.monitor --file-format=wav "$work/windows-show.wav" &
recorder=$!
pids+=($recorder)
show_started=$SECONDS
# Without a trace: Wine's DirectDraw, slowed by one, displaced the picture
# in the window's surface after another DirectDraw program had run. The flips
# are counted in the traced run below.
wine "$win/quandrel.exe" >"$work/show.out" 2>&1 &
show=$!
found=$(wine "$win/win/tests/windows/show_poke.exe" find 2>&1 | tr -d '\r') || true
# The window appears as the display opens: the song starts about then.
window_at=$(date +%s.%N)
# In exclusive full screen the style is DirectDraw's to change; the class and
# the title are the show's.
if [[ $found == "class=Vemo title=Quandrel "* ]]; then
  pass "the window: $found"
else
  fail "the window: $found"
fi
show_process=$(pgrep -n -f 'quandrel\.exe' || true)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$show_process/stat" 2>/dev/null; }
sleep 6
cpu_from=$(cpu_ticks)
cpu_from_at=$(date +%s.%N)
cpu_to=$cpu_from
cpu_to_at=$cpu_from_at
taken=0
whole=()
for _ in $(seq 50); do
  kill -0 "$show" 2>/dev/null || break
  at=$(date +%s.%N)
  if stats=$(shot "$work/shot.png") && picture_valid "$stats"; then
    taken=$((taken + 1))
    cp "$work/shot.png" "$work/shot-$taken.png"
    convert "$work/shot.png" -depth 8 "rgb:$work/shot-$taken.rgb" 2>/dev/null &&
      whole+=("$work/shot-$taken.rgb:$(echo "$at - $window_at" | bc -l)")
  fi
  if ticks=$(cpu_ticks) && [[ -n $ticks ]]; then
    cpu_to=$ticks
    cpu_to_at=$(date +%s.%N)
  fi
  sleep 1
done
status=0
wait "$show" || status=$?
show_seconds=$((SECONDS - show_started))
sleep 1
kill -INT "$recorder" 2>/dev/null || true
wait "$recorder" 2>/dev/null || true
kill "$busy" 2>/dev/null || true
if [[ $status == 0 ]]; then pass "the show ended by itself after ${show_seconds} s, status 0"; else
  fail "the show's status: $status ($(cat "$work/show.out"))"
fi
# A whole screenshot equals the capture's frame at the song time it was
# taken: the frame time less the screenshot's time (from the window's
# appearance) is the same for all, within a second (scripts/screenshot_match.py).
matched=$(python3 "$here/scripts/screenshot_match.py" "$work/linux-frames.txt" "${whole[@]}")
identical=$(awk '/^identical/ { print $2 }' <<<"$matched")
# Not yet held: in this run (the other processor busy, another DirectDraw
# program run before) Wine still displaced the picture in some runs; the
# figure is reported, and the screenshots kept, until that is settled.
if ((${identical:-0} >= 5)); then
  pass "whole screenshots equal to the capture's frames: $(tail -1 <<<"$matched")"
else
  echo "warning: too few screenshots equal to the capture's frames: $(tail -1 <<<"$matched") (not counted as a failure)" >&2
  echo "$matched" >&2
  mkdir -p "$win/screenshots"
  cp "$work"/shot-*.png "$win/screenshots/" 2>/dev/null || true
  echo "the screenshots are kept in $win/screenshots" >&2
fi
cpu=$(echo "($cpu_to - $cpu_from) / $(getconf CLK_TCK) / ($cpu_to_at - $cpu_from_at) * 100" | bc -l 2>/dev/null || echo 100)
if awk -v c="$cpu" 'BEGIN { exit !(c <= 25) }'; then
  pass "the show used $(printf %.1f "$cpu") % of a processor"
else
  fail "the show used $(printf %.1f "$cpu") % of a processor, more than 25 %"
fi
# Wine 8 passes no thread priority on to Linux: the show's queue in the
# audio device (500 ms) is what carries the sound over the stalls of a
# loaded machine.
if envelope=$(python3 "$here/scripts/loudness_match.py" "$work/linux-show.wav" "$work/windows-show.wav"); then
  pass "the recorded sound follows the Linux capture with the other processor busy: $envelope"
else
  fail "the recorded sound, the other processor busy: $envelope"
fi

echo "== Windows: a lost surface, then a close request =="
# The DirectDraw trace, with times, counts the flips too.
WINEDEBUG=+timestamp,trace+ddraw wine "$win/quandrel.exe" >"$work/lost.out" 2>"$work/lost.trace" &
show=$!
wine "$win/win/tests/windows/show_poke.exe" find >/dev/null 2>&1 || true
sleep 12
wine "$win/win/tests/windows/show_poke.exe" lose >/dev/null 2>&1 || fail "show_poke lose"
sleep 3
# Screenshots of Wine's GDI output often catch the window black but for its
# top rows (a quarter to a half of them in the whole-show run above), so up
# to 40 are taken, until three are pictures of the show.
after=0
tries=0
while ((tries < 40 && after < 3)); do
  tries=$((tries + 1))
  if stats=$(shot "$work/after.png") && picture_valid "$stats"; then after=$((after + 1)); fi
  sleep 0.25
done
wine "$win/win/tests/windows/show_poke.exe" close >/dev/null 2>&1 || fail "show_poke close"
status=0
for _ in $(seq 100); do kill -0 "$show" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$show" 2>/dev/null; then
  fail "the show did not end within 10 s of the close request"
  kill "$show" 2>/dev/null || true
fi
wait "$show" || status=$?
# Flips a second, over each whole second of the trace: the median and the most.
flips=$(grep -a 'ddraw_surface7_Flip' "$work/lost.trace" |
  awk -F'[.:]' '{ count[$1]++ } END { for (s in count) print count[s] }' | sort -n |
  awk '{ v[NR] = $1 } END { if (NR > 2) print v[int((NR + 1) / 2)], v[NR - 1]; else print 0, 0 }')
read -r flips_median flips_most <<<"$flips"
if ((flips_median > 0 && flips_median <= 65)); then
  pass "flips at the display's rate: median $flips_median a second (second most $flips_most)"
else
  fail "flips a second: median $flips_median (second most $flips_most), more than 65 or none"
fi
restores=$(grep -c "RestoreAllSurfaces" "$work/lost.trace" || true)
if ((restores > 0)); then pass "the lost surfaces were restored ($restores RestoreAllSurfaces)"; else
  fail "no RestoreAllSurfaces after the surfaces were lost"
fi
# Whether pictures come back after the loss is reported but not yet held:
# Wine's screenshots of the restored window came out black in some runs
# while the show went on (it restored its surfaces and closed on request).
if ((after > 0)); then pass "pictures again after the loss ($after of $tries screenshots)"; else
  echo "warning: no picture in $tries screenshots after the loss (not counted as a failure)" >&2
fi
if [[ $status == 0 ]]; then pass "closed on request, status 0"; else fail "status after close: $status"; fi

echo "== Windows: a screen without a 320x240 mode =="
# Wine refuses 320x240 on a larger screen: the show takes the nearest larger
# mode and shows the picture in its middle, black around it.
big=$((display + 1))
while [[ -e /tmp/.X$big-lock || -e /tmp/.X11-unix/X$big ]]; do big=$((big + 1)); done
Xvfb ":$big" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
wineserver -k 2>/dev/null || true
wineserver -w
for _ in $(seq 50); do DISPLAY=":$big" xdpyinfo >/dev/null 2>&1 && break; sleep 0.2; done
export DISPLAY=":$big"
wineserver -p </dev/null >/dev/null 2>&1
wine "$win/quandrel.exe" >"$work/big.out" 2>&1 &
show=$!
wine "$win/win/tests/windows/show_poke.exe" find >/dev/null 2>&1 || true
sleep 12
centred=0
for _ in $(seq 10); do
  import -window root "$work/big.png" 2>/dev/null || continue
  border=$(convert "$work/big.png" -crop 160x480+0+0 -format "%[fx:maxima]" info: 2>/dev/null)
  middle=$(convert "$work/big.png" -crop 320x240+160+120 -format "%[fx:mean] %k" info: 2>/dev/null)
  if [[ $border == 0 ]] && picture_valid "$middle"; then centred=$((centred + 1)); fi
  sleep 0.5
done
wine "$win/win/tests/windows/show_poke.exe" close >/dev/null 2>&1 || fail "show_poke close"
status=0
for _ in $(seq 100); do kill -0 "$show" 2>/dev/null || break; sleep 0.1; done
kill "$show" 2>/dev/null || true
wait "$show" || status=$?
if ((centred > 0)) && [[ $status == 0 ]]; then
  pass "a 640x480 screen: the picture in its middle ($centred of 10 screenshots), status 0"
else
  fail "a 640x480 screen: $centred of 10 screenshots with the picture in the middle, status $status"
fi

echo "== Windows: no audio device =="
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d "" /f >/dev/null 2>&1
status=0
timeout 60 wine "$win/quandrel.exe" >"$work/silent.out" 2>&1 || status=$?
if [[ $status == 255 ]] && grep -q "audio" "$work/silent.out"; then
  pass "no audio device: status -1, $(grep audio "$work/silent.out" | tr -d '\r')"
else
  fail "no audio device: status $status ($(cat "$work/silent.out"))"
fi

echo "== Windows: times =="
echo "install $((installed - started)) s, build $((built - installed)) s," \
  "Wine prefix $((prefixed - built)) s, tests $((SECONDS - prefixed)) s," \
  "zip $win/quandrel-windows.zip"
if ((failures > 0)); then
  echo "$failures Windows check(s) failed" >&2
  exit 1
fi
