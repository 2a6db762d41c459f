#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each over its seed corpus in
# tests/fuzz/corpus/<target>; what a run finds new is kept in build/fuzz/corpus/<target>, and an
# input that fails in build/fuzz/crashes/<target>/.
#
#   tools/fuzz.sh                   a fixed number of inputs a target, as CI runs them
#   tools/fuzz.sh 600 [TARGET...]   each target (every one unless named) for 600 seconds
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

seconds=${1:-}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(paths token settings options serve_content http bodies)
# Inputs a target in CI: about 25 seconds each on a busy 2-core machine, less on an idle one.
declare -A runs=([paths]=20000 [token]=15000 [settings]=30000 [options]=300000
  [serve_content]=60000 [http]=1000 [bodies]=1500)

status=0
for t in "${targets[@]}"; do
  work=build/fuzz/corpus/$t crashes=build/fuzz/crashes/$t tmp=build/fuzz/tmp/$t
  mkdir -p "$work" "$crashes" "$tmp"
  if [ -n "$seconds" ]; then budget=(-max_total_time="$seconds"); else budget=(-runs="${runs[$t]}"); fi
  start=$SECONDS
  # The fixtures' folders go to a temporary folder of the target's own, removed afterwards.
  if TMPDIR=$PWD/$tmp "build/fuzz/tests/fuzz/${t}_fuzz" "${budget[@]}" -artifact_prefix="$crashes/" \
      -print_final_stats=1 "$work" "tests/fuzz/corpus/$t" >"build/fuzz/$t.log" 2>&1; then
    echo "fuzz $t: clean, $(grep -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/$t.log" |
      grep -o '[0-9]*$') inputs in $((SECONDS - start)) s"
  else
    echo "fuzz $t: FAILED (build/fuzz/$t.log, inputs in $crashes)" >&2
    tail -n 60 "build/fuzz/$t.log" >&2
    status=1
  fi
  rm -rf "$tmp"
done
exit $status
