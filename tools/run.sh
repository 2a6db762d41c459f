#!/usr/bin/env bash
# Installs what is missing, builds the native helper and the development backend, starts the
# backend on 127.0.0.1:8787 and runs the helper beside it, with everything kept under build/run.
# Extra arguments go to the helper (for example -roots, -add-root DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh native
cmake --preset native >/dev/null
cmake --build --preset native --target orvane_helper orvane_devbackend_cli
mkdir -p build/run
helper=(build/native/orvane-helper -config build/run/config.json -api http://127.0.0.1:8787/api)
# A one-shot command changes the settings and ends: it needs no backend, and must not disturb the
# one a running helper uses.
for a in "$@"; do
  if [[ $a =~ ^--?(add-root|remove-root|roots|unlink|version|h|help)(=.*)?$ ]]; then
    exec "${helper[@]}" "$@"
  fi
done
# DEVBACKEND_ARGS: more options for the backend, such as "--fail-notices 3" or "--publish 1.2.0".
# shellcheck disable=SC2086
build/native/orvane-devbackend serve --port 8787 --key build/run/devbackend-key.json \
  ${DEVBACKEND_ARGS:-} >build/run/devbackend.log 2>&1 &
backend=$!
trap 'kill $backend 2>/dev/null || true' EXIT
"${helper[@]}" "$@"
