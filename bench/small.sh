#!/usr/bin/env bash
# Small token-checked requests: /v1/stat of a small file through the helper against nginx serving
# the same file, both driven by wrk with 2 threads and 64 connections in this run; then the
# helper's private memory (anonymous resident) idle, right after that load, and right after a
# burst of 1,000 connections has come and gone.
source "$(dirname "$0")/common.sh"
for tool in wrk nginx; do
  command -v $tool >/dev/null && continue
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get install -y -qq "$([ $tool = nginx ] && echo nginx-light || echo wrk)" >/dev/null
done
DATA=$BENCH/small
mkdir -p "$DATA"
head -c 1024 /dev/urandom >"$DATA/small.bin"
SECONDS_EACH=${SECONDS_EACH:-10}
BURST=1000
# wrk holds one descriptor per connection; the helper started from here makes room for a
# connection only where it has six (its socket, its event queue and a request's files).
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt $((BURST * 6 + 256)) ]; then
  ulimit -n $((BURST * 6 + 256)) 2>/dev/null || ulimit -n "$(ulimit -Hn)"
fi

NPORT=$(free_port)
mkdir -p "$BENCH/nginx-small/logs"
cat >"$BENCH/nginx-small/nginx.conf" <<CONF
worker_processes 1;
error_log $BENCH/nginx-small/logs/error.log;
pid $BENCH/nginx-small/nginx.pid;
events { worker_connections 256; }
http { access_log off; server { listen 127.0.0.1:$NPORT; root $DATA; } }
CONF
nginx -p "$BENCH/nginx-small" -c "$BENCH/nginx-small/nginx.conf"
trap 'nginx -p "$BENCH/nginx-small" -c "$BENCH/nginx-small/nginx.conf" -s stop 2>/dev/null || true; stop_helper' EXIT
start_helper "$DATA"

anon() { awk '/^RssAnon/ {printf "%.1f", $2 / 1024}' "/proc/$HELPER_PID/status"; }
rate() { wrk -t2 -c64 -d"${SECONDS_EACH}s" "$@" | awk '/^Requests\/sec/ {print $2}'; }

idle=$(anon)
ng=$(rate "http://127.0.0.1:$NPORT/small.bin")
he=$(rate -H "Host: 127.0.0.1:$HPORT" -H "Authorization: Bearer $TOKEN" \
  "http://127.0.0.1:$HPORT/v1/stat?root=$ROOT&path=small.bin")
sleep 1
after=$(anon)
wrk -t2 -c$BURST -d3s -H "Host: 127.0.0.1:$HPORT" -H "Authorization: Bearer $TOKEN" \
  "http://127.0.0.1:$HPORT/v1/stat?root=$ROOT&path=small.bin" >/dev/null
sleep 1
burst=$(anon)
echo "small requests (wrk -t2 -c64, ${SECONDS_EACH} s): nginx $ng/s, helper $he/s, ratio helper/nginx $(ratio "$he" "$ng") (goal >= 0.8)"
echo "private memory: idle $idle MiB, 1 s after 64 connections of load closed $after MiB, 1 s after $BURST connections came and went $burst MiB (goals <= 4 and <= 8)"
result small "$he" "$ng" "$(ratio "$he" "$ng")"
result memory-idle "$idle" - -
result memory-load "$burst" - - after64="$after"
