#!/usr/bin/env bash
# A desktop without a sound card (ALSA asked for a card that is not there):
# the show ends with status 255 and one line that says so and how to run it
# anyway; none of the sound library's own messages reach the terminal.
#   e2e_no_sound.sh QUANDREL   (inside an X server that xvfb-run started)
set -uo pipefail
quandrel=$1
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
SDL_AUDIODRIVER=alsa AUDIODEV=quandrel_no_such_card timeout -s KILL 60 "$quandrel" 2>"$errors"
code=$?
cat "$errors" >&2
[[ $code -eq 255 ]] || { echo "e2e_no_sound.sh: exit $code, not 255" >&2; exit 1; }
[[ $(wc -l <"$errors") -eq 1 ]] || { echo "e2e_no_sound.sh: stderr is not one line" >&2; exit 1; }
grep -q '^quandrel: no audio device available.*SDL_AUDIODRIVER=dummy' "$errors" || {
  echo "e2e_no_sound.sh: the line does not say what failed and how to run it anyway" >&2
  exit 1
}
