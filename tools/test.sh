#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: natively with CTest (then
# again under the sanitizers, and the fuzz targets briefly), then the settings page's browser
# tests, then the Windows build under Wine with the project's own prefix under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# Compiled objects are cached by paths relative to the checkout, so another clone reuses them.
export CCACHE_BASEDIR="$PWD"
tools/deps.sh all

cmake --preset native >/dev/null
cmake --build --preset native
cmake --preset windows >/dev/null
cmake --build --preset windows

status=0
ctest --preset native || status=1
# The native suite again under AddressSanitizer and UndefinedBehaviorSanitizer; the HTTP server's,
# the settings store's and the stop tests under ThreadSanitizer; then each fuzz target for a
# fixed number of inputs.
cmake --preset asan >/dev/null
{ cmake --build --preset asan && ctest --preset asan; } || status=1
cmake --preset tsan >/dev/null
{ cmake --build --preset tsan && ctest --preset tsan; } || status=1
tools/fuzz.sh || status=1
# The settings page in a real browser against the native helper.
tools/e2e.sh || status=1

# The Windows build under Wine, on a virtual display of its own: the notification-area icon
# needs one.
xvfb-run -a -s "-screen 0 1024x768x24" tools/wine-tests.sh || status=1

if [ $status -ne 0 ]; then
  echo "FAILED: some tests failed" >&2
fi
exit $status
