#!/usr/bin/env bash
# Load comparison of the application's HTTP command server with nginx serving a static file of the same bytes as
# the device's answer to a command word ("getstatus" unless told; fetched from the device first). Not a test. Two
# loads, one request per connection in both, each run on the device and on nginx:
#  - ab: for 1, 8 and 32 concurrent clients (HTTP/1.0 without keep-alive), several ab processes side by side (one per
#    client up to one per client core), so that they are not the limit;
#  - wrk: 4 threads and 32 connections (WRK_CONNECTIONS), each request with "Connection: close" (so a new connection
#    for every request), WRK_SECONDS (10) a run, in WRK_ROUNDS (3) rounds, each round the device then nginx, so that
#    both meet the same moments of the machine. wrk's latency is that of every request, its tail included.
# For both servers it prints the rate of 2xx answers (only those count as served), the non-2xx and failed answers,
# the mean and 99th-percentile latency, and the processor time each server spent per 2xx answer (utime + stime of
# its processes from /proc over the run, divided by the 2xx answers; the program's less what it spends at rest,
# measured for 3 s before the runs, as its capture and analysis go on), then the device/nginx ratios of rate, p99
# and processor time, the load average before and after, and how busy the client processes were (the processor
# time they used is printed, and a client process that was busy nearly all the run is flagged). Where the machine
# has 4 cores or more, the servers and the clients are pinned (taskset) to separate halves of it; SERVER_CPUS and
# CLIENT_CPUS (taskset lists, e.g. "0-3" and "4-7") choose them, "none" unpins.
# The program reads the system figures of its status from the host's own /proc, as on a camera.
# Both servers listen on 127.0.0.1 at free ports and are stopped at the end; nginx runs in the foreground with its
# own configuration and prefix in a temporary folder (the packaged service is never touched).
# TOOLS ("ab wrk" by default) chooses the loads.
#   http_load.sh [build folder] [requests per ab run] [command word, "getstatus" by default]
set -uo pipefail
build=${1:-build/release}
requests=${2:-20000}
word=${3:-getstatus}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/curbwarden-httpload.XXXXXX)
chmod 755 "$work"   # nginx workers run as an unprivileged user and read the page from here
app_pid= nginx_pid=
cores=$(nproc)
if [ -z "${SERVER_CPUS:-}" ] && [ -z "${CLIENT_CPUS:-}" ] && [ "$cores" -ge 4 ]; then
  SERVER_CPUS="0-$((cores / 2 - 1))" CLIENT_CPUS="$((cores / 2))-$((cores - 1))"
fi
[ "${SERVER_CPUS:-none}" = none ] && SERVER_CPUS=
[ "${CLIENT_CPUS:-none}" = none ] && CLIENT_CPUS=
server_pin=()
[ -n "$SERVER_CPUS" ] && server_pin=(taskset -c "$SERVER_CPUS")
# The cores the client processes go to, one process per core in turn; all cores when unpinned.
client_cores=()
if [ -n "$CLIENT_CPUS" ]; then
  IFS=',' read -r -a ranges <<< "$CLIENT_CPUS"
  for range in "${ranges[@]}"; do
    if [[ "$range" == *-* ]]; then
      for ((c = ${range%-*}; c <= ${range#*-}; c++)); do client_cores+=("$c"); done
    else
      client_cores+=("$range")
    fi
  done
fi
client_slots=${#client_cores[@]}
[ "$client_slots" -gt 0 ] || client_slots=$cores
clk_tck=$(getconf CLK_TCK)

stop_all() {
  [ -n "$app_pid" ] && kill -TERM "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap stop_all EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

tools=${TOOLS:-ab wrk}
for tool in $tools nginx curl; do
  command -v "$tool" > /dev/null || { echo "missing $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$build/src/app/curbwarden" ] || { echo "no application in $build (cmake --build $build)" >&2; exit 1; }

echo "load average before (uptime): $(uptime | sed 's/.*load average: //') on $cores cores"
if [ -n "$SERVER_CPUS" ] || [ -n "$CLIENT_CPUS" ]; then
  echo "servers pinned to cores ${SERVER_CPUS:-any}, client processes to cores ${CLIENT_CPUS:-any}"
else
  echo "servers and clients not pinned (fewer than 4 cores, or SERVER_CPUS=none)"
fi

# The application on the simulated camera, HTTP at a free port, reading the host's system figures.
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

# nginx with its own prefix, in the foreground (bench/nginx-peer.conf, a connection per request), serving the status
# body as a file: one worker per core the servers have (NGINX_WORKERS sets it), as the device's workers spread over
# them too.
nginx_workers=${NGINX_WORKERS:-$("${server_pin[@]}" nproc)}
echo "nginx: $nginx_workers worker processes"
nginx_port=$(free_port)
mkdir -p "$work/nginx/www" "$work/nginx/tmp" "$work/nginx/logs"
cp "$work/status.body" "$work/nginx/www/$word"
sed -e "s|@WORK@|$work/nginx|g" -e "s|@WORKERS@|$nginx_workers|g" -e "s|@PORT@|$nginx_port|g" \
  -e "s|@KEEPALIVE@|0|g" "$here/bench/nginx-peer.conf" > "$work/nginx/nginx.conf"
"${server_pin[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!
for _ in $(seq 1 100); do
  curl -s --max-time 1 -o /dev/null "http://127.0.0.1:$nginx_port/$word" && break
  sleep 0.1
done
echo "$word body: $(wc -c < "$work/status.body") bytes"

# Processor ticks (utime + stime) of a server: the process and its children (nginx's workers).
ticks() {
  local total=0 pid fields
  for pid in "$1" $(ps -o pid= --ppid "$1" 2> /dev/null); do
    [ -r "/proc/$pid/stat" ] || continue
    read -r -a fields <<< "$(sed 's/.*) //' "/proc/$pid/stat")"
    total=$((total + fields[11] + fields[12]))
  done
  echo "$total"
}
now() { date +%s.%N; }

# The program's processor time while it serves nothing (its capture and analysis go on under the load too).
idle_start=$(ticks "$app_pid") idle_from=$(now)
sleep 3
idle_cores=$(awk -v t="$(($(ticks "$app_pid") - idle_start))" -v s="$(now)" -v f="$idle_from" -v hz="$clk_tck" \
  'BEGIN { printf "%.2f", t / hz / (s - f) }')
echo "curbwarden while idle: $idle_cores cores"

# One load: the clients spread over up to client_slots ab processes, each pinned to its own client core when
# pinning. Prints "2xx/s non2xx failed mean_ms p99_ms cpu_us_per_2xx client_cores busiest_client". ab's "Failed
# requests" also counts answers whose length differs from the first one; a status body may change length between
# answers, so only connect, receive and exception failures count as failed. The mean latency is that of all
# requests; the p99 is the highest of the processes' own (ab's percentiles, -e), at or above that of all requests.
measure() {
  local port=$1 clients=$2 server=$3 rest=$4 procs i n c pids=() start_ticks started ended
  procs=$((clients < client_slots ? clients : client_slots))
  rm -f "$work"/ab.*
  start_ticks=$(ticks "$server")
  started=$(now)
  for ((i = 0; i < procs; i++)); do
    n=$((requests / procs + (i < requests % procs ? 1 : 0)))
    c=$((clients / procs + (i < clients % procs ? 1 : 0)))
    pin=()
    [ ${#client_cores[@]} -gt 0 ] && pin=(taskset -c "${client_cores[i % ${#client_cores[@]}]}")
    # Each client process in a shell of its own that reports the processor time of its ab ("times").
    (
      "${pin[@]}" ab -q -n "$n" -c "$c" -e "$work/ab.$i.csv" "http://127.0.0.1:$port/$word" > "$work/ab.$i.txt" 2>&1
      times > "$work/ab.$i.cpu"
    ) &
    pids+=($!)
  done
  wait "${pids[@]}"
  ended=$(now)
  local used=$(($(ticks "$server") - start_ticks))
  awk -v seconds="$(awk -v a="$started" -v b="$ended" 'BEGIN { print b - a }')" -v used="$used" -v hz="$clk_tck" \
      -v rest="$rest" -v work="$work" -v procs="$procs" '
    function cpu(text,   f, m, k, total) {
      # "0m1.234s 0m0.567s": user and system time
      split(text, f, " ")
      total = 0
      for (k = 1; k <= 2; k++) { split(f[k], m, "m"); sub(/s$/, "", m[2]); total += m[1] * 60 + m[2] }
      return total
    }
    FNR == 1 { done = 0 }
    /^Complete requests:/ { complete += $3; done = $3 }
    /^Non-2xx responses:/ { non2xx += $3 }
    /^ *\(Connect: / { gsub(/[(),]/, " "); failed += $2 + $4 + $8 }
    /^Time per request:.*\(mean\)$/ { weighted += $4 * done }
    END {
      for (i = 0; i < procs; i++) {
        getline line < (work "/ab." i ".cpu")   # the shell first, then its children (ab)
        getline line < (work "/ab." i ".cpu")
        c = cpu(line); clientCpu += c; if (c > busiest) busiest = c
        file = work "/ab." i ".csv"
        while ((getline line < file) > 0) { split(line, f, ","); if (f[1] == "99" && f[2] + 0 > p99) p99 = f[2] + 0 }
      }
      served = complete - non2xx - failed
      rate = seconds > 0 ? served / seconds : 0
      perRequest = served > 0 ? (used / hz - rest * seconds) / served * 1e6 : 0
      printf "%.0f %d %d %.2f %.2f %.1f %.2f/%d %.2f\n", rate, non2xx, failed, complete ? weighted / complete : 0, p99,
             perRequest, clientCpu / seconds, procs, busiest / seconds
    }' "$work"/ab.*.txt
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else printf "-" }'; }

busy_clients=0
if [[ " $tools " == *" ab "* ]]; then
  printf '%-7s | %-52s | %-37s | %-20s | %-s\n' "" "curbwarden" "nginx" "curbwarden/nginx" \
    "ab processes: cores used/processes, busiest one"
  printf '%-7s | %9s %8s %7s %8s %7s %8s | %9s %8s %7s %9s | %6s %6s %6s | %s\n' clients "2xx/s" "non-2xx" failed \
    "mean ms" "p99 ms" "CPU µs" "2xx/s" "mean ms" "p99 ms" "CPU µs" rate p99 CPU "curbwarden / nginx"
  for clients in 1 8 32; do
    read -r a_rps a_non a_fail a_mean a_p99 a_cpu a_clients a_busiest \
      <<< "$(measure "$app_port" "$clients" "$app_pid" "$idle_cores")"
    read -r n_rps n_non n_fail n_mean n_p99 n_cpu n_clients n_busiest \
      <<< "$(measure "$nginx_port" "$clients" "$nginx_pid" 0)"
    printf '%-7s | %9s %8s %7s %8s %7s %8s | %9s %8s %7s %9s | %6s %6s %6s | %s %s, %s %s\n' "$clients" "$a_rps" \
      "$a_non" "$a_fail" "$a_mean" "$a_p99" "$a_cpu" "$n_rps" "$n_mean" "$n_p99" "$n_cpu" "$(ratio "$a_rps" "$n_rps")" \
      "$(ratio "$a_p99" "$n_p99")" "$(ratio "$a_cpu" "$n_cpu")" "$a_clients" "$a_busiest" "$n_clients" "$n_busiest"
    [ "$n_non" != 0 ] || [ "$n_fail" != 0 ] && echo "  nginx: $n_non non-2xx, $n_fail failed"
    for busiest in "$a_busiest" "$n_busiest"; do
      awk -v b="$busiest" 'BEGIN { exit !(b > 0.9) }' && busy_clients=1
    done
  done
  echo "CPU µs: processor time of the server's processes per 2xx answer;" \
    "curbwarden's less what it spends at rest ($idle_cores cores)"
fi

if [[ " $tools " == *" wrk "* ]]; then
  # wrk: 4 threads, a new connection for every request. Its report script prints, once the run ends, "requests
  # duration_us non2xx connect read write timeout mean_us p99_us" (errors.status counts the answers that were not 2xx
  # or 3xx; no 3xx comes from either server).
  wrk_threads=4 wrk_connections=${WRK_CONNECTIONS:-32} wrk_seconds=${WRK_SECONDS:-10} wrk_rounds=${WRK_ROUNDS:-3}
  cat > "$work/report.lua" <<'LUA'
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("FIGURES %d %d %d %d %d %d %d %.1f %.1f\n", summary.requests, summary.duration, e.status,
    e.connect, e.read, e.write, e.timeout, latency.mean, latency:percentile(99)))
end
LUA
  wrk_pin=()
  [ -n "$CLIENT_CPUS" ] && wrk_pin=(taskset -c "$CLIENT_CPUS")
  # One wrk run against a server. Prints "2xx/s non2xx failed mean_ms p99_ms cpu_us_per_2xx client_cores".
  measure_wrk() {
    local port=$1 server=$2 rest=$3 start_ticks used
    start_ticks=$(ticks "$server")
    (
      "${wrk_pin[@]}" wrk -t "$wrk_threads" -c "$wrk_connections" -d "${wrk_seconds}s" -H 'Connection: close' \
        -s "$work/report.lua" "http://127.0.0.1:$port/$word" > "$work/wrk.txt" 2>&1
      times > "$work/wrk.cpu"
    )
    used=$(($(ticks "$server") - start_ticks))
    awk -v used="$used" -v hz="$clk_tck" -v rest="$rest" -v cpufile="$work/wrk.cpu" '
      /^FIGURES / { requests = $2; seconds = $3 / 1e6; non2xx = $4; failed = $5 + $6 + $7 + $8; mean = $9; p99 = $10 }
      END {
        getline line < cpufile; getline line < cpufile   # the shell first, then its children (wrk)
        split(line, f, " "); client = 0
        for (k = 1; k <= 2; k++) { split(f[k], m, "m"); sub(/s$/, "", m[2]); client += m[1] * 60 + m[2] }
        served = requests - non2xx
        if (seconds <= 0) { print "0 0 0 0 0 0 0"; exit }
        printf "%.0f %d %d %.2f %.2f %.1f %.2f\n", served / seconds, non2xx, failed, mean / 1000, p99 / 1000,
               (served > 0 ? (used / hz - rest * seconds) / served * 1e6 : 0), client / seconds
      }' "$work/wrk.txt"
  }

  echo
  echo "wrk, $wrk_threads threads, $wrk_connections connections, a new connection for every request (Connection: close)," \
    "${wrk_seconds} s a run; each round runs the device, then nginx"
  printf '%-7s | %-52s | %-37s | %-20s | %-s\n' "" "curbwarden" "nginx" "curbwarden/nginx" \
    "wrk: cores used"
  printf '%-7s | %9s %8s %7s %8s %7s %8s | %9s %8s %7s %9s | %6s %6s %6s | %s\n' round "2xx/s" "non-2xx" failed \
    "mean ms" "p99 ms" "CPU µs" "2xx/s" "mean ms" "p99 ms" "CPU µs" rate p99 CPU "curbwarden / nginx"
  wrk_ratios=()
  for ((round = 1; round <= wrk_rounds; round++)); do
    read -r a_rps a_non a_fail a_mean a_p99 a_cpu a_client <<< "$(measure_wrk "$app_port" "$app_pid" "$idle_cores")"
    read -r n_rps n_non n_fail n_mean n_p99 n_cpu n_client <<< "$(measure_wrk "$nginx_port" "$nginx_pid" 0)"
    printf '%-7s | %9s %8s %7s %8s %7s %8s | %9s %8s %7s %9s | %6s %6s %6s | %s / %s\n' "$round" "$a_rps" \
      "$a_non" "$a_fail" "$a_mean" "$a_p99" "$a_cpu" "$n_rps" "$n_mean" "$n_p99" "$n_cpu" "$(ratio "$a_rps" "$n_rps")" \
      "$(ratio "$a_p99" "$n_p99")" "$(ratio "$a_cpu" "$n_cpu")" "$a_client" "$n_client"
    [ "$n_non" != 0 ] || [ "$n_fail" != 0 ] && echo "  nginx: $n_non non-2xx, $n_fail failed"
    wrk_ratios+=("$(ratio "$a_p99" "$n_p99")")
    # wrk's threads are its only client processes: their share of the client cores, not of one core, tells.
    for client in "$a_client" "$n_client"; do
      awk -v b="$client" -v n="$wrk_threads" 'BEGIN { exit !(b > 0.9 * n) }' && busy_clients=1
    done
  done
  echo "p99 curbwarden/nginx, median of the rounds: $(printf '%s\n' "${wrk_ratios[@]}" | sort -g |
    awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : "-" }')"
fi
[ "$busy_clients" = 1 ] && echo "NOTE: a client process was busy over 90 % of a run:" \
  "that rate may be the client's limit"
echo "load average after (uptime): $(uptime | sed 's/.*load average: //')"
