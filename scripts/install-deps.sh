#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages missing for one use, and changes nothing else on the host but what
# apt-get needs for them:
#   install-deps.sh demo   what the program needs to build and run (scripts/deps/<folder>.txt): `make demo`
#   install-deps.sh test   that, and what only the tests and benchmarks use (scripts/deps/<folder>-tests.txt):
#                          `make test`; the default
# Safe to run again: with nothing missing it runs no apt-get and touches no service. Needs root (or sudo) only to
# install, and asks nothing. '#' starts a comment in the lists.
# Upgrades: apt-get refreshes its package lists, then installs the missing packages and what they depend on, without
# recommended packages. It upgrades an installed package only where a new one needs a newer version of it; a new
# package is taken in the version of the installed one it goes with when the archive still has it, and the upgrades
# left are named before anything is installed.
# Services: none starts while installing, and a service that came with this run's packages (nginx's, chrony's) is
# stopped and disabled, unless a service of that name was there before, also when apt-get fails part-way (the script
# then ends with apt-get's status). The host's own services are left alone.
# chrony is never installed over another time daemon (apt would remove systemd-timesyncd, ntp, ...): the tests
# then get chronyd unpacked from chrony's package, which only they run: once per machine and user, in the user's
# cache folder (${XDG_CACHE_HOME:-~/.cache}/curbwarden/peers), linked into the tree's build/peers/chrony, so that
# another clone finds it there and fetches nothing.
# Runs side by side: two runs (two clones' make test) take turns, the second waiting for the first and then doing
# only what is still missing; while another program holds the package tools' lock (apt-get, dpkg, the host's own
# upgrades) it waits, saying for whom, at most INSTALL_DEPS_LOCK_WAIT seconds (600 by default) each time.
# CURBWARDEN_ROOT prefixes the host paths looked at (policy-rc.d, init scripts, the package tools' locks) and
# CURBWARDEN_PEERS moves the tree's peers: the script's tests run it against stand-in commands.
set -euo pipefail
profile=${1:-test}
case "$profile" in
  demo | test) ;;
  *)
    echo "usage: install-deps.sh [demo|test]" >&2
    exit 2
    ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
host=${CURBWARDEN_ROOT:-}
peers=${CURBWARDEN_PEERS:-$(dirname "$here")/build/peers}
lock_wait=${INSTALL_DEPS_LOCK_WAIT:-600}
# The user's cache folder; without one, the tree's peers folder.
cache=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
cache=${cache:+$cache/curbwarden}
cache=${cache:-$peers/cache}
# chronyd unpacked for this machine's release and architecture: "chrony" (the package's files) and "chrony.depends"
# (the packages it needs), renamed into place whole.
os_field() { sed -n "s/^$1=\"\\{0,1\\}\\([A-Za-z0-9._-]*\\)\"\\{0,1\\}\$/\\1/p" "$host/etc/os-release" 2> /dev/null || true; }
release=$(os_field ID)$(os_field VERSION_ID)
shared="$cache/peers/chrony-${release:-unknown}-$(uname -m)"

# Configuring needs GoogleTest (CMakeLists.txt looks for it), so even the demo installs it.
PACKAGES=(cmake ninja-build g++ pkg-config ccache libjpeg62-turbo-dev libgtest-dev libgmock-dev)
TEST_PACKAGES=(libbenchmark-dev)
read_list() {
  local line p
  while read -r line; do
    line="${line%%#*}"
    for p in $line; do PACKAGES+=("$p"); done
  done < "$1"
}
for list in "$here"/deps/*.txt; do
  [ -e "$list" ] || continue
  case "$list" in
    *-tests.txt) [ "$profile" = test ] && read_list "$list" ;;
    *) read_list "$list" ;;
  esac
done
if [ "$profile" = test ]; then PACKAGES+=("${TEST_PACKAGES[@]}"); fi

# What is to be done, from dpkg's list: "missing" (the packages to install), "unpack_chrony" (chronyd to fetch into
# the user's cache) and "link_chrony" (to link it into the tree's peers).
assess() {
  local name status provides p kept
  installed=() time_daemons=() missing=() seen=() unpack_chrony=0 link_chrony=0
  # What dpkg has installed, and the time daemons among them (packages that provide "time-daemon").
  while IFS=$'\t' read -r name status provides; do
    [ "${status:0:2}" = ii ] || continue
    installed[$name]=1
    if [ "$name" != chrony ] && [[ ",$provides," =~ [,\ ]time-daemon[,\ ] ]]; then time_daemons+=("$name"); fi
  done < <(dpkg-query -W -f='${Package}\t${db:Status-Abbrev}\t${Provides}\n' 2> /dev/null || true)
  for p in "${PACKAGES[@]}"; do
    [ -n "${seen[$p]:-}" ] && continue
    seen[$p]=1
    [ -n "${installed[$p]:-}" ] || missing+=("$p")
  done
  # chrony over another time daemon: only its chronyd, where the tests look, with the libraries it needs.
  if [[ " ${missing[*]} " == *" chrony "* && ${#time_daemons[@]} -gt 0 ]]; then
    kept=()
    for p in "${missing[@]}"; do [ "$p" = chrony ] || kept+=("$p"); done
    missing=("${kept[@]+"${kept[@]}"}")
    if [ ! -x "$peers/chrony/usr/sbin/chronyd" ]; then
      link_chrony=1
      if [ -x "$shared/chrony/usr/sbin/chronyd" ] && [ -f "$shared/chrony.depends" ]; then
        depends_missing < "$shared/chrony.depends"
      else
        unpack_chrony=1
      fi
    fi
  fi
}
declare -A installed=() seen=()
time_daemons=() missing=()

# Adds to "missing" the packages of a Depends field (on standard input) that are not installed.
depends_missing() {
  local depends a p alternatives
  depends=$(cat)
  IFS=',' read -r -a alternatives <<< "$depends"
  for a in "${alternatives[@]}"; do
    p=${a%%|*}
    p=${p%%(*}
    p=${p%%:*}
    p=${p// /}
    if [ -n "$p" ] && [ -z "${installed[$p]:-}" ] && [ -z "${seen[$p]:-}" ]; then
      seen[$p]=1
      missing+=("$p")
    fi
  done
}

# Links the shared chronyd into the tree's peers; a folder there that is no unpacked chronyd is left as it is.
link_chronyd() {
  mkdir -p "$peers"
  if [ -e "$peers/chrony" ] && ! [ -L "$peers/chrony" ]; then
    echo "install-deps: $peers/chrony holds no usr/sbin/chronyd, and it is left as it is: move it away for the" \
         "tests' chronyd to be linked there" >&2
    exit 1
  fi
  ln -sfn "$shared/chrony" "$peers/chrony"
}

assess
if [ ${#missing[@]} -eq 0 ] && [ "$unpack_chrony" -eq 0 ]; then
  if [ "$link_chrony" -eq 1 ]; then link_chronyd; fi
  exit 0
fi

# One run at a time for this user: a second waits for the first, then does only what is still to be done.
mkdir -p "$cache"
exec 8>> "$cache/install-deps.lock"
if ! flock -n 8; then
  echo "install-deps: waiting for install-deps, pid $(head -c 32 "$cache/install-deps.lock" | tr -cd '0-9')," \
       "which another tree runs (at most $lock_wait s)"
  if ! flock -w "$lock_wait" 8; then
    echo "install-deps: gave up after $lock_wait s waiting for the other install-deps" >&2
    exit 1
  fi
fi
echo "$$" > "$cache/install-deps.lock"
assess
if [ ${#missing[@]} -eq 0 ] && [ "$unpack_chrony" -eq 0 ]; then
  if [ "$link_chrony" -eq 1 ]; then link_chronyd; fi
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d)
POLICY="$host/usr/sbin/policy-rc.d"
made_policy=0
partial=""
cleanup() {
  rm -rf "$work" ${partial:+"$partial"}
  if [ "$made_policy" -eq 1 ]; then $SUDO rm -f "$POLICY"; fi
}
trap cleanup EXIT

# The package tools' locks, as apt-get and dpkg take them.
PACKAGE_LOCKS=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
# Who holds one of the package tools' locks: "<lock> <tab> <program>, pid <pid>", from the kernel's table of locks;
# nothing when none is held.
package_lock_holder() {
  local lock major minor inode pid
  for lock in "${PACKAGE_LOCKS[@]}"; do
    read -r major minor inode < <(stat -c '%Hd %Ld %i' "$host$lock" 2> /dev/null) || continue
    # The table's lines: "<n>: [-> ]<kind> <mode> <access> <pid> <major:minor:inode in hex, hex, decimal> ...".
    pid=$(awk -v id="$(printf '%02x:%02x:%s' "$major" "$minor" "$inode")" '
      { for (i = 2; i <= NF; i++) if ($i == id && $(i - 1) ~ /^[0-9]+$/) { print $(i - 1); exit } }' /proc/locks)
    if [ -n "$pid" ]; then
      printf '%s\t%s, pid %s\n' "$lock" "$(cat "/proc/$pid/comm" 2> /dev/null || echo "a program")" "$pid"
      return
    fi
  done
}
# Waits while another program holds one of the package tools' locks, saying once for whom, at most the bound.
wait_for_package_tools() {
  local holder told="" until=$((SECONDS + lock_wait))
  while holder=$(package_lock_holder) && [ -n "$holder" ]; do
    if [ "$holder" != "$told" ]; then
      echo "install-deps: waiting for the package tools' lock ${holder%%$'\t'*}, held by ${holder#*$'\t'}" \
           "(at most $lock_wait s)"
      told=$holder
    fi
    if [ "$SECONDS" -ge "$until" ]; then
      echo "install-deps: gave up after $lock_wait s waiting for the package tools' lock ${holder%%$'\t'*}" >&2
      exit 1
    fi
    sleep 0.5
  done
}
# Runs an apt-get command once the package tools are free; when it fails because another took their lock since,
# waits and runs it again. Its status.
apt_get() {
  local status until=$((SECONDS + lock_wait))
  while :; do
    wait_for_package_tools
    status=0
    "$@" 2> "$work/apt-get.err" || status=$?
    if [ "$status" -ne 0 ] && [ "$SECONDS" -lt "$until" ] &&
       grep -Eq '/var/lib/(dpkg|apt/lists)/lock|/var/cache/apt/archives/lock' "$work/apt-get.err"; then
      sleep 1
      continue
    fi
    cat "$work/apt-get.err" >&2
    return "$status"
  done
}

apt_get $SUDO apt-get update -qq

if [ "$unpack_chrony" -eq 1 ]; then
  echo "install-deps: chrony would replace ${time_daemons[*]}; unpacking its chronyd into $shared for the tests" \
       "of every tree (linked as $peers/chrony)"
  (cd "$work" && apt-get download -qq chrony)
  deb=$(ls "$work"/chrony_*.deb)
  # Its libraries come as packages; they start nothing.
  depends=$(dpkg-deb -f "$deb" Depends)
  depends_missing <<< "$depends"
fi

# The service names the host knows: systemd units and init scripts.
services() {
  {
    if command -v systemctl > /dev/null; then
      systemctl list-unit-files --type=service --no-legend --no-pager 2> /dev/null | awk '{ sub(/\.service$/, "", $1); print $1 }'
    fi
    if [ -d "$host/etc/init.d" ]; then ls "$host/etc/init.d"; fi
  } | sort -u
}

# apt-get's plan for installing the packages (its simulation: "Inst <name> [<installed>] (<new> ...)" for an upgrade,
# "Inst <name> (<new> ...)" for a new package); fails as apt-get would. Extra apt-get options may come first.
plan() { LC_ALL=C apt-get -s install --no-install-recommends "$@" 2> /dev/null; }
upgrades_in() { sed -n 's/^Inst \([^ ]*\) \[\([^]]*\)\] (\([^ ]*\) .*/\1 \2 -> \3/p'; }
new_in() { sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1 \2/p'; }
lines() { if [ -n "$1" ]; then printf '%s\n' "$1" | wc -l; else echo 0; fi; }

# Installed packages are upgraded only where a new package needs a newer version of them. A new package often comes
# from the same source as an installed one it would upgrade (a library's -dev package and the library, which must
# match): taken in that installed version, when the archive still has it, it needs no upgrade. The upgrades left are
# named before anything is installed.
preferences=()
if [ ${#missing[@]} -gt 0 ]; then
  planned=$(plan "${missing[@]}" || true)
  upgrades=$(upgrades_in <<< "$planned")
  if [ -n "$upgrades" ]; then
    declare -A installed_version=()
    while read -r _ old _ _; do installed_version[$old]=1; done <<< "$upgrades"
    pins="$work/preferences"
    # The host's own preferences file stays in force beside these pins.
    if [ -f "$host/etc/apt/preferences" ]; then cat "$host/etc/apt/preferences" > "$pins"; else : > "$pins"; fi
    pinned=()
    while read -r name candidate; do
      [ -n "$name" ] || continue
      while read -r version; do
        if [ -n "${installed_version[$version]:-}" ] && [ "$version" != "$candidate" ]; then
          printf '\nPackage: %s\nPin: version %s\nPin-Priority: 990\n' "$name" "$version" >> "$pins"
          pinned+=("$name=$version")
          break
        fi
      done < <(apt-cache madison "$name" 2> /dev/null | awk -F'|' '{ gsub(/ /, "", $2); print $2 }')
    done < <(new_in <<< "$planned")
    if [ ${#pinned[@]} -gt 0 ] && replanned=$(plan "-oDir::Etc::Preferences=$pins" "${missing[@]}"); then
      left=$(upgrades_in <<< "$replanned")
      if [ "$(lines "$left")" -lt "$(lines "$upgrades")" ]; then
        preferences=("-oDir::Etc::Preferences=$pins")
        upgrades=$left
        echo "install-deps: taking ${pinned[*]}: the versions of the installed packages they go with, which stay as they are"
      fi
    fi
  fi
  echo "install-deps: installing ${missing[*]}"
  if [ -n "$upgrades" ]; then
    echo "install-deps: apt-get also upgrades these installed packages, which the new ones need in a newer version:"
    while read -r line; do echo "install-deps:   $line"; done <<< "$upgrades"
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  before=$(services)
  # No packaged service starts while installing (Debian's policy-rc.d convention), unless the host has its own policy.
  if [ ! -e "$POLICY" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY" > /dev/null
    $SUDO chmod 755 "$POLICY"
    made_policy=1
  fi
  # A failure part-way may already have brought services: they are stopped and disabled all the same, then the
  # script ends with apt-get's status.
  install_status=0
  apt_get $SUDO apt-get install -y -qq --no-install-recommends "-oDPkg::Lock::Timeout=$lock_wait" \
    ${preferences[@]+"${preferences[@]}"} "${missing[@]}" || install_status=$?
  after=$(services)
  # Peers the tests start themselves with their own configuration must not also run as services: nginx would
  # hold port 80. Only the services this run brought are stopped and disabled.
  for service in $(comm -13 <(echo "$before") <(echo "$after")); do
    echo "install-deps: stopping and disabling the service $service that came with these packages"
    if command -v systemctl > /dev/null; then $SUDO systemctl disable "$service" > /dev/null 2>&1 || true; fi
    if [ -d "$host/run/systemd/system" ]; then
      $SUDO systemctl stop "$service" > /dev/null 2>&1 || true
    elif command -v service > /dev/null; then
      $SUDO service "$service" stop > /dev/null 2>&1 || true
    fi
  done
  if [ "$install_status" -ne 0 ]; then
    echo "install-deps: apt-get install failed with status $install_status" >&2
    exit "$install_status"
  fi
fi

if [ "$unpack_chrony" -eq 1 ]; then
  # Unpacked aside and renamed whole; an entry left half made (no chronyd or no list) is this script's own.
  mkdir -p "$cache/peers"
  partial=$(mktemp -d "$shared.XXXXXX")
  dpkg-deb -x "$deb" "$partial/chrony"
  printf '%s\n' "$depends" > "$partial/chrony.depends"
  rm -rf "$shared"
  mv -T "$partial" "$shared"
fi
if [ "$link_chrony" -eq 1 ]; then link_chronyd; fi
