#!/usr/bin/env bash
# Prints a session key for the owner's routes of the helper on PORT whose settings file is CONFIG,
# got as a second copy of the program gets one: the admin secret asks the running copy for a fresh
# one-time entry address, which is then followed once. Send the key as X-Orvane-Session.
#   tools/owner-key.sh build/run/config.json 47613
set -euo pipefail
config=${1:?settings file}
port=${2:?port}
secret=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['adminSecret'])" "$config")
url=$(curl -sf -X POST -H "X-Admin-Key: $secret" "http://127.0.0.1:$port/admin/entry" |
  python3 -c "import json,sys; print(json.load(sys.stdin)['url'])")
key=$(curl -s -o /dev/null -w '%{redirect_url}' "$url" | sed -n 's/.*#s=\([0-9a-f]*\)$/\1/p')
[ -n "$key" ] || { echo "the entry gave no session" >&2; exit 1; }
echo "$key"
