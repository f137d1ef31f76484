#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
# The build folder is shared with show.sh, which leaves the tests and the
# benchmarks out of it: they are asked for again, whatever ran before.
"$here/scripts/build.sh" "$here/build" -DQUANDREL_WERROR=$werror -DQUANDREL_TESTS=ON \
  -DQUANDREL_BENCH=ON
cd "$here/build"
ctest --output-on-failure --no-tests=error -j "$(nproc 2>/dev/null || echo 2)" "$@"
