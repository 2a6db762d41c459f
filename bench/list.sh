#!/usr/bin/env bash
# Listing a folder of 100,000 files: time per /v1/list request against GNU `ls -l` of the same
# folder, both repeated in this run; prints the times and their ratio.
source "$(dirname "$0")/common.sh"
DATA=$BENCH/list
N=100000
if [ ! -f "$DATA/.complete" ]; then
  rm -rf "$DATA" && mkdir -p "$DATA/files"
  (cd "$DATA/files" && seq -f 'file-%06g.txt' 1 $N | xargs touch)
  touch "$DATA/.complete"
fi
trap stop_helper EXIT
start_helper "$DATA"
RUNS=${RUNS:-5}
url="http://127.0.0.1:$HPORT/v1/list?root=$ROOT&path=files"
curl -s -o /dev/null -H "Host: 127.0.0.1:$HPORT" -H "Authorization: Bearer $TOKEN" "$url"  # warm
t0=$(date +%s.%N)
for _ in $(seq "$RUNS"); do
  curl -s -o /dev/null -H "Host: 127.0.0.1:$HPORT" -H "Authorization: Bearer $TOKEN" "$url"
done
t1=$(date +%s.%N)
for _ in $(seq "$RUNS"); do LC_ALL=C ls -l "$DATA/files" >/dev/null; done
t2=$(date +%s.%N)
he=$(python3 -c "print(($t1-$t0)/$RUNS)")
ls=$(python3 -c "print(($t2-$t1)/$RUNS)")
echo "list $N files: helper $(python3 -c "print(f'{$he*1000:.0f}')") ms/request, ls -l $(python3 -c "print(f'{$ls*1000:.0f}')") ms, ratio helper/ls $(ratio "$he" "$ls") (target <= 1.5)"
