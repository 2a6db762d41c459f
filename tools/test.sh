#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: natively with CTest, the
# Windows build under Wine with the project's own prefix under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh all

cmake --preset native >/dev/null
cmake --build --preset native
cmake --preset windows >/dev/null
cmake --build --preset windows

status=0
ctest --preset native || status=1

export WINEPREFIX="$PWD/build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating the Wine prefix"
  wineboot -i >/dev/null 2>&1 || true
fi
# A running Wine server makes each test program start in a fraction of a second.
wineserver -p 2>/dev/null || true  # one may already run for this prefix
trap 'wineserver -k 2>/dev/null || true' EXIT
wine wineboot >/dev/null 2>&1 || true
ctest --preset windows || status=1

if [ $status -ne 0 ]; then
  echo "FAILED: some tests failed" >&2
fi
exit $status
