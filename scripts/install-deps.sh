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

# Peers the tests start themselves (chrony's NTP server, say) must not also run as the host's services.
stop_packaged_services() {
  if command -v systemctl > /dev/null && [ -d /run/systemd/system ]; then
    for service in chrony chronyd; do
      $SUDO systemctl disable --now "$service" > /dev/null 2>&1 || true
    done
  elif command -v service > /dev/null; then
    $SUDO service chrony stop > /dev/null 2>&1 || true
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
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
stop_packaged_services
