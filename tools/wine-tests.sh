#!/usr/bin/env bash
# Runs the Windows build's tests under Wine with the project's own prefix under build/. Run it on
# a display (tools/test.sh gives it a virtual one): without one the icon tests are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
# No test may hand an address to the host's own browser: Wine's bridge to it is switched off.
export WINEPREFIX="$PWD/build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winebrowser.exe=d"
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

# Arabic-script text (ar, fa, ur) needs a dialog and menu face with its letters, and Wine brings
# none. Wine shapes such text with the chosen face alone, past any linked fallback, so the missing
# Tahoma is replaced by DejaVu Sans, whose letters cover Latin and the Arabic script both.
replacements='HKCU\Software\Wine\Fonts\Replacements'
grep -q '^"Tahoma"="DejaVu Sans"' "$WINEPREFIX/user.reg" ||
  wine reg add "$replacements" /v Tahoma /d "DejaVu Sans" /f >/dev/null
ctest --preset windows "$@"
