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

# Peers the tests and benchmarks start themselves (chrony's NTP server, nginx) must not also run as the
# host's services: nginx would hold port 80.
PACKAGED_SERVICES=(chrony chronyd nginx)
stop_packaged_services() {
  if command -v systemctl > /dev/null && [ -d /run/systemd/system ]; then
    for service in "${PACKAGED_SERVICES[@]}"; do
      $SUDO systemctl disable --now "$service" > /dev/null 2>&1 || true
    done
  elif command -v service > /dev/null; then
    for service in "${PACKAGED_SERVICES[@]}"; do
      $SUDO service "$service" stop > /dev/null 2>&1 || true
    done
  fi
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -eq 0 ]; then
  stop_packaged_services
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# No packaged service starts while installing (Debian's policy-rc.d convention), unless the host has its own policy.
POLICY=/usr/sbin/policy-rc.d
if [ ! -e "$POLICY" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY" > /dev/null
  $SUDO chmod 755 "$POLICY"
  trap '$SUDO rm -f "$POLICY"' EXIT
fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
stop_packaged_services
