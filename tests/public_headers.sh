#!/usr/bin/env bash
# The show, the tools and the examples use the player as a program that
# installed it would: of player/ they include only the headers that
# player/library.cmake installs, so that every build exercises the public
# interface. The installed headers, in turn, include only each other (or
# they would not compile where they are installed). Tests and benchmarks may
# include anything.
# public_headers.sh [SOURCE_DIR]: lists each include of a header the package
# does not install and exits 1 if there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}

# The file names of install(FILES ... DESTINATION include/quandrel/player).
installed=$(awk '
  /^install\(FILES/ { block = ""; open = 1 }
  open { block = block " " $0 }
  open && /\)/ {
    open = 0
    if (block ~ /DESTINATION include\/quandrel\/player/) {
      n = split(block, words, /[ \t()]+/)
      for (i = 1; i <= n; ++i) if (words[i] ~ /\.h$/) print words[i]
    }
  }' "$root/player/library.cmake")
if [[ -z $installed ]]; then
  echo "player/library.cmake: no headers installed under include/quandrel/player" >&2
  exit 1
fi

bad=0
check() {
  local hit file rest line header
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"player\/([^"]+)".*/\1/' \
      <<<"${rest#*:}")
    if ! grep -qxF "$header" <<<"$installed"; then
      echo "${file#"$root"/}:$line: includes player/$header, which the package does not install" >&2
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"player/' \
             --include='*.h' --include='*.c' --include='*.cpp' "$@" || true)
}

for folder in render stage timeline shell tools examples; do
  [[ -d "$root/$folder" ]] || { echo "$folder/: missing" >&2; bad=1; continue; }
  check "$root/$folder"
done
check $(sed "s|^|$root/player/|" <<<"$installed")
exit "$bad"
