#!/usr/bin/env bash
# Legitimate requests while 1,000 hostile connections press on the helper's connection cap: kept
# alive and idle, silent, slow headers and slow bodies (bench/flood.py). Measures /v1/status and
# the token-checked /v1/list first alone and then under the flood; prints p50/p99 latencies and how
# many legitimate requests got no answer. Loopback only, about 45 s. Prints figures, asserts none.
source "$(dirname "$0")/common.sh"
HOSTILE=${HOSTILE:-1000}
SECONDS_ALONE=${SECONDS_ALONE:-5}
SECONDS_FLOOD=${SECONDS_FLOOD:-20}
SETTLE=5  # for the flood to fill the cap before the measuring starts

# The clients hold one descriptor per connection; the helper makes room for a connection only
# where it has six (its socket, its event queue and a request's files).
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt $((HOSTILE * 6 + 256)) ]; then
  ulimit -n $((HOSTILE * 6 + 256)) 2>/dev/null || ulimit -n "$(ulimit -Hn)"
fi

DATA=$BENCH/flood
mkdir -p "$DATA"
for i in $(seq 20); do [ -f "$DATA/file-$i.txt" ] || echo "$i" >"$DATA/file-$i.txt"; done
trap 'kill "$FLOOD_PID" 2>/dev/null || true; stop_helper' EXIT
start_helper "$DATA"

echo "alone:"
python3 bench/flood.py measure "$HPORT" "$TOKEN" "$ROOT" "$SECONDS_ALONE"
python3 bench/flood.py hostile "$HPORT" "$HOSTILE" $((SETTLE + SECONDS_FLOOD + 2)) &
FLOOD_PID=$!
sleep "$SETTLE"
echo "under $HOSTILE hostile connections:"
python3 bench/flood.py measure "$HPORT" "$TOKEN" "$ROOT" "$SECONDS_FLOOD"
wait "$FLOOD_PID"
