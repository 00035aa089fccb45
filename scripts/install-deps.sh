#!/usr/bin/env bash
# Installs the packages the build and the tests need, with apt-get only, and only those missing.
# Safe to run again; needs root (or sudo) and asks nothing. Each source folder lists what it adds
# in scripts/deps/<folder>.txt (one Debian package per line, '#' starts a comment).
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  ccache
  libjpeg62-turbo-dev
)
for list in deps/*.txt; do
  [ -e "$list" ] || continue
  while read -r line; do
    line="${line%%#*}"
    for p in $line; do PACKAGES+=("$p"); done
  done < "$list"
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
