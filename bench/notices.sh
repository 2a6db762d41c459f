#!/usr/bin/env bash
# Delivery of notices across a backend outage: the owner removes CHANGES shares while the backend
# is down for DOWN seconds, the helper is restarted once in the middle, then the backend comes
# back. Prints how many notices were lost and how many the backend took more than once.
# Everything runs on 127.0.0.1; the data lives under build/bench/notices.
#   bench/notices.sh                 # DOWN=60 CHANGES=50
#   DOWN=600 bench/notices.sh        # the full ten minutes
set -euo pipefail
cd "$(dirname "$0")/.."
DOWN=${DOWN:-60}
CHANGES=${CHANGES:-50}

cmake --preset native >/dev/null
cmake --build --preset native --target orvane_helper orvane_devbackend_cli >/dev/null
helperBin=build/native/orvane-helper
backendBin=build/native/orvane-devbackend

work=build/bench/notices
rm -rf "$work"
mkdir -p "$work/shares"
cfg=$work/config.json
freePort() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
hport=$(freePort)
bport=$(freePort)
api=http://127.0.0.1:$bport/api
u=http://127.0.0.1:$hport

cat >"$cfg" <<EOF
{"port": $hport, "apiBase": "$api", "links": [{"id": "l_1", "ownerId": "u1", "secret": "s1",
 "linkedAt": "2026-01-01T00:00:00Z"}]}
EOF

# The shares exist before the run; sharing queues no notice.
for i in $(seq "$CHANGES"); do
  mkdir -p "$work/shares/$i"
  "$helperBin" -config "$cfg" -add-root "$work/shares/$i" -link l_1 >/dev/null
done
mapfile -t ids < <(python3 -c "import json,sys; print('\n'.join(r['id'] for r in json.load(open(sys.argv[1]))['roots']))" "$cfg")

helper=
backend=
cleanup() {
  [[ -n $helper ]] && kill -INT "$helper" 2>/dev/null && wait "$helper" 2>/dev/null || true
  [[ -n $backend ]] && kill -INT "$backend" 2>/dev/null && wait "$backend" 2>/dev/null || true
}
trap cleanup EXIT

startHelper() {
  "$helperBin" -config "$cfg" -background >>"$work/helper.log" 2>&1 &
  helper=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null -H "Host: 127.0.0.1:$hport" "$u/v1/status" && break
    sleep 0.1
  done
  key=$(tools/owner-key.sh "$cfg" "$hport")
}
stopHelper() {
  kill -INT "$helper"
  wait "$helper" || true
  helper=
}
removeShares() {
  for id in "$@"; do
    curl -s -o /dev/null -H "X-Orvane-Session: $key" -H "Host: 127.0.0.1:$hport" -H "Origin: $u" \
      -d "{\"id\":\"$id\"}" "$u/admin/roots/remove"
  done
}
pending() {
  python3 -c "import json,sys; print(len(json.load(open(sys.argv[1])).get('pending') or []))" "$cfg"
}

start=$(date +%s)
half=$((CHANGES / 2))
startHelper
removeShares "${ids[@]:0:half}"
echo "backend down; $(pending) notices queued; restarting the helper"
stopHelper
startHelper
removeShares "${ids[@]:half}"
echo "$(pending) notices queued"
left=$((DOWN - ($(date +%s) - start)))
((left > 0)) && sleep "$left"

"$backendBin" serve --port "$bport" --key "$work/devbackend-key.json" >"$work/backend.log" 2>&1 &
backend=$!
back=$(date +%s)
echo "backend up after $((back - start)) s"
for _ in $(seq 1800); do
  [[ $(pending) == 0 ]] && break
  sleep 0.1
done
echo "queue empty $(($(date +%s) - back)) s after the backend came back"
stopHelper

python3 - "$work/backend.log" "${ids[@]}" <<'EOF'
import json, re, sys
taken = {}
for line in open(sys.argv[1]):
    m = re.match(r"notice share-removed (\{.*\}) -> (\d+)$", line.strip())
    if m and int(m.group(2)) < 300:
        rid = json.loads(m.group(1))["rootId"]
        taken[rid] = taken.get(rid, 0) + 1
ids = sys.argv[2:]
lost = [i for i in ids if i not in taken]
twice = sum(n - 1 for n in taken.values())
print(f"changes {len(ids)}  delivered {len(taken)}  lost {len(lost)}  sent twice {twice}")
EOF
