#!/usr/bin/env bash
# Runs the application on the simulated camera in a demo root and shows what a client sees over
# XML-over-TCP (tools/vnxcat); HTTP answers beside it. Ctrl-C stops both and prints the exit status and the
# log folder.
#   demo.sh <build folder> [pace: the frame clock runs this many times faster than real time; 1 = real time]
# DEMO_ROOT, DEMO_XML_PORT, DEMO_HTTP_PORT and DEMO_VIDEO_PORT move the root and the ports (the tests take free
# ones). The pace, the ports and the root are checked before anything starts (scripts/demo-check.sh): a root a demo or
# a program runs in is refused, and so is one that is neither new, empty nor a demo's (its layout marks it); another
# is emptied, and the demo says so. When the program ends to
# start again with new settings, as the camera's platform does, the demo starts it again. Every pass of the scene shows its textured
# vehicles in looks the analysis has not seen, so that every pass gives an incident.
set -uo pipefail
build=${1:-build/release}
pace=${2:-4}
here=$(cd "$(dirname "$0")/.." && pwd)
root=${DEMO_ROOT:-$here/build/demo-root}
port=${DEMO_XML_PORT:-20800}
http_port=${DEMO_HTTP_PORT:-8080}   # port 80 needs root and is often taken on a PC
video_port=${DEMO_VIDEO_PORT:-8088} # the simulated camera's own video, with the program's overlays
# The scene's vehicle stops about 100 s into the scene (after the 60 s learning period).
incident_scene_s=100

# The pace, the ports and the root, checked before anything starts (make demo checks them before the build too).
DEMO_ROOT=$root DEMO_XML_PORT=$port DEMO_HTTP_PORT=$http_port DEMO_VIDEO_PORT=$video_port \
  bash "$here/scripts/demo-check.sh" "$pace" || exit $?
port=$((10#$port)) http_port=$((10#$http_port)) video_port=$((10#$video_port))
# The root's lock, held on descriptor 9 while the demo runs (its programs inherit it), so that no other demo lays the
# root out under it; a demo that took it since the check is told as the check tells it.
mkdir -p "$root" && exec 9>> "$root/demo.lock" || exit 1
if ! flock -n 9; then
  exec 9>&-
  DEMO_ROOT=$root DEMO_XML_PORT=$port DEMO_HTTP_PORT=$http_port DEMO_VIDEO_PORT=$video_port \
    bash "$here/scripts/demo-check.sh" "$pace"
  exit 1
fi
echo "$$" > "$root/demo.lock"

# Frames are handed out at the scene's rate times the pace, and the device's clocks follow them; at pace 1 the
# device keeps the host's clocks, so its time is the wall clock even when frames come late.
if [ "$pace" -eq 1 ]; then pacing=source clock=real; else pacing="${pace}x" clock=frame; fi

# Said first: the scene takes a while to render.
if [ "$pace" -eq 1 ]; then
  echo "Clock: real time. The device's clock keeps to the wall clock; the first incident shows about" \
       "$incident_scene_s s after the program starts."
else
  echo "Clock: $pace times faster than real time, so the first incident shows about" \
       "$(( (incident_scene_s + pace - 1) / pace )) s after the program starts."
  echo "       A client sees the device's clock run ahead of the wall clock (every minute adds up to $((pace - 1))"
  echo "       minutes), and its time checks fail. Subscription timeouts (600 s last $((600 / pace)) s), the 10 s an HTTP"
  echo "       request waits for the analysis and the 600 s between backups pass $pace times faster; the links' own"
  echo "       deadlines (an HTTP request's 10 s to arrive, an XML-over-TCP frame's pace) are real time."
  echo "       'make demo PACE=1' runs the same demo on the real clock."
fi
echo "Root:  $root is emptied first, as at every start of the demo: the settings, masks, incidents and logs of"
echo "       an earlier run there go. To start the program again on it with them kept (Ctrl-C stops it):"
echo "       CURBWARDEN_ROOT=$root $build/src/app/curbwarden >> $root/curbwarden.out 2>&1"
scene_file="$here/tests/fixtures/scenes/demo_stop.scene"
scenegen="$build/tools/scenegen/scenegen"
echo "Scene: rendering $scene_file with scenegen (a few seconds; a minute on a busy machine) ..."
rendering=$SECONDS
bash "$here/scripts/demo-root.sh" "$root" "$scenegen" "$scene_file" "$port" "$pacing" "$clock" "$http_port" \
  "$video_port" "$build/tools/layoutbackup/layoutbackup" || exit 1
echo "       rendered in $((SECONDS - rendering)) s."

package="$root/usr/local/packages/curbwarden"
config="$package/localdata/Config"
# The program takes the ports from "communication.cfg" at its first start and deletes the file; kept aside, it
# brings the demo's ports back after a factory reset.
cp "$config/communication.cfg" "$root/demo-communication.cfg"
demo_port=$port demo_http_port=$http_port
vnxcat="$build/tools/vnxcat/vnxcat"
output="$root/curbwarden.out"
: > "$output"

# The log's records of ends the program asked for ("Due to <reason>"), oldest first.
end_reasons() { cat "$package"/Workdir/Logs/*.csv 2> /dev/null | grep -o "Due to [^;,\"]*"; }
# The ports the HTTP service listened on, from its start records, oldest first.
http_bound() {
  cat "$package"/Workdir/Logs/*.csv 2> /dev/null | sed -n 's/.*Starting HTTP service with PID=[0-9]* at http:\/\/[^:]*:\([0-9]*\).*/\1/p'
}
# Prints "<prefix> 127.0.0.1:<port>" once the HTTP service started after the count of records given has listened: with
# "http_port" 0 the kernel chooses the port, and only the log knows it.
announce_http() {
  local before=$1 prefix=$2 bound
  for _ in $(seq 1 600); do
    bound=$(http_bound | tail -n +$((before + 1)) | head -1)
    if [ -n "$bound" ]; then
      echo "$prefix 127.0.0.1:$bound"
      return
    fi
    sleep 0.1
  done
}

# A value of the "communication" module file: config_value <Var>; nothing when the file or the value is missing.
config_value() {
  sed -n "s/.*<Par [^>]*Var=\"$1\"[^>]*Val=\"\([^\"]*\)\".*/\1/p" "$config/communication.xml" 2> /dev/null | head -1
}

echo "Curbwarden on the simulated camera, root $root"
echo "XML-over-TCP on 127.0.0.1:$port"
echo "Connect with:  $vnxcat 127.0.0.1 $port   (or the Python client in README.md)"
if [ "$http_port" -eq 0 ]; then
  echo "HTTP on a port the kernel chooses, printed once the program listens"
  echo "Try:           curl http://127.0.0.1:<port>/getstatus   (live image: http://127.0.0.1:<port>/live_chrome)"
else
  echo "HTTP on 127.0.0.1:$http_port"
  echo "Try:           curl http://127.0.0.1:$http_port/getstatus   (live image: http://127.0.0.1:$http_port/live_chrome)"
fi
if [ "$video_port" -eq 0 ]; then
  echo "Video:         the camera's own video with the program's overlays, at the address in" \
       "$root/var/log/vuro/video.log"
else
  echo "Video:         http://127.0.0.1:$video_port/   (open it in a browser: the camera's own video with the" \
       "program's overlays)"
fi
echo "Platform:      bash $here/scripts/control.sh $root '<control line>'   (the lines are in README.md)"
echo "Ctrl-C stops the application and the client."
echo

app=0
client=0
announcer=0
stopping=0
trap 'stopping=1; [ "$app" -gt 0 ] && kill -TERM $app 2>/dev/null' INT TERM
# Every pass of the scene in new looks, so that every pass gives an incident.
bash "$here/scripts/scene-looks.sh" "$root" "$scenegen" "$scene_file" &
feeder=$!
# The scene's first render moves aside under a link before the platform may read it.
while [ ! -L "$root/scene" ] && kill -0 $feeder 2> /dev/null; do sleep 0.1; done
http_prefix="HTTP on"

while :; do
  mark=$(stat -c %s "$output")
  reasons=$(end_reasons | wc -l)
  listened=$(http_bound | wc -l)
  CURBWARDEN_ROOT="$root" "$build/src/app/curbwarden" >> "$output" 2>&1 &
  app=$!
  if [ "$stopping" -eq 1 ]; then kill -TERM $app 2> /dev/null; fi
  if [ "$http_port" -eq 0 ]; then
    announce_http "$listened" "$http_prefix" &
    announcer=$!
  fi
  http_prefix="HTTP now on"
  for _ in $(seq 1 100); do
    if "$vnxcat" 127.0.0.1 "$port" demo 2> /dev/null; then break; fi
    kill -0 $app 2> /dev/null || break
    sleep 0.1
  done &
  client=$!

  # A trapped Ctrl-C interrupts wait; wait again until the application has really ended.
  while :; do
    wait $app
    status=$?
    kill -0 $app 2> /dev/null || break
  done
  kill -TERM $client 2> /dev/null
  wait $client 2> /dev/null
  if [ "$announcer" -gt 0 ]; then
    kill $announcer 2> /dev/null
    wait $announcer 2> /dev/null
    announcer=0
  fi

  # The program asked for its end (a setting that needs a restart, a reset, a software update): it printed
  # "Ending Process", or a reset's "RESET VEXO SETTINGS", ended in order, and nobody stopped the demo.
  asked=$(tail -c +$((mark + 1)) "$output" | grep -m1 -o -e "Ending Process" -e "RESET VEXO SETTINGS")
  if [ "$stopping" -eq 1 ] || [ "$status" -ne 0 ] || [ -z "$asked" ]; then break; fi
  # A reset deleted the log with the records before it; the new log begins with the reset's own and the reason.
  if [ "$asked" = "RESET VEXO SETTINGS" ]; then reasons=0; fi
  reason=$(end_reasons | tail -n +$((reasons + 1)) | tail -1)
  echo
  echo "curbwarden ended to start again${reason:+ ($reason)}; the simulated platform starts it again, as the camera's does"
  if [ ! -e "$config/communication.xml" ]; then
    cp "$root/demo-communication.cfg" "$config/communication.cfg"
    port=$demo_port http_port=$demo_http_port
    echo "The reset removed the configuration: the demo's ports are set again (XML-over-TCP $port, HTTP $http_port)."
  else
    # A changed port shows in the module file the program saved before it ended.
    new_port=$(config_value port)
    if [ -n "$new_port" ] && [ "$new_port" != "$port" ]; then
      port=$new_port
      echo "XML-over-TCP now on 127.0.0.1:$port"
    fi
    new_http=$(config_value http_port)
    if [ -n "$new_http" ] && [ "$new_http" != "$http_port" ]; then
      http_port=$new_http
      # Port 0: said once the program has listened, with the port the kernel gave it.
      if [ "$http_port" -ne 0 ]; then echo "HTTP now on 127.0.0.1:$http_port"; fi
    fi
  fi
  echo
done

kill $feeder 2> /dev/null
wait $feeder 2> /dev/null
echo
echo "curbwarden exited with status $status (its console output: $output)"
echo "Logs: $package/Workdir/Logs"
echo "Simulated platform records: $root/var/log/vuro"
exit 0
