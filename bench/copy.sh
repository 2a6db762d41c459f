#!/usr/bin/env bash
# Copying a tree of 10,000 small files within one shared folder: POST /v1/copy against cp -r of
# the same tree on the same file system, both in this run (best of three each).
source "$(dirname "$0")/common.sh"
DATA=$BENCH/copy
if [ ! -f "$DATA/.complete" ]; then
  rm -rf "$DATA" && mkdir -p "$DATA/share/tree"
  python3 - "$DATA/share/tree" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    p = os.path.join(root, f"d{d:03}")
    os.makedirs(p)
    for f in range(100):
        with open(os.path.join(p, f"f{f:03}.txt"), "wb") as fh:
            fh.write(os.urandom(1024))
PY
  touch "$DATA/.complete"
fi
trap stop_helper EXIT
start_helper "$DATA/share"
he=999999
cp_t=999999
for i in 1 2 3; do
  rm -rf "$DATA/share/out" "$DATA/share/cp"
  mkdir -p "$DATA/share/out"
  t0=$(date +%s.%N)
  curl -s -o /dev/null -H "Host: 127.0.0.1:$HPORT" -H "Authorization: Bearer $TOKEN" \
    -H 'Content-Type: application/json' \
    -d "{\"root\":\"$ROOT\",\"path\":\"tree\",\"toPath\":\"out\",\"conflict\":\"replace\"}" \
    "http://127.0.0.1:$HPORT/v1/copy"
  t1=$(date +%s.%N)
  cp -r "$DATA/share/tree" "$DATA/share/cp"
  t2=$(date +%s.%N)
  he=$(python3 -c "print(min($he, $t1-$t0))")
  cp_t=$(python3 -c "print(min($cp_t, $t2-$t1))")
done
n=$(find "$DATA/share/out" -type f | wc -l)
rm -rf "$DATA/share/out" "$DATA/share/cp"
echo "copy 10,000 files ($n copied): cp -r $(python3 -c "print(f'{$cp_t*1000:.0f}')") ms, helper $(python3 -c "print(f'{$he*1000:.0f}')") ms, ratio helper/cp $(ratio "$he" "$cp_t") (target <= 1.5)"
