#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
"$here/scripts/build.sh" "$here/build" -DQUANDREL_WERROR=$werror
cd "$here/build"
ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" "$@"
