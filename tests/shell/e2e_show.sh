#!/usr/bin/env bash
# Runs the real show inside an X server that xvfb-run started:
#   e2e_show.sh run|close|interrupt QUANDREL X11_WINDOW_TOOL
# run: the show starts, covers the screen, and exits 0.
# close: the window is asked to close from outside, as a window manager
#        would; the show ends early and still exits 0.
# interrupt: the terminal's interrupt (SIGINT) counts as a close; exit 0.
set -uo pipefail
mode=$1
quandrel=$2
tool=$3

# A complete show lasts about 75 s; a closed one must end long before that.
limit=150
[[ "$mode" != run ]] && limit=30

timeout -s KILL "$limit" "$quandrel" &
pid=$!
if ! "$tool" wait Quandrel 10000; then
  kill -KILL "$pid" 2>/dev/null
  wait "$pid"
  exit 1
fi
case "$mode" in
  run) ;;
  close) "$tool" close Quandrel || { kill -KILL "$pid"; exit 1; } ;;
  # timeout passes the interrupt on to the show.
  interrupt) kill -INT "$pid" ;;
  *) echo "e2e_show.sh: unknown mode $mode" >&2; kill -KILL "$pid"; exit 1 ;;
esac
wait "$pid"
code=$?
if [[ $code -ne 0 ]]; then
  echo "e2e_show.sh: quandrel ($mode) exited with $code" >&2
  exit 1
fi
