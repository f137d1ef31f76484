#!/usr/bin/env bash
# The folders show the layers: a file includes headers of its own folder and
# of the folders below it, never of one above it or beside it.
#   platform <- player, render <- stage <- timeline <- shell
# assets (the embedded module and pictures) sits beside player and render;
# tools, tests and benchmarks may include anything.
# folder_layers.sh [SOURCE_DIR]: lists each include that runs the wrong way
# and exits 1 if there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}

declare -A allowed=(
  [platform]="platform"
  [player]="platform player"
  [render]="platform render"
  [assets]="platform assets"
  [stage]="platform player render assets stage"
  [timeline]="platform player render assets stage timeline"
  [shell]="platform player render assets stage timeline shell"
)

bad=0
for folder in "${!allowed[@]}"; do
  [[ -d "$root/$folder" ]] || { echo "$folder/: missing" >&2; bad=1; continue; }
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([A-Za-z0-9_]+)\/.*/\1/' <<<"${rest#*:}")
    # Only the layered folders count; anything else is a library's header.
    [[ -n "${allowed[$target]+set}" ]] || continue
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "${file#"$root"/}:$line: includes $target/ from $folder/, a folder above or beside it" >&2
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_]+/' \
             --include='*.h' --include='*.cpp' "$root/$folder" || true)
done
exit "$bad"
