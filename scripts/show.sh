#!/usr/bin/env bash
# Sets up, builds and runs the show.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" "$here/build" -DQUANDREL_TESTS=OFF -DQUANDREL_BENCH=OFF
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "quandrel: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Run this command in a desktop session, or over 'ssh -X', to see the show." >&2
  exit 1
fi
exec "$here/build/shell/quandrel"
