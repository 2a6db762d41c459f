#!/usr/bin/env bash
# The folder browser on a folder of 10,000 subfolders: time per /admin/browse request against
# `find -maxdepth 1 -type d` of the same folder, both repeated in this run; prints the times and
# their ratio.
source "$(dirname "$0")/common.sh"
DATA=$BENCH/browse
N=10000
if [ ! -f "$DATA/.complete" ]; then
  rm -rf "$DATA" && mkdir -p "$DATA/folders"
  (cd "$DATA/folders" && seq -f 'folder-%05g' 1 $N | xargs mkdir)
  touch "$DATA/.complete"
fi
trap stop_helper EXIT
start_helper "$DATA"
SECRET=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['adminSecret'])" "$BENCH/config.json")
RUNS=${RUNS:-10}
url="http://127.0.0.1:$HPORT/admin/browse?path=$DATA/folders"
get() { curl -s -o /dev/null -w '%{http_code}' -H "Host: 127.0.0.1:$HPORT" -b "ovc_admin=$SECRET" "$url"; }
[ "$(get)" = 200 ] || { echo "browse did not answer 200" >&2; exit 1; }  # and warm
t0=$(date +%s.%N)
for _ in $(seq "$RUNS"); do get >/dev/null; done
t1=$(date +%s.%N)
for _ in $(seq "$RUNS"); do find "$DATA/folders" -mindepth 1 -maxdepth 1 -type d >/dev/null; done
t2=$(date +%s.%N)
he=$(python3 -c "print(($t1-$t0)/$RUNS)")
fi=$(python3 -c "print(($t2-$t1)/$RUNS)")
echo "browse $N folders: helper $(python3 -c "print(f'{$he*1000:.0f}')") ms/request, find $(python3 -c "print(f'{$fi*1000:.0f}')") ms, ratio helper/find $(ratio "$he" "$fi") (target: under 1000 ms)"
