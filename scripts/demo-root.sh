#!/usr/bin/env bash
# Lays out a root folder (CURBWARDEN_ROOT) in which the application runs on the simulated camera:
# the scene for the capture stand-in, its mask where the analysis reads the active mask, XML-over-TCP
# switched on and the HTTP port set through "communication.cfg", the package's shipped files, and the platform file.
#   demo-root.sh <root> <scenegen program> <scene file> <xml port> <pacing: source|consumed|Nx> <clock: real|frame>
#                [http port: 8080 by default, 0 lets the kernel choose] [video port: 0 by default, the kernel chooses]
#                [layoutbackup program: the demo's backup is made too]
# Only a root a demo may empty is laid out: one nobody runs in, and new, empty or laid out by a demo, which the mark
# "demo-root.txt" at its top tells (scripts/demo-check.sh). Another is refused and left as it is, saying who runs
# there or what makes it no demo's. The root's lock "demo.lock" is held while it is laid out; it and the mark are kept
# when the root is emptied.
# SCENE_CACHE, when set, names a folder where rendered scenes are kept (by the scene's and the renderer's
# digests) and linked into the root instead of rendered again: the tests lay out many roots of one scene.
set -euo pipefail
root=$1 scenegen=$2 scene=$3 port=$4 pacing=$5 clock=$6 http_port=${7:-8080} video_port=${8:-0} backup_tool=${9:-}
app=curbwarden
mac=020000000001   # the platform's default eth0 address 02:00:00:00:00:01

here=$(dirname "${BASH_SOURCE[0]}")
lock="$root/demo.lock"
mark="$root/demo-root.txt"
# Refuses the root, with what scripts/demo-check.sh --layout said and its status, unless it said nothing.
judge() {
  case $2 in
    0) return 0 ;;
    3) echo "demo-root.sh: $root is no demo's root ($1): it is left as it is; lay out a new or empty folder," \
            "or one a demo laid out." >&2 ;;
    *) echo "demo-root.sh: $root is in use (by ${1//$'\n'/; }): it is left as it is; lay out another root." >&2 ;;
  esac
  exit 1
}
said=$(bash "$here/demo-check.sh" --layout "$root") || judge "$said" $?
mkdir -p "$root"
# Descriptor 9 is the lock already when a demo that holds it lays its root out; the programs it starts inherit it.
if ! [ "/proc/$$/fd/9" -ef "$lock" ]; then
  exec 9>> "$lock"
  if ! flock -n 9; then
    exec 9>&-
    said=$(bash "$here/demo-check.sh" --layout "$root") || judge "$said" $?
    judge "a demo" 1
  fi
  echo "$$" > "$lock"
fi
if [ ! -f "$mark" ]; then
  echo "A demo's root, laid out by scripts/demo-root.sh: every demo on it empties it first." > "$mark"
fi
find -H "$root" -mindepth 1 -maxdepth 1 ! -name demo.lock ! -name demo-root.txt -exec rm -rf -- {} +
# The camera's install folder ("nand/Vantrel/Bin", where "PutFile" writes) is there before the program starts.
mkdir -p "$root/etc/vuro" "$root/usr/local/packages/$app/localdata/Config" \
         "$root/usr/local/packages/$app/localdata/$mac" "$root/nand/Vantrel/Bin"
# The files the package ships beside the program (legal notice, CA bundle), as the package lays them out.
cp -R "$here/../package/." "$root/usr/local/packages/$app/"
if [ -n "${SCENE_CACHE:-}" ]; then
  key=$(cat "$scene" "$scenegen" | md5sum | cut -c1-16)
  cached="$SCENE_CACHE/$(basename "$scene" .scene)-$key"
  if [ ! -d "$cached" ]; then
    mkdir -p "$SCENE_CACHE"
    # Rendered aside and renamed whole: a layout running beside this one never sees half a scene.
    partial=$(mktemp -d "$cached.XXXXXX")
    "$scenegen" "$scene" "$partial" > /dev/null
    mv -T "$partial" "$cached" 2>/dev/null || rm -rf "$partial"
  fi
  ln -s "$cached" "$root/scene"
else
  "$scenegen" "$scene" "$root/scene" > /dev/null
fi
# The active mask and its validated twin: an active mask that never ran to validation counts as unstable.
cp "$root/scene/masque.xml" "$root/usr/local/packages/$app/localdata/$mac/masque.xml"
cp "$root/scene/masque.xml" "$root/usr/local/packages/$app/localdata/$mac/masque.ok.xml"
# Camera type 0 in the detection tuning: the 60 s learning period the synthetic scenes are drawn for.
cat > "$root/usr/local/packages/$app/localdata/$mac/${mac}_IP_Parking.xml" <<TUNING
<Pars Module="IP_Parking" SubType="ImageProcessing"><Par Var="CameraType" Val="0" Type="Int" Min="0" Max="4"/></Pars>
TUNING
# The camera's zone database, where the time settings look up a zone name: the host's, when it has one.
if [ -d /usr/share/zoneinfo ]; then
  mkdir -p "$root/usr/share"
  ln -s /usr/share/zoneinfo "$root/usr/share/zoneinfo"
fi
# The kernel's page-cache switch as the simulated platform has it: the application writes it every 10 s.
mkdir -p "$root/proc/sys/vm"
: > "$root/proc/sys/vm/drop_caches"
printf 'EnableVexoXML=1\nport=%s\nhttp_port=%s\n' "$port" "$http_port" > "$root/usr/local/packages/$app/localdata/Config/communication.cfg"
cat > "$root/etc/vuro/platform.conf" <<CONF
capture.source = scenegen
capture.path   = scene
capture.pacing = $pacing
capture.end    = loop
clock          = $clock
dbus           = private
control        = on
video          = $video_port
CONF
# The demo's backup of the scene's mask and tuning, made by the program's own backup code at a time fixed here, so
# that its name is known before the demo starts and a restore can be asked for by name.
if [ -n "$backup_tool" ]; then
  "$backup_tool" "$root" "$mac" 20240501080130 "the scene's mask and tuning" > /dev/null
fi
