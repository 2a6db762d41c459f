#!/usr/bin/env bash
# Runs a Windows program under the project's private Wine prefix.
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No test may hand an address to the host's own browser: Wine's bridge to it is switched off.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winebrowser.exe=d}
started=$(date +%s.%N)
wine "$@"
code=$?
# A program that dies before it flushes its output leaves a test log with nothing in it; the exit
# code and the time it lived are then all there is to go on.
if [ $code -ne 0 ]; then
  awk -v p="$1" -v c=$code -v s="$started" -v e="$(date +%s.%N)" \
    'BEGIN { printf "[wine-run] %s ended with exit code %d after %.2f s\n", p, c, e - s }' >&2
fi
exit $code
