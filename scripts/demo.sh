#!/usr/bin/env bash
# Runs the application on the simulated camera in a demo root and shows what a client sees over
# XML-over-TCP (tools/vnxcat); HTTP answers beside it. Ctrl-C stops both and prints the exit status and the
# log folder.
#   demo.sh <build folder>
set -uo pipefail
build=${1:-build/release}
here=$(cd "$(dirname "$0")/.." && pwd)
root="$here/build/demo-root"
port=20800
http_port=8080   # port 80 needs root and is often taken on a PC
pacing=4x   # scene time runs four times faster than real time (the frame clock keeps the analysis in step)

bash "$here/scripts/demo-root.sh" "$root" "$build/tools/scenegen/scenegen" \
  "$here/tests/fixtures/scenes/demo_stop.scene" "$port" "$pacing" frame "$http_port" || exit 1

echo "Curbwarden on the simulated camera, root $root"
echo "XML-over-TCP on 127.0.0.1:$port"
echo "Connect with:  $build/tools/vnxcat/vnxcat 127.0.0.1 $port   (or the Python client in README.md)"
echo "HTTP on 127.0.0.1:$http_port"
echo "Try:           curl http://127.0.0.1:$http_port/getstatus   (live image: http://127.0.0.1:$http_port/live_chrome)"
echo "Pacing: $pacing real time on the frame clock; the first incident shows about 25 s after the start."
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
