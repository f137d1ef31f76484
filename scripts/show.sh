#!/usr/bin/env bash
# Sets up, builds and runs the show.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" "$here/build" -DQUANDREL_TESTS=OFF -DQUANDREL_BENCH=OFF
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "quandrel: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set);" \
    "capturing the show to files instead (about four minutes on two cores)." >&2
  mkdir -p "$here/capture"
  exec "$here/build/tools/capture/quandrel-capture" -o "$here/capture/quandrel.mp4"
fi
exec "$here/build/shell/quandrel"
