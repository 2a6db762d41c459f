#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: natively with CTest, then the
# settings page's browser tests, then the Windows build under Wine with the project's own prefix
# under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh all

cmake --preset native >/dev/null
cmake --build --preset native
cmake --preset windows >/dev/null
cmake --build --preset windows

status=0
ctest --preset native || status=1
# The settings page in a real browser against the native helper.
tools/e2e.sh || status=1

export WINEPREFIX="$PWD/build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating the Wine prefix"
  wineboot -i >/dev/null 2>&1 || true
fi
# One persistent Wine server for the whole run: each test program then starts in a fraction of a
# second, and none can reach a server that is just shutting down. A server left by the prefix's
# creation or an earlier run would refuse to become persistent, so it goes first.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine wineboot >/dev/null 2>&1 || true
ctest --preset windows || status=1

if [ $status -ne 0 ]; then
  echo "FAILED: some tests failed" >&2
fi
exit $status
