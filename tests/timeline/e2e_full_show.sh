#!/usr/bin/env bash
# The real show from start to end inside an X server that xvfb-run started:
#   e2e_full_show.sh QUANDREL X11_WINDOW_TOOL SHOT_FILE
# The show must run to its end by itself (about 74 s) and exit 0; a screenshot
# taken mid-show must not be black.
set -uo pipefail
quandrel=$1
tool=$2
shot=$3

start=$(date +%s)
timeout -s KILL 180 "$quandrel" &
pid=$!
if ! "$tool" wait Quandrel 10000; then
  kill -KILL "$pid" 2>/dev/null
  wait "$pid"
  exit 1
fi
# 30 s in: the scenes have run for about 28 s of song time (scene 4 begins),
# far from the black frames at either end.
sleep 30
rm -f "$shot"
if ! import -silent -window root -depth 8 "rgb:$shot"; then
  echo "e2e_full_show.sh: the screenshot failed" >&2
  kill -KILL "$pid" 2>/dev/null
  exit 1
fi
lit=$(tr -d '\000' <"$shot" | wc -c)
wait "$pid"
code=$?
seconds=$(($(date +%s) - start))
echo "e2e_full_show.sh: exit code $code after ${seconds} s; $lit non-zero bytes in the screenshot"
if [[ $code -ne 0 ]]; then
  echo "e2e_full_show.sh: quandrel exited with $code" >&2
  exit 1
fi
# A show that ends on its own takes about 74 s; far less means it never ran.
if ((seconds < 60)); then
  echo "e2e_full_show.sh: the show ended after only ${seconds} s" >&2
  exit 1
fi
# More than a few stray bytes: a 320x240 picture scaled onto the screen.
if ((lit < 10000)); then
  echo "e2e_full_show.sh: the screenshot is black" >&2
  exit 1
fi
