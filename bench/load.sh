#!/usr/bin/env bash
# 1,000 concurrent connections of mixed clients: HOSTILE of them idle, silent, slow headers and
# slow bodies (bench/flood.py hostile), the rest legitimate clients at a person's pace on kept-alive
# connections (flood.py busy). Meanwhile /v1/status and the token-checked /v1/list are timed, each
# on a new connection; prints p50, p99 and max, first with no load and then under it. nginx serving
# the same folder takes the same load in the same run as the reference (two small files timed).
# Loopback only, about two minutes. Prints figures, asserts none. Goal: p99 under 100 ms.
source "$(dirname "$0")/common.sh"
TOTAL=${TOTAL:-1000}
HOSTILE=${HOSTILE:-750}
SECONDS_ALONE=${SECONDS_ALONE:-5}
SECONDS_LOAD=${SECONDS_LOAD:-30}
SETTLE=5  # for the load to fill up before the timing starts
LEGIT=$((TOTAL - HOSTILE))

if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt $((TOTAL * 6 + 256)) ]; then
  ulimit -n $((TOTAL * 6 + 256)) 2>/dev/null || ulimit -n "$(ulimit -Hn)"
fi
if ! command -v nginx >/dev/null; then
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get install -y -qq nginx-light >/dev/null 2>&1 || "${sudo_cmd[@]}" apt-get install -y -qq nginx >/dev/null
fi

DATA=$BENCH/load
mkdir -p "$DATA"
for i in $(seq 20); do [ -f "$DATA/file-$i.txt" ] || echo "$i" >"$DATA/file-$i.txt"; done
NPORT=$(free_port)
mkdir -p "$BENCH/nginx-load/logs"
cat >"$BENCH/nginx-load/nginx.conf" <<CONF
worker_processes 1;
worker_rlimit_nofile 8192;
error_log $BENCH/nginx-load/logs/error.log;
pid $BENCH/nginx-load/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  client_header_timeout 10s;
  client_body_timeout 10s;
  server { listen 127.0.0.1:$NPORT; root $DATA; location /v1/link { return 404; } }
}
CONF
nginx -p "$BENCH/nginx-load" -c "$BENCH/nginx-load/nginx.conf"
PIDS=()
trap 'kill "${PIDS[@]}" 2>/dev/null || true; nginx -p "$BENCH/nginx-load" -c "$BENCH/nginx-load/nginx.conf" -s stop 2>/dev/null || true; stop_helper' EXIT
start_helper "$DATA"

# under PORT TOKEN: the load against one server while the timing runs.
under() {
  local port=$1 token=$2 span=$((SETTLE + SECONDS_LOAD + 2))
  PIDS=()
  python3 bench/flood.py hostile "$port" "$HOSTILE" "$span" &
  PIDS+=($!)
  python3 bench/flood.py busy "$port" "$token" "$ROOT" "$LEGIT" "$span" &
  PIDS+=($!)
  sleep "$SETTLE"
  python3 bench/flood.py measure "$port" "$token" "$ROOT" "$SECONDS_LOAD"
  wait "${PIDS[@]}"
}

echo "helper, alone:"
python3 bench/flood.py measure "$HPORT" "$TOKEN" "$ROOT" "$SECONDS_ALONE"
echo "nginx, alone:"
python3 bench/flood.py measure "$NPORT" plain "$ROOT" "$SECONDS_ALONE"
echo "helper, under $HOSTILE hostile and $LEGIT legitimate connections:"
under "$HPORT" "$TOKEN"
echo "threads of the helper afterwards: $(ls /proc/"$HELPER_PID"/task | wc -l)"
echo "nginx, under the same:"
under "$NPORT" plain
