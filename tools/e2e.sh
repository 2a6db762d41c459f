#!/usr/bin/env bash
# Runs the settings page's browser tests (tests/e2e) in Debian's Chromium against the real native
# helper and the development backend, on loopback ports only. Screenshots land in build/e2e-shots/.
# Installs what is missing and builds only the two programs the tests start. Arguments name test
# files to run instead of all of them, e.g. tools/e2e.sh linking.test.mjs
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh e2e
cmake --preset native >/dev/null
cmake --build --preset native --target orvane_helper orvane_devbackend_cli

cd tests/e2e
# The installed modules must be the lock file's: reinstall when it changed since the last install.
stamp=node_modules/.orvane-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  npm ci --no-audit --no-fund
  echo "$want" >"$stamp"
fi

rm -rf ../../build/e2e-shots
# One file at a time: each starts its own browser, and two cores are busy enough with one.
exec node --test --test-concurrency=1 "$@"
