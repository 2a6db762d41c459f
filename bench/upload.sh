#!/usr/bin/env bash
# Upload throughput of a 1 GiB body over loopback into a shared folder, against dd writing the
# same bytes to the same file system, both in this run (best of five each, alternating). The body
# is sent with sendfile (bench/put.py), so the figure is the helper's and not the client's, and
# every round starts after a sync, so neither side is throttled by the other's dirty pages.
source "$(dirname "$0")/common.sh"
DATA=$BENCH/upload
mkdir -p "$DATA/in" "$DATA/share"
[ -f "$DATA/in/body.bin" ] && [ "$(stat -c %s "$DATA/in/body.bin")" = 1073741824 ] ||
  head -c 1073741824 /dev/urandom >"$DATA/in/body.bin"
trap stop_helper EXIT
start_helper "$DATA/share"
cat "$DATA/in/body.bin" >/dev/null
he=0
dd_rate=0
for i in 1 2 3 4 5; do
  rm -f "$DATA/share/"*
  sync
  r=$(python3 bench/put.py "$HPORT" "$DATA/in/body.bin" \
    "/v1/file?root=$ROOT&name=up$i.bin&conflict=replace" "$TOKEN")
  he=$(python3 -c "print(max($he, $r))")
  rm -f "$DATA/share/"*
  sync
  t0=$(date +%s.%N)
  dd if="$DATA/in/body.bin" of="$DATA/share/dd$i.bin" bs=1M status=none
  t1=$(date +%s.%N)
  dd_rate=$(python3 -c "print(max($dd_rate, 2**30/($t1-$t0)))")
done
rm -f "$DATA/share/"*
echo "upload 1 GiB: dd $(python3 -c "print(f'{$dd_rate/2**20:.0f}')") MiB/s, helper $(python3 -c "print(f'{$he/2**20:.0f}')") MiB/s, ratio helper/dd $(ratio "$he" "$dd_rate") (target >= 0.7)"
