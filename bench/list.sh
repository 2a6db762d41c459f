#!/usr/bin/env bash
# Listing a folder of 100,000 files: time per /v1/list request against GNU `ls -l` of the same
# folder, both repeated in this run; prints the times and their ratio.
source "$(dirname "$0")/common.sh"
DATA=$BENCH/list
N=100000
make_once "$DATA" "mkdir files && cd files && seq -f 'file-%06g.txt' 1 $N | xargs touch"
trap stop_helper EXIT
start_helper "$DATA"
RUNS=${RUNS:-5}
url="http://127.0.0.1:$HPORT/v1/list?root=$ROOT&path=files"
api() { curl -s -o /dev/null -H "Host: 127.0.0.1:$HPORT" -H "Authorization: Bearer $TOKEN" "$url"; }
lsl() { LC_ALL=C ls -l "$DATA/files"; }
api  # warm
he=$(per_run api)
ls=$(per_run lsl)
echo "list $N files: helper $(ms "$he") ms/request, ls -l $(ms "$ls") ms, ratio helper/ls $(ratio "$he" "$ls") (goal <= 0.5)"
result list "$(ms "$he")" "$(ms "$ls")" "$(ratio "$he" "$ls")"
