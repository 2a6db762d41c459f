#!/usr/bin/env bash
# A soak of mixed requests (bench/soak.py): downloads with cancels, uploads with cut bodies,
# listings, moves, deletes and restores, for SOAK_SECONDS (default 600, ten minutes). Prints the
# helper's descriptors, threads and anonymous resident memory: idle before, after a warm-up, each
# minute, at the end of the load and idle after. Goal: nothing grows. Loopback only; prints only.
source "$(dirname "$0")/common.sh"
SOAK_SECONDS=${SOAK_SECONDS:-600}
DATA=$BENCH/soak
rm -rf "$DATA"
mkdir -p "$DATA"
head -c $((8 << 20)) /dev/urandom >"$DATA/big.bin"
trap stop_helper EXIT
start_helper "$DATA"
python3 bench/soak.py "$HPORT" "$TOKEN" "$ROOT" "$HELPER_PID" "$DATA" "$SOAK_SECONDS"
