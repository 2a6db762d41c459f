#!/usr/bin/env bash
# The settings page in Chromium: its weight and its render time against the plain page.
source "$(dirname "$0")/common.sh"
tools/deps.sh e2e >/dev/null
(cd tests/e2e && { [ -d node_modules ] || npm ci --no-audit --no-fund >/dev/null; })
node bench/page.mjs
