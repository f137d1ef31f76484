#!/usr/bin/env bash
# The shared player library exports exactly the functions its C header
# declares: nothing of the C++ inside (nor the standard library's
# templates), and nothing declared is missing.
#   exports_test.sh LIBRARY HEADER
set -euo pipefail
library=$1
header=$2
exported=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort)
declared=$(grep -h '^QUANDREL_API' "$header" |
  sed -E 's/.*[ *](quandrel_[a-z0-9_]+)\(.*/\1/' | sort)
if [[ "$exported" != "$declared" ]]; then
  echo "exported (<) and declared (>) differ:" >&2
  diff <(echo "$exported") <(echo "$declared") >&2 || true
  exit 1
fi
echo "$(wc -l <<<"$exported") functions exported, all declared in $(basename "$header")"
