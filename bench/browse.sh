#!/usr/bin/env bash
# The folder browser on a folder of 10,000 subfolders: time per /admin/browse request against
# `find -maxdepth 1 -type d` of the same folder, both repeated in this run; prints the times and
# their ratio.
source "$(dirname "$0")/common.sh"
DATA=$BENCH/browse
N=10000
make_once "$DATA" "mkdir folders && cd folders && seq -f 'folder-%05g' 1 $N | xargs mkdir"
trap stop_helper EXIT
start_helper "$DATA"
KEY=$(tools/owner-key.sh "$BENCH/config.json" "$HPORT")
url="http://127.0.0.1:$HPORT/admin/browse?path=$DATA/folders"
get() { curl -s -o /dev/null -w '%{http_code}' -H "Host: 127.0.0.1:$HPORT" -H "X-Orvane-Session: $KEY" "$url"; }
[ "$(get)" = 200 ] || { echo "browse did not answer 200" >&2; exit 1; }  # and warm
RUNS=${RUNS:-10}
he=$(per_run get)
fi=$(per_run find "$DATA/folders" -mindepth 1 -maxdepth 1 -type d)
echo "browse $N folders: helper $(ms "$he") ms/request, find $(ms "$fi") ms, ratio helper/find $(ratio "$he" "$fi") (target: under 1000 ms)"
