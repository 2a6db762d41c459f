#!/usr/bin/env bash
# Download throughput of a 1 GiB file over loopback: the helper against nginx serving the same
# file, each measured three times with curl in this run; prints the best rates and their ratio.
source "$(dirname "$0")/common.sh"
if ! command -v nginx >/dev/null; then
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get install -y -qq nginx-light >/dev/null 2>&1 || "${sudo_cmd[@]}" apt-get install -y -qq nginx >/dev/null
fi
DATA=$BENCH/download
mkdir -p "$DATA"
[ -f "$DATA/big.bin" ] && [ "$(stat -c %s "$DATA/big.bin")" = 1073741824 ] ||
  head -c 1073741824 /dev/urandom >"$DATA/big.bin"

NPORT=$(free_port)
mkdir -p "$BENCH/nginx/logs"
cat >"$BENCH/nginx/nginx.conf" <<CONF
worker_processes 1;
error_log $BENCH/nginx/logs/error.log;
pid $BENCH/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  server { listen 127.0.0.1:$NPORT; root $DATA; }
}
CONF
nginx -p "$BENCH/nginx" -c "$BENCH/nginx/nginx.conf"
trap 'nginx -p "$BENCH/nginx" -c "$BENCH/nginx/nginx.conf" -s stop 2>/dev/null || true; stop_helper' EXIT
start_helper "$DATA"

cat "$DATA/big.bin" >/dev/null  # warm the page cache for both
# Rounds alternate between the two servers, so drift of the machine touches both alike; the best
# round of each counts.
ng=0
he=0
for _ in 1 2 3 4 5; do
  r=$(curl -s -o /dev/null -w '%{speed_download}' "http://127.0.0.1:$NPORT/big.bin")
  ng=$(python3 -c "print(max($ng, $r))")
  r=$(curl -s -o /dev/null -w '%{speed_download}' -H "Host: 127.0.0.1:$HPORT" \
    -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$HPORT/v1/file?root=$ROOT&path=big.bin")
  he=$(python3 -c "print(max($he, $r))")
done
he_mib=$(python3 -c "print(f'{$he/2**20:.0f}')")
ng_mib=$(python3 -c "print(f'{$ng/2**20:.0f}')")
echo "download 1 GiB: nginx $ng_mib MiB/s, helper $he_mib MiB/s, ratio helper/nginx $(ratio "$he" "$ng") (goal >= 1.0)"
result download "$he_mib" "$ng_mib" "$(ratio "$he" "$ng")"
