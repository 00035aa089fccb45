#!/usr/bin/env bash
# Load comparison of the application's HTTP command server with nginx serving a static file of the same bytes as the
# device's answer to a command word ("getstatus" unless told; fetched from the device first). Not a test: for 1, 8
# and 32 concurrent clients, one connection per request (ab, HTTP/1.0 without keep-alive), it prints the rate of 2xx
# answers (only those count as served), the non-2xx and failed answers beside them, the mean and 99th-percentile
# latency of both servers, the CPU time each server spent per answer (user and system, all its threads and processes;
# for the device less what it spends at rest, measured for 3 s before the runs: the analysis of the frames goes on),
# the device/nginx ratios of rate, p99 and CPU, and the load average before and after. Both servers listen on
# 127.0.0.1 at free ports and are stopped at the end; nginx runs in the foreground with its own configuration and
# prefix in a temporary folder (the packaged service is never touched).
#   http_load.sh [build folder] [requests per run] [command word, "getstatus" by default]
# SERVER_CPUS and CLIENT_CPUS (taskset lists, e.g. "0-3" and "4-7") pin both servers and ab when set.
set -uo pipefail
build=${1:-build/release}
requests=${2:-20000}
word=${3:-getstatus}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/curbwarden-httpload.XXXXXX)
chmod 755 "$work"   # nginx workers run as an unprivileged user and read the page from here
app_pid= nginx_pid=
server_pin=() client_pin=()
[ -n "${SERVER_CPUS:-}" ] && server_pin=(taskset -c "$SERVER_CPUS")
[ -n "${CLIENT_CPUS:-}" ] && client_pin=(taskset -c "$CLIENT_CPUS")

stop_all() {
  [ -n "$app_pid" ] && kill -TERM "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap stop_all EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

for tool in ab nginx curl; do
  command -v "$tool" > /dev/null || { echo "missing $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$build/src/app/curbwarden" ] || { echo "no application in $build (cmake --build $build)" >&2; exit 1; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
[ ${#server_pin[@]} -gt 0 ] && echo "servers pinned to cores $SERVER_CPUS"
[ ${#client_pin[@]} -gt 0 ] && echo "ab pinned to cores $CLIENT_CPUS"

# The application on the simulated camera, HTTP at a free port.
app_port=$(free_port)
root="$work/root"
bash "$here/scripts/demo-root.sh" "$root" "$build/tools/scenegen/scenegen" \
  "$here/tests/fixtures/scenes/demo_stop.scene" "$(free_port)" source real "$app_port" > /dev/null || exit 1
CURBWARDEN_ROOT="$root" "${server_pin[@]}" "$build/src/app/curbwarden" > "$work/curbwarden.out" 2>&1 &
app_pid=$!

status_body() { curl -s --max-time 2 -o "$1" -w '%{http_code}' "http://127.0.0.1:$app_port/$word"; }
for _ in $(seq 1 200); do
  [ "$(status_body "$work/status.body")" = 200 ] && [ -s "$work/status.body" ] && break
  sleep 0.1
done
if ! [ -s "$work/status.body" ]; then
  echo "The application does not answer $word on 127.0.0.1:$app_port. Its console output:" >&2
  tail -5 "$work/curbwarden.out" >&2
  exit 1
fi

# nginx with its own prefix, in the foreground, serving the status body as a file.
nginx_port=$(free_port)
mkdir -p "$work/nginx/www" "$work/nginx/tmp" "$work/nginx/logs"
cp "$work/status.body" "$work/nginx/www/$word"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { root $work/nginx/www; default_type text/plain; }
  }
}
CONF
"${server_pin[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!
for _ in $(seq 1 100); do
  curl -s --max-time 1 -o /dev/null "http://127.0.0.1:$nginx_port/$word" && break
  sleep 0.1
done
echo "$word body: $(wc -c < "$work/status.body") bytes"

# The CPU time, in clock ticks, that the processes (and all their threads) have spent so far.
cpu_ticks() {
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat")))
  done
  echo "$total"
}
nginx_pids() { echo "$nginx_pid $(cat "/proc/$nginx_pid/task/$nginx_pid/children" 2>/dev/null)"; }
ticks_per_second=$(getconf CLK_TCK)

# One ab run: "2xx/s non2xx failed mean_ms p99_ms cpu_us_per_answer" (after the port and clients: the server's
# processes). ab's "Failed requests" also counts answers whose length
# differs from the first one; a status body may change length between answers, so only connect, receive and
# exception failures count as failed. Served = complete - non-2xx - failed, over the run's time.
measure() {
  local port=$1 clients=$2 rest=$3 out="$work/ab.txt" csv="$work/ab.csv" before after
  shift 3
  before=$(cpu_ticks "$@")
  "${client_pin[@]}" ab -q -n "$requests" -c "$clients" -e "$csv" "http://127.0.0.1:$port/$word" \
    > "$out" 2>&1 || { echo "- - - - - -"; return; }
  after=$(cpu_ticks "$@")
  awk -v csv="$csv" -v ticks=$((after - before)) -v hz="$ticks_per_second" -v rest="$rest" '
    /^Time taken for tests:/ { seconds = $5 }
    /^Complete requests:/ { complete = $3 }
    /^Non-2xx responses:/ { non2xx = $3 }
    /^Failed requests:/ { failedAll = $3 }
    /^ *\(Connect: / { gsub(/[(),]/, " "); failed = $2 + $4 + $8 }
    /^Time per request:.*\(mean\)$/ { mean = $4 }
    END {
      while ((getline line < csv) > 0) { split(line, f, ","); if (f[1] == "99") p99 = f[2] }
      served = complete - non2xx - failed
      rate = seconds > 0 ? served / seconds : 0
      cpu = complete > 0 ? (ticks / hz - rest * seconds) * 1000000 / complete : 0
      printf "%.0f %d %d %s %s %.1f\n", rate, non2xx, failed, mean, p99, cpu
    }' "$out"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else printf "-" }'; }

rest_before=$(cpu_ticks "$app_pid")
sleep 3
app_rest=$(awk -v t=$(($(cpu_ticks "$app_pid") - rest_before)) -v hz="$ticks_per_second" 'BEGIN { print t / hz / 3 }')
echo "curbwarden at rest: $(awk -v r="$app_rest" 'BEGIN { printf "%.1f", r * 1000 }') ms of CPU a second"
printf '%-7s | %-55s | %-37s | %-s\n' "" "curbwarden" "nginx" "curbwarden/nginx"
printf '%-7s | %9s %8s %7s %8s %8s %10s | %9s %8s %8s %8s | %6s %6s %6s\n' clients "2xx/s" "non-2xx" failed \
  "mean ms" "p99 ms" "cpu us/req" "2xx/s" "mean ms" "p99 ms" "cpu us" rate p99 cpu
for clients in 1 8 32; do
  read -r a_rps a_non a_fail a_mean a_p99 a_cpu <<< "$(measure "$app_port" "$clients" "$app_rest" "$app_pid")"
  read -r n_rps n_non n_fail n_mean n_p99 n_cpu <<< "$(measure "$nginx_port" "$clients" 0 $(nginx_pids))"
  printf '%-7s | %9s %8s %7s %8s %8s %10s | %9s %8s %8s %8s | %6s %6s %6s\n' "$clients" "$a_rps" "$a_non" \
    "$a_fail" "$a_mean" "$a_p99" "$a_cpu" "$n_rps" "$n_mean" "$n_p99" "$n_cpu" "$(ratio "$a_rps" "$n_rps")" \
    "$(ratio "$a_p99" "$n_p99")" "$(ratio "$a_cpu" "$n_cpu")"
  [ "$n_non" != 0 ] || [ "$n_fail" != 0 ] && echo "  nginx: $n_non non-2xx, $n_fail failed"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
