#!/usr/bin/env bash
# The X server goes away while the show starts: at each moment in the table
# below, from before the connection to after the window is up, its server is
# killed. Each time the show must end by itself with status 255 and one line
# of its own on stderr (no crash, no library's message):
#   e2e_display_gone.sh QUANDREL
# The server is our own Xvfb, started afresh for every moment.
set -uo pipefail
quandrel=$1

# Seconds after the show's start; the window is made within the first few
# tenths of a second on an idle machine, later on a busy one.
moments=(0.02 0.05 0.08 0.11 0.14 0.17 0.2 0.25 0.3 0.4 0.6 1.0 2.5)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

for moment in "${moments[@]}"; do
  Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  server=$!
  for _ in $(seq 1 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.05
  done
  display=":$(head -n 1 "$work/display")"
  DISPLAY=$display timeout -s KILL 30 "$quandrel" 2>"$work/errors" &
  show=$!
  sleep "$moment"
  kill -KILL "$server"
  wait "$server" 2>/dev/null
  wait "$show"
  code=$?
  : >"$work/display"
  line=$(head -n 1 "$work/errors")
  lines=$(wc -l <"$work/errors")
  verdict=ok
  if [[ $code -ne 255 || $lines -ne 1 || $line != quandrel:* ]]; then
    verdict=FAILED
    failures=$((failures + 1))
  fi
  echo "killed at ${moment} s: exit $code, $lines line(s): ${line:-(none)}  $verdict"
  [[ $verdict == ok ]] || sed 's/^/    /' "$work/errors"
done

((failures == 0)) || {
  echo "e2e_display_gone.sh: $failures of ${#moments[@]} moments did not end cleanly" >&2
  exit 1
}
