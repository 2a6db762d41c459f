#!/usr/bin/env bash
# Runs a Windows program under the project's private Wine prefix.
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No test may hand an address to the host's own browser: Wine's bridge to it is switched off.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winebrowser.exe=d}

# Rarely, on a loaded machine, Wine ends a program with 1 within a few hundredths of a second and
# without a word, before the program's own code has run (the quickest test program here needs
# 0.15 s): such a start is made again, at most twice. A program that ran is never run twice.
for attempt in 1 2 3; do
  started=$(date +%s%N)
  wine "$@"
  code=$?
  lived=$((($(date +%s%N) - started) / 1000000))
  [ $code -eq 0 ] && exit 0
  # A program that dies before it flushes its output leaves a test log with nothing in it; the exit
  # code and the time it lived are then all there is to go on.
  printf '[wine-run] %s ended with exit code %d after %d ms\n' "$1" $code $lived >&2
  [ $code -eq 1 ] && [ $lived -lt 100 ] || exit $code
done
exit $code
