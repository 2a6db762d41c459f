#!/usr/bin/env bash
# Installs what is missing, builds the native helper and runs it with settings under build/run.
# Extra arguments go to the helper (for example -roots, -add-root DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh native
cmake --preset native >/dev/null
cmake --build --preset native --target orvane_helper
mkdir -p build/run
exec build/native/orvane-helper -config build/run/config.json "$@"
