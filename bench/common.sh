# Shared set-up of the benchmarks: a built helper serving one shared folder to a linked account,
# a token for it, and a clean stop. Everything stays on 127.0.0.1 and under build/bench.
set -euo pipefail
cd "$(dirname "$0")/.."
# bench/run builds once for all the scripts it runs.
if [ -z "${ORVANE_BENCH_BUILT:-}" ]; then
  tools/deps.sh native >/dev/null
  cmake --preset native >/dev/null
  cmake --build --preset native --target orvane_helper orvane_devbackend_cli >/dev/null
fi
BENCH=$PWD/build/bench
mkdir -p "$BENCH"
HELPER=$PWD/build/native/orvane-helper
DEV=$PWD/build/native/orvane-devbackend
KEY=$BENCH/key.json

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_helper SHARED_DIR: starts the helper sharing SHARED_DIR; sets HPORT, TOKEN, ROOT.
start_helper() {
  local shared=$1
  HPORT=$(free_port)
  ROOT=r_000000000001
  local pub
  pub=$($DEV pubkey --key "$KEY")
  cat >"$BENCH/config.json" <<JSON
{"port": $HPORT, "apiBase": "http://127.0.0.1:9/api", "publicKeys": ["$pub"],
 "links": [{"id": "l_bench", "ownerId": "bench", "linkedAt": "2026-01-01T00:00:00Z"}],
 "roots": [{"id": "$ROOT", "name": "bench", "path": "$shared", "linkId": "l_bench"}]}
JSON
  TOKEN=$($DEV token --kind access --sub bench --ttl 900 --key "$KEY")
  "$HELPER" -config "$BENCH/config.json" -background >"$BENCH/helper.log" 2>&1 &
  HELPER_PID=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null -H "Host: 127.0.0.1:$HPORT" "http://127.0.0.1:$HPORT/v1/status" && return 0
    sleep 0.05
  done
  echo "the helper did not start" >&2
  return 1
}

stop_helper() { kill -INT "$HELPER_PID" 2>/dev/null || true; wait "$HELPER_PID" 2>/dev/null || true; }

# result ROW HELPER REFERENCE RATIO [KEY=VALUE...]: the one line of a row that bench/run reads,
# printed after the script's own words; "-" where a row has no reference.
result() { echo "RESULT $*"; }

# ratio A B: A/B with three decimals.
ratio() { python3 -c "print(f'{$1/$2:.3f}')"; }

# per_run COMMAND...: runs COMMAND $RUNS times (default 5) and prints the seconds one run took.
per_run() {
  local t0 t1
  t0=$(date +%s.%N)
  for _ in $(seq "${RUNS:-5}"); do "$@" >/dev/null; done
  t1=$(date +%s.%N)
  python3 -c "print(($t1-$t0)/${RUNS:-5})"
}

# ms SECONDS: the same in whole milliseconds.
ms() { python3 -c "print(f'{$1*1000:.0f}')"; }

# make_once DIR SCRIPT: makes a benchmark's data by running SCRIPT in DIR, unless an earlier run
# finished it already.
make_once() {
  [ -f "$1/.complete" ] && return 0
  rm -rf "$1" && mkdir -p "$1"
  (cd "$1" && bash -c "$2")
  touch "$1/.complete"
}
