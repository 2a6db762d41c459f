# A generated tree of 200,000 files in 20,000 folders: search for a substring against
# find -iname '*q*', and a usage count against du -sb, warm cache, both in this run; then a
# second usage request within five minutes, answered from the cache. Then the usage count of a
# second shape against du -sb: one folder of 100,000 files beside a tree of 20,000 folders.
source "$(dirname "$0")/common.sh"
# make_tree DIR: 200 x 100 folders of 10 empty files each under DIR.
make_tree() {
  python3 - "$1" <<'PY'
import os, sys
root = sys.argv[1]
for a in range(200):
    for b in range(100):
        p = os.path.join(root, f"a{a:03}", f"b{b:03}")
        os.makedirs(p)
        for f in range(10):
            open(os.path.join(p, f"file-{a}-{b}-{f}.txt"), "wb").close()
PY
}
DATA=$BENCH/tree
if [ ! -f "$DATA/.complete" ]; then
  rm -rf "$DATA" && mkdir -p "$DATA/share"
  make_tree "$DATA/share"
  touch "$DATA/.complete"
fi
LARGE=$BENCH/tree-large
if [ ! -f "$LARGE/.complete" ]; then
  rm -rf "$LARGE" && mkdir -p "$LARGE/share/big"
  (cd "$LARGE/share/big" && seq -f 'file-%06g.txt' 1 100000 | xargs touch)
  make_tree "$LARGE/share/tree"
  touch "$LARGE/.complete"
fi
trap stop_helper EXIT
start_helper "$DATA/share"
H=(-s -o /dev/null -H "Host: 127.0.0.1:$HPORT" -H "Authorization: Bearer $TOKEN")
find "$DATA/share" >/dev/null  # warm the caches
best() {  # best wall time of three runs of a command, in seconds
  local b=999999
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N)
    b=$(python3 -c "print(min($b, $t1-$t0))")
  done
  echo "$b"
}
# A query that matches nothing walks the whole tree, as find does.
s_he=$(best curl "${H[@]}" "http://127.0.0.1:$HPORT/v1/search?root=$ROOT&q=zzqq&limit=1000")
s_fi=$(best find "$DATA/share" -iname '*zzqq*')
echo "search 200,000 files: find $(python3 -c "print(f'{$s_fi*1000:.0f}')") ms, helper $(python3 -c "print(f'{$s_he*1000:.0f}')") ms, ratio helper/find $(ratio "$s_he" "$s_fi") (goal <= 0.6)"
result search "$(ms "$s_he")" "$(ms "$s_fi")" "$(ratio "$s_he" "$s_fi")"
# count_best: the best of three fresh counts of the shared folder, in seconds.
count_best() {
  local b=999999
  for _ in 1 2 3; do
    # A change through the API drops the cache, so each round counts afresh.
    curl "${H[@]}" -X POST -H 'Content-Type: application/json' \
      -d "{\"root\":\"$ROOT\",\"path\":\"\",\"name\":\"x\",\"conflict\":\"replace\"}" "http://127.0.0.1:$HPORT/v1/folder"
    t0=$(date +%s.%N); curl "${H[@]}" "http://127.0.0.1:$HPORT/v1/usage?root=$ROOT"; t1=$(date +%s.%N)
    b=$(python3 -c "print(min($b, $t1-$t0))")
  done
  echo "$b"
}
u_du=$(best du -sb "$DATA/share")
u_he=$(count_best)
# The cached answer, timed by curl from the request to the last byte (no process start).
cached=$(curl "${H[@]}" -w '%{time_total}' "http://127.0.0.1:$HPORT/v1/usage?root=$ROOT")
echo "usage 200,000 files: du -sb $(python3 -c "print(f'{$u_du*1000:.0f}')") ms, helper $(python3 -c "print(f'{$u_he*1000:.0f}')") ms, ratio helper/du $(ratio "$u_he" "$u_du") (goal <= 0.6); cached answer $(python3 -c "print(f'{$cached*1000:.1f}')") ms round trip"
result usage "$(ms "$u_he")" "$(ms "$u_du")" "$(ratio "$u_he" "$u_du")"

stop_helper
start_helper "$LARGE/share"
H=(-s -o /dev/null -H "Host: 127.0.0.1:$HPORT" -H "Authorization: Bearer $TOKEN")
du -sb "$LARGE/share" >/dev/null  # warm the caches
l_du=$(best du -sb "$LARGE/share")
l_he=$(count_best)
echo "usage 100,000 files in one folder beside 20,000 folders: du -sb $(python3 -c "print(f'{$l_du*1000:.0f}')") ms, helper $(python3 -c "print(f'{$l_he*1000:.0f}')") ms, ratio helper/du $(ratio "$l_he" "$l_du") (goal <= 0.6)"
result usage-large "$(ms "$l_he")" "$(ms "$l_du")" "$(ratio "$l_he" "$l_du")"
