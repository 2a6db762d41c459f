#!/usr/bin/env bash
# What the record of each account's activity costs a burst of small uploads: 10,000 uploads of 100
# bytes over 8 connections, against the same helper started with the record switched off
# (ORVANE_BENCH_NO_ACTIVITY), alternating, best of ROUNDS each; prints both and their ratio.
source "$(dirname "$0")/common.sh"
COUNT=${COUNT:-10000}
ROUNDS=${ROUNDS:-3}
DATA=$BENCH/activity
trap stop_helper EXIT
best() { python3 -c "import sys; print(min(float(x) for x in sys.argv[1:]))" "$@"; }
with=() without=()
for round in $(seq "$ROUNDS"); do
  for mode in with without; do
    rm -rf "$DATA" && mkdir -p "$DATA"
    if [ "$mode" = without ]; then export ORVANE_BENCH_NO_ACTIVITY=1; else unset ORVANE_BENCH_NO_ACTIVITY; fi
    start_helper "$DATA"
    t=$(python3 bench/burst.py "$HPORT" "$TOKEN" "$ROOT" "$COUNT" 8 "f$round-")
    stop_helper
    if [ "$mode" = with ]; then with+=("$t"); else without+=("$t"); fi
  done
done
unset ORVANE_BENCH_NO_ACTIVITY
w=$(best "${with[@]}")
wo=$(best "${without[@]}")
echo "burst of $COUNT uploads: with the record ${w} s, without ${wo} s (rounds: ${with[*]} / ${without[*]})"
result activity "$w" "$wo" "$(ratio "$w" "$wo")" goal=1.0
