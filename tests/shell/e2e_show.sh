#!/usr/bin/env bash
# Runs the real show inside an X server that xvfb-run started, and ends it
# early; the run from start to its own end is the timeline's end-to-end test.
#   e2e_show.sh run|close|interrupt|lost QUANDREL X11_WINDOW_TOOL [IMPORT SHOT_FILE]
# run: the show starts, covers the screen and presents a lit picture (a
#      screenshot taken with IMPORT into SHOT_FILE); then the window is asked
#      to close while the scenes run.
# close: the window is asked to close from outside, as a window manager
#        would, once the show has parked the pointer on its picture (the
#        display is open; the start-up wait follows).
# interrupt: the terminal's interrupt (SIGINT) as soon as the window covers
#            the screen counts as a close.
# lost: the show's connection to the X server is cut (as xkill does) while the
#       scenes run; it must end with status 255 and one line saying the
#       display was lost, not abort.
# Each time the show must exit 0 (255 when lost) within a few seconds of the
# request.
set -uo pipefail
mode=$1
quandrel=$2
tool=$3
import=${4:-}
shot=${5:-}

# A complete show lasts about 75 s; one that is ended early must be long gone
# by this limit.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
timeout -s KILL 60 "$quandrel" 2>"$errors" &
pid=$!

fail() {
  echo "e2e_show.sh ($mode): $1" >&2
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  exit 1
}

# Non-zero bytes of a screenshot of the whole screen; empty when none was taken.
lit_bytes() {
  rm -f "$shot"
  "$import" -silent -window root -depth 8 "rgb:$shot" 2>/dev/null || return 0
  tr -d '\000' <"$shot" | wc -c
}

"$tool" wait Quandrel 10000 || fail "the window never covered the screen"
# Window rules find the show by its class, as on Windows.
[[ -z $(xdotool search --class '^Vemo$' 2>/dev/null) ]] && fail "no window of class Vemo"
case "$mode" in
  run)
    [[ -n "$import" && -n "$shot" ]] || fail "run needs the screenshot tool and a file"
    # Scene 1 fades image 1 in from black after the two-second wait. More
    # than a few stray bytes: a 320x240 picture scaled onto the screen.
    lit=0
    deadline=$((SECONDS + 20))
    while ((SECONDS < deadline)); do
      lit=$(lit_bytes)
      ((${lit:-0} >= 10000)) && break
      kill -0 "$pid" 2>/dev/null || fail "the show ended before it showed a picture"
      sleep 0.5
    done
    ((${lit:-0} >= 10000)) || fail "no lit picture reached the screen within 20 s"
    kill -0 "$pid" 2>/dev/null || fail "the show ended by itself far too early"
    asked=$SECONDS
    "$tool" close Quandrel || fail "the close could not be sent"
    ;;
  close)
    # The host makes its window again while the display opens, and a close
    # sent to the first one goes with it: wait for the one that stays.
    "$tool" parked Quandrel 10000 || fail "the pointer was never parked on the picture"
    asked=$SECONDS
    "$tool" close Quandrel || fail "the close could not be sent"
    ;;
  lost)
    "$tool" parked Quandrel 10000 || fail "the pointer was never parked on the picture"
    asked=$SECONDS
    "$tool" kill Quandrel || fail "the connection could not be cut"
    ;;
  # timeout passes the interrupt on to the show.
  interrupt)
    asked=$SECONDS
    kill -INT "$pid"
    ;;
  *) fail "unknown mode" ;;
esac
wait "$pid"
code=$?
taken=$((SECONDS - asked))
echo "e2e_show.sh ($mode): exit code $code, ${taken} s after the request to end"
cat "$errors" >&2
expected=0
[[ $mode == lost ]] && expected=255
[[ $code -eq $expected ]] || {
  echo "e2e_show.sh ($mode): quandrel exited with $code, not $expected" >&2
  exit 1
}
if [[ $mode == lost ]]; then
  [[ $(wc -l <"$errors") -eq 1 ]] && grep -q "the display was lost" "$errors" || {
    echo "e2e_show.sh ($mode): stderr is not the one line saying the display was lost" >&2
    exit 1
  }
fi
# The start-up wait (2 s) and one frame at most, with room for a busy machine.
if ((taken > 10)); then
  echo "e2e_show.sh ($mode): the show took ${taken} s to end after the request" >&2
  exit 1
fi
