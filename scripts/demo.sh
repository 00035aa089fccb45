#!/usr/bin/env bash
# Runs the application on the simulated camera in a demo root and shows what a client sees over
# XML-over-TCP (tools/vnxcat); HTTP answers beside it. Ctrl-C stops both and prints the exit status and the
# log folder.
#   demo.sh <build folder> [pace: the frame clock runs this many times faster than real time; 1 = real time]
# DEMO_ROOT, DEMO_XML_PORT and DEMO_HTTP_PORT move the root and the ports (the tests take free ones).
set -uo pipefail
build=${1:-build/release}
pace=${2:-4}
here=$(cd "$(dirname "$0")/.." && pwd)
root=${DEMO_ROOT:-$here/build/demo-root}
port=${DEMO_XML_PORT:-20800}
http_port=${DEMO_HTTP_PORT:-8080}   # port 80 needs root and is often taken on a PC
# The scene's vehicle stops about 100 s into the scene (after the 60 s learning period).
incident_scene_s=100

if ! [[ "$pace" =~ ^[1-9][0-9]*$ ]]; then
  echo "demo.sh: the pace must be a whole number from 1 (real time) up, not \"$pace\"" >&2
  exit 2
fi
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
  echo "       A client sees the device's clock run ahead of the wall clock (every minute adds up to $((pace - 1))" \
       "minutes), subscription timeouts and HTTP deadlines pass $pace times faster, and time checks fail."
  echo "       'make demo PACE=1' runs the same demo on the real clock."
fi
bash "$here/scripts/demo-root.sh" "$root" "$build/tools/scenegen/scenegen" \
  "$here/tests/fixtures/scenes/demo_stop.scene" "$port" "$pacing" "$clock" "$http_port" || exit 1

echo "Curbwarden on the simulated camera, root $root"
echo "XML-over-TCP on 127.0.0.1:$port"
echo "Connect with:  $build/tools/vnxcat/vnxcat 127.0.0.1 $port   (or the Python client in README.md)"
echo "HTTP on 127.0.0.1:$http_port"
echo "Try:           curl http://127.0.0.1:$http_port/getstatus   (live image: http://127.0.0.1:$http_port/live_chrome)"
echo "Ctrl-C stops the application and the client."
echo

CURBWARDEN_ROOT="$root" "$build/src/app/curbwarden" > "$root/curbwarden.out" 2>&1 &
app=$!
trap 'kill -TERM $app 2>/dev/null' INT TERM

for _ in $(seq 1 100); do
  if "$build/tools/vnxcat/vnxcat" 127.0.0.1 "$port" demo 2>/dev/null; then break; fi
  kill -0 $app 2>/dev/null || break
  sleep 0.1
done &
client=$!

# A trapped Ctrl-C interrupts wait; wait again until the application has really ended.
while :; do
  wait $app
  status=$?
  kill -0 $app 2>/dev/null || break
done
kill -TERM $client 2>/dev/null
wait $client 2>/dev/null
echo
echo "curbwarden exited with status $status (its console output: $root/curbwarden.out)"
echo "Logs: $root/usr/local/packages/curbwarden/Workdir/Logs"
echo "Simulated platform records: $root/var/log/vuro"
exit 0
