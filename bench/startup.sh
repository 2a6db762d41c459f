#!/usr/bin/env bash
# Start-up with no copy running: start to listening and start to icon, for the native program and
# for the Windows program under Wine (on a virtual display, where Wine draws the notification
# area). The goal is under 300 ms to listening. Everything stays on 127.0.0.1.
#   bench/startup.sh [native|wine]...   (both by default; RUNS=N runs each, 5 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=$PWD
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(native wine)
runs=${RUNS:-5}
for t in "${targets[@]}"; do
  case $t in
    native)
      cmake --preset native >/dev/null
      cmake --build --preset native --target orvane_helper >/dev/null
      python3 bench/startup.py --runs "$runs" --label native -- build/native/orvane-helper
      ;;
    wine)
      cmake --preset windows >/dev/null
      cmake --build --preset windows --target orvane_helper >/dev/null
      export WINEPREFIX=$PWD/build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winebrowser.exe=d"
      [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
      # One persistent Wine server, as a person's session has: each start then costs what a
      # program's start costs, not the server's.
      inner='wineserver -k >/dev/null 2>&1 || true; wineserver -p >/dev/null 2>&1;
        wine wineboot >/dev/null 2>&1 || true
        python3 bench/startup.py --runs "$0" --label wine --windows-paths -- wine build/windows/OrvaneConnect.exe
        status=$?; wineserver -k >/dev/null 2>&1 || true; exit $status'
      if [ -n "${DISPLAY:-}" ]; then
        bash -c "$inner" "$runs"
      else
        xvfb-run -a -s "-screen 0 1024x768x24" bash -c "$inner" "$runs"
      fi
      ;;
    *) echo "unknown target: $t" >&2; exit 2 ;;
  esac
done
