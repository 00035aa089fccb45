#!/usr/bin/env bash
# Writes one line to the simulated platform's control FIFO ("var/run/vuro/control") of a running program and says
# so when no program reads it: a write to a FIFO nobody reads would wait for ever.
#   control.sh [root] '<line>'     root: the program's CURBWARDEN_ROOT; by default $CURBWARDEN_ROOT when set,
#                                  else the demo's (build/demo-root)
# CONTROL_TIMEOUT is how many seconds it waits for the program to take the line (default 3).
# Exit status: 0 when the program took the line, 1 when no program reads the FIFO or there is none, 2 for a usage error.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
case $# in
  1) root=${CURBWARDEN_ROOT:-$here/build/demo-root} line=$1 ;;
  2) root=$1 line=$2 ;;
  *)
    echo "usage: control.sh [root] '<control line>'   for example: control.sh 'ptz goto 4'" >&2
    exit 2
    ;;
esac
timeout_s=${CONTROL_TIMEOUT:-3}
fifo="$root/var/run/vuro/control"
if [[ "$line" == *$'\n'* ]]; then
  echo "control.sh: one line at a time" >&2
  exit 2
fi
if [ ! -p "$fifo" ]; then
  echo "control.sh: no control FIFO at $fifo: no program has run in $root with \"control = on\" in etc/vuro/platform.conf" >&2
  exit 1
fi
# The program keeps the FIFO open while it runs, so the open returns at once; without it, it waits until the time-out.
if ! timeout "$timeout_s" bash -c 'printf "%s\n" "$1" > "$2"' _ "$line" "$fifo" 2> /dev/null; then
  echo "control.sh: no program took the line within $timeout_s s: is curbwarden running in $root?" >&2
  exit 1
fi
