#!/usr/bin/env bash
# Load comparison of the application's HTTP command server with nginx serving a static file of the same body
# ("UNKNOWN", the answer to a word not in the command table). Not a test: it prints requests per second, mean and
# 99th-percentile latency side by side for 1, 8 and 32 concurrent clients, one connection per request (ab,
# HTTP/1.0 without keep-alive). Both servers listen on 127.0.0.1 at free ports and are stopped at the end; nginx
# runs in the foreground with its own configuration and prefix in a temporary folder (the packaged service is
# never touched).
#   http_load.sh [build folder] [requests per run]
set -uo pipefail
build=${1:-build/release}
requests=${2:-5000}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/curbwarden-httpload.XXXXXX)
chmod 755 "$work"   # nginx workers run as an unprivileged user and read the page from here
app_pid= nginx_pid=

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

# The application on the simulated camera, HTTP at a free port.
app_port=$(free_port)
root="$work/root"
bash "$here/scripts/demo-root.sh" "$root" "$build/tools/scenegen/scenegen" \
  "$here/tests/fixtures/scenes/demo_stop.scene" "$(free_port)" source real > /dev/null || exit 1
printf 'http_port=%s\n' "$app_port" >> "$root/usr/local/packages/curbwarden/localdata/Config/communication.cfg"
CURBWARDEN_ROOT="$root" "$build/src/app/curbwarden" > "$work/curbwarden.out" 2>&1 &
app_pid=$!

# nginx with its own prefix, in the foreground.
nginx_port=$(free_port)
mkdir -p "$work/nginx/www" "$work/nginx/tmp" "$work/nginx/logs"
printf 'UNKNOWN' > "$work/nginx/www/bench"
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
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!

answers() { [ "$(curl -s --max-time 1 "http://127.0.0.1:$1/bench")" = UNKNOWN ]; }
app_up=no nginx_up=no
for _ in $(seq 1 100); do
  [ $app_up = no ] && answers "$app_port" && app_up=yes
  [ $nginx_up = no ] && answers "$nginx_port" && nginx_up=yes
  [ $app_up = yes ] && [ $nginx_up = yes ] && break
  sleep 0.1
done
[ $nginx_up = yes ] || { echo "nginx did not answer on 127.0.0.1:$nginx_port" >&2; exit 1; }
if [ $app_up = no ]; then
  echo "The application does not answer HTTP on 127.0.0.1:$app_port (HTTP not wired into it yet?);" \
       "only nginx is measured. Its console output:" >&2
  tail -5 "$work/curbwarden.out" >&2
fi

# One ab run: "requests/s mean_ms p99_ms" (the percentile from ab's CSV, in fractional milliseconds).
measure() {
  local port=$1 clients=$2 out="$work/ab.txt" csv="$work/ab.csv"
  ab -q -n "$requests" -c "$clients" -e "$csv" "http://127.0.0.1:$port/bench" > "$out" 2>&1 || { echo "- - -"; return; }
  local rps mean p99
  rps=$(awk '/^Requests per second:/ {print $4}' "$out")
  mean=$(awk '/^Time per request:.*\(mean\)$/ {print $4}' "$out")
  p99=$(awk -F, '$1 == "99" {print $2}' "$csv")
  echo "${rps:--} ${mean:--} ${p99:--}"
}

printf '%-8s | %-34s | %-34s\n' "" "curbwarden" "nginx"
printf '%-8s | %10s %11s %11s | %10s %11s %11s\n' clients "req/s" "mean ms" "p99 ms" "req/s" "mean ms" "p99 ms"
for clients in 1 8 32; do
  if [ $app_up = yes ]; then read -r a_rps a_mean a_p99 <<< "$(measure "$app_port" "$clients")"
  else a_rps=- a_mean=- a_p99=-; fi
  read -r n_rps n_mean n_p99 <<< "$(measure "$nginx_port" "$clients")"
  printf '%-8s | %10s %11s %11s | %10s %11s %11s\n' "$clients" "$a_rps" "$a_mean" "$a_p99" "$n_rps" "$n_mean" "$n_p99"
done
