#!/usr/bin/env bash
# Checks what a demo needs before anything is built or laid out, so that a refusal comes at once: a whole-number pace,
# three ports it can listen on and a root a demo may empty (a demo empties its root first): one no demo or program
# runs in, and empty, new or laid out by a demo. Says what is in the way and one command that would start instead;
# changes nothing.
#   demo-check.sh [pace]            DEMO_ROOT, DEMO_XML_PORT, DEMO_HTTP_PORT and DEMO_VIDEO_PORT as demo.sh takes them
#   demo-check.sh --root <folder>   only who runs in the folder, in a folder inside it or in one that holds it, one
#                                   line each ("curbwarden, pid 812")
#   demo-check.sh --layout <root>   what scripts/demo-root.sh asks before it empties a root: who runs there (status 1,
#                                   as --root), or why it is no demo's root (status 3, one line)
# Exit status: 0 when the demo can start, 1 for a port or the root, 2 for the pace.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd -P)
# What a demo's layout writes at the top of its root, before it empties it.
mark=demo-root.txt

# Whether the first folder is the second or lies inside it (both absolute and resolved).
within() { [ "$1" = "$2" ] || [[ "$1" == "${2%/}/"* ]]; }

# Every root something runs in, gathered once into "running", one line each: "<root> <tab> <who>". A demo holds the
# lock "demo.lock" of its root (scripts/demo-root.sh while it lays the root out, demo.sh while it runs, with the
# programs it starts): "a demo in <root>, pid 811", from the descriptors processes hold; a program runs in its
# CURBWARDEN_ROOT: "curbwarden, pid 812", from the environments this user may read (nothing is sent to anybody).
# The caller's own do not count: the lock on its descriptor 9 (it passes it only once it holds it), and this shell's
# own line of parents.
running=""
gather_running() {
  local pid key value parent entry name where comm ours=" " seen=" "
  for (( pid = $$; pid > 1; pid = parent )); do
    ours+="$pid "
    parent=""
    while read -r key value; do
      if [ "$key" = PPid: ]; then parent=$value; break; fi
    done 2> /dev/null < "/proc/$pid/status"
    [ -n "$parent" ] || break
  done
  while IFS= read -r value; do
    [[ "$seen" == *" $value "* ]] && continue
    seen+="$value "
    if [ "/proc/$$/fd/9" -ef "$value" ] || flock -n "$value" true 2> /dev/null; then continue; fi
    pid=$(head -c 32 "$value" 2> /dev/null | tr -cd '0-9')
    running+="${value%/demo.lock}"$'\t'"a demo in ${value%/demo.lock}${pid:+, pid $pid}"$'\n'
  done < <(find /proc/[0-9]*/fd -maxdepth 1 -lname '/*/demo.lock' -printf '%l\n' 2> /dev/null)
  # One grep over the environments: "/proc/<pid>/environ:CURBWARDEN_ROOT=<value>".
  while IFS= read -r -d '' entry; do
    name=${entry%%:CURBWARDEN_ROOT=*} value=${entry#*:CURBWARDEN_ROOT=}
    pid=${name#/proc/} pid=${pid%/environ}
    # Without a root, or on "/", a process runs on the host's own paths, not in a root.
    [[ "$ours" == *" $pid "* || -z "$value" || "$value" =~ ^/+$ ]] && continue
    # A relative root is taken from the folder the process runs in.
    if [[ "$value" != /* ]]; then value="/proc/$pid/cwd/$value"; fi
    where=$(realpath -m -- "$value")
    comm=$(cat "/proc/$pid/comm" 2> /dev/null) || continue
    [ -z "$where" ] || running+="$where"$'\t'"$comm, pid $pid"$'\n'
  done < <(grep -a -z -m1 -H '^CURBWARDEN_ROOT=' /proc/[0-9]*/environ 2> /dev/null)
}

# Who runs in the root, one line each: a demo holding the root's own lock ("a demo, pid 811"), then those of
# "running" whose root is the root, lies inside it or holds it.
root_users() {
  local root lock pid where who
  root=$(realpath -m -- "$1")
  lock="$root/demo.lock"
  if [ -e "$lock" ] && ! [ "/proc/$$/fd/9" -ef "$lock" ] && ! flock -n "$lock" true 2> /dev/null; then
    pid=$(head -c 32 "$lock" 2> /dev/null | tr -cd '0-9')
    echo "a demo${pid:+, pid $pid}"
  fi
  while IFS=$'\t' read -r where who; do
    [ -n "$where" ] || continue
    # The root's own lock is told above.
    [[ "$where" = "$root" && "$who" == "a demo in "* ]] && continue
    if within "$where" "$root" || within "$root" "$where"; then echo "$who"; fi
  done <<< "$running"
}

# Why a demo may not empty the folder, in a few words; nothing when it may: the folder is new, holds nothing but a
# demo's lock, carries the mark a demo's layout writes, or was laid out by a demo before layouts wrote it (its platform
# file runs the scene renderer, and it holds nothing at the top that a demo does not make there). The file system's
# root, the home folder, this tree and a folder holding one of them are never a demo's.
not_a_demo_root() {
  local root home entry shown=() others=0
  root=$(realpath -m -- "$1")
  home=$(realpath -m -- "${HOME:-/}")
  if [ "$root" = / ]; then echo "it is the file system's root"; return; fi
  if [ "$root" = "$home" ]; then echo "it is the home folder"; return; fi
  if [ "$root" = "$here" ]; then echo "it is the source tree"; return; fi
  if within "$home" "$root"; then echo "it holds the home folder $home"; return; fi
  if within "$here" "$root"; then echo "it holds the source tree $here"; return; fi
  [ -e "$root" ] || return 0
  if [ ! -d "$root" ]; then echo "it is no folder"; return; fi
  [ -f "$root/$mark" ] && return 0
  local layout=1
  while IFS= read -r -d '' entry; do
    entry=${entry##*/}
    [ "$entry" = demo.lock ] && continue
    case "$entry" in
      bin | dev | etc | lib | mnt | nand | proc | run | sbin | tmp | usr | var | scene | scene.* | curbwarden.out | \
        demo-communication.cfg) ;;
      *) layout=0 ;;
    esac
    if [ ${#shown[@]} -lt 3 ]; then shown+=("$entry"); else others=$((others + 1)); fi
  done < <(find "$root" -mindepth 1 -maxdepth 1 -print0 2> /dev/null | sort -z)
  [ ${#shown[@]} -eq 0 ] && return 0
  if [ "$layout" -eq 1 ] && grep -qs '^capture.source *= *scenegen$' "$root/etc/vuro/platform.conf"; then return 0; fi
  local held="\"${shown[0]}\"" n=1
  for (( ; n < ${#shown[@]}; n++ )); do
    if (( n == ${#shown[@]} - 1 && others == 0 )); then held+=" and "; else held+=", "; fi
    held+="\"${shown[n]}\""
  done
  [ "$others" -eq 0 ] || held+=" and $others more"
  echo "it holds $held, and no demo laid it out (a demo's layout marks its root with $mark)"
}

case "${1:-}" in
  --root | --layout)
    [ $# -eq 2 ] || { echo "usage: demo-check.sh $1 <root>" >&2; exit 2; }
    gather_running
    users=$(root_users "$2")
    [ -z "$users" ] || { echo "$users"; exit 1; }
    if [ "$1" = --layout ]; then
      why=$(not_a_demo_root "$2")
      [ -z "$why" ] || { echo "$why"; exit 3; }
    fi
    exit 0
    ;;
esac

pace=${1:-4}
root=${DEMO_ROOT:-$here/build/demo-root}
port=${DEMO_XML_PORT:-20800}
http_port=${DEMO_HTTP_PORT:-8080}
video_port=${DEMO_VIDEO_PORT:-8088}

if ! [[ "$pace" =~ ^[1-9][0-9]*$ ]]; then
  echo "demo.sh: the pace must be a whole number from 1 (real time) up, not \"$pace\"" >&2
  exit 2
fi

# For each port: why the program could not listen on 127.0.0.1:<port> (it binds with SO_REUSEADDR), and a port above
# it that it could take, none offered twice; one line "<port> <tab> <reason> <tab> <free port>", the reason empty when
# the port is free.
probe_ports() {
  if ! command -v python3 > /dev/null; then
    probe_listening "$@"
    return
  fi
  python3 - "$@" << 'PY'
import socket, sys

def refusal(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
        return ""
    except OSError as e:
        return e.strerror
    finally:
        s.close()

wanted = [int(p) for p in sys.argv[1:]]
given = set(wanted)  # a port is offered once
for port in wanted:
    why = refusal(port) if port else ""
    free = ""
    if why:
        free = next((str(p) for p in range(port + 1, min(port + 100, 65536)) if p not in given and not refusal(p)), "")
        given.add(int(free or 0))
    print(f"{port}\t{why}\t{free}")
PY
}
# The same without python3 (a fresh machine before the demo's dependencies are in): a port is taken when a socket
# listens on it at 127.0.0.1 or at every address, as the kernel's tables give them.
probe_listening() {
  local taken=" " wanted=" $* " hex port free p
  for hex in $(awk 'FNR > 1 && $4 == "0A" {
      split($2, local, ":")
      if (local[1] ~ /^(00000000|0100007F|0+|0000000000000000FFFF00000100007F)$/) print local[2]
    }' /proc/net/tcp /proc/net/tcp6 2> /dev/null); do
    taken+="$((16#$hex)) "
  done
  for port in "$@"; do
    free=""
    if [ "$port" -ne 0 ] && [[ "$taken" == *" $port "* ]]; then
      for (( p = port + 1; p < port + 100 && p < 65536; p++ )); do
        if [[ "$taken" != *" $p "* && "$wanted" != *" $p "* ]]; then free=$p wanted+="$p "; break; fi
      done
      printf '%s\tAddress already in use\t%s\n' "$port" "$free"
    else
      printf '%s\t\t\n' "$port"
    fi
  done
}
# Who listens on the port, as ss names it: "nginx, pid 812"; nothing when it cannot tell.
port_holder() {
  command -v ss > /dev/null || return 0
  ss -Hltnp "sport = :$1" 2> /dev/null | sed -n 's/.*users:(("\([^"]*\)",pid=\([0-9]*\).*/\1, pid \2/p' | head -1
}

ports_ok=1
for setting in "DEMO_XML_PORT=$port" "DEMO_HTTP_PORT=$http_port" "DEMO_VIDEO_PORT=$video_port"; do
  value=${setting#*=}
  if ! [[ "$value" =~ ^[0-9]+$ ]] || [ "$value" -gt 65535 ]; then
    echo "demo.sh: ${setting%%=*} must be a port number up to 65535 (0: the kernel chooses), not \"$value\"" >&2
    ports_ok=0
  fi
done
if [ "$ports_ok" -eq 1 ] && [ "$port" = "$http_port" ] && [ "$port" != 0 ]; then
  echo "demo.sh: DEMO_XML_PORT and DEMO_HTTP_PORT are both $port; give them different ports" >&2
  ports_ok=0
fi
for other in "DEMO_XML_PORT=$port" "DEMO_HTTP_PORT=$http_port"; do
  if [ "$ports_ok" -eq 1 ] && [ "${other#*=}" = "$video_port" ] && [ "$video_port" != 0 ]; then
    echo "demo.sh: ${other%%=*} and DEMO_VIDEO_PORT are both $video_port; give them different ports" >&2
    ports_ok=0
  fi
done
[ "$ports_ok" -eq 1 ] || exit 1
port=$((10#$port)) http_port=$((10#$http_port)) video_port=$((10#$video_port))

# What is in the way is told first, then one command that moves all of it.
variables=() instead=()
while IFS=$'\t' read -r value why free; do
  [ -n "$why" ] || continue
  if [ "$value" = "$port" ]; then what="XML-over-TCP" variable=DEMO_XML_PORT
  elif [ "$value" = "$video_port" ]; then what="video" variable=DEMO_VIDEO_PORT
  else what="HTTP" variable=DEMO_HTTP_PORT; fi
  holder=$(port_holder "$value")
  echo "demo.sh: the $what port $value on 127.0.0.1 cannot be used: $why${holder:+ (held by $holder)}." >&2
  variables+=("$variable") instead+=("$variable=${free:-<port>}")
done < <(probe_ports "$port" "$http_port" "$video_port")

gather_running
users=$(root_users "$root")
why=$(not_a_demo_root "$root")
if [ -n "$users" ]; then
  echo "demo.sh: the root $root is in use (by ${users//$'\n'/; }): a demo empties its root first." >&2
fi
if [ -n "$why" ]; then
  echo "demo.sh: the root $root is not a demo's: $why. A demo empties its root first, and empties only an empty" \
       "folder or one a demo laid out; the folder is left as it is." >&2
fi
if [ -n "$users$why" ]; then
  # The first root nobody runs in that a demo may empty: beside this one when it is a demo's, else (or when none
  # beside it is) the tree's own.
  other="<an empty folder>"
  beside=()
  if [ -z "$why" ]; then beside=("$root"-{2..9}); fi
  for candidate in "${beside[@]+"${beside[@]}"}" "$here/build/demo-root" "$here/build/demo-root"-{2..9}; do
    [ "$(realpath -m -- "$candidate")" != "$(realpath -m -- "$root")" ] || continue
    if [ -z "$(root_users "$candidate")" ] && [ -z "$(not_a_demo_root "$candidate")" ]; then
      other=$candidate
      break
    fi
  done
  variables+=(DEMO_ROOT) instead+=("DEMO_ROOT=$other")
fi
[ ${#variables[@]} -gt 0 ] || exit 0
if [ ${#variables[@]} -eq 1 ]; then
  echo "         Choose another with ${variables[0]}, for example:  ${instead[0]} make demo" >&2
else
  names="${variables[*]:0:${#variables[@]}-1}"
  echo "         Choose others with ${names// /, } and ${variables[-1]}, for example:" >&2
  echo "         ${instead[*]} make demo" >&2
fi
exit 1
