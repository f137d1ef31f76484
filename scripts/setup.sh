#!/usr/bin/env bash
# Installs what the build, the tests and the tools need, from Debian's
# packages. Idempotent and quiet when nothing is missing. Source it or run it.
set -euo pipefail

QUANDREL_PACKAGES=(
  cmake g++ make pkg-config binutils
  libsdl2-dev libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libfreetype-dev fonts-dejavu-core libpng-dev
  libsndfile1-dev
  ffmpeg sox
  xvfb xdotool x11-utils imagemagick
  clang libclang-rt-14-dev
)

missing=()
for pkg in "${QUANDREL_PACKAGES[@]}" "$@"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >/dev/null
  # Others may hold the package lock for a while (another install running).
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" \
    >/dev/null
fi
