# What the desktop tests share: the Wine set-up, a work folder that goes with the test, and a
# program started from it that is asked to quit with its key if the test ends early. A test sets
# `port` and `first` (the started program's process) and may set `on_fail`, a command that adds
# to the failure's report.
[ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null || exit 77
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wine} WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winebrowser.exe=d}

work=$(mktemp -d)
first="" port="" on_fail=""
secret() { sed -n 's/.*"adminSecret": *"\([0-9a-f]*\)".*/\1/p' "$work/config.json"; }
quit() { curl -s -m 3 -X POST -H "X-Admin-Key: $(secret)" "http://127.0.0.1:$port/admin/quit"; }
cleanup() {
  if [ -n "$first" ]; then
    # The Windows program outlives the shell that started it: it is asked to quit with its key.
    quit || true
    for _ in $(seq 100); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/first.out" ] && sed 's/^/  helper: /' "$work/first.out" >&2
  [ -n "$on_fail" ] && $on_fail >&2
  exit 1
}
win() { echo "Z:$1" | tr / '\\'; }
# Waits up to 20 s for a command to succeed.
await() {
  for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Starts the program with the work folder's settings and LOCALAPPDATA, and no program folders:
# Wine sets the user's folders itself when a program starts from outside, so a console of its own
# passes the work folder's on.
start() {
  wine cmd /d /c "set LOCALAPPDATA=$(win "$work/Local")&& set ProgramFiles=&& set ProgramFiles(x86)=&& $(win "$program") -config $(win "$work/config.json") $*"
}
# Starts the program in the background with the work folder's settings and finds its icon in the
# notification area that Wine draws on the display: sets `first`, `tray`, `iconX` and `iconY`.
start_with_icon() {
  start -background >"$work/first.out" 2>&1 </dev/null &
  first=$!
  await grep -q "on http://127.0.0.1:$port/" "$work/first.out" || fail "the program did not start"
  await xdotool search --name "Wine System Tray" || fail "no notification area"
  tray=$(xdotool search --name "Wine System Tray" | head -1)
  eval "$(xdotool getwindowgeometry --shell "$tray")"
  [ "$WIDTH" -ge 16 ] || fail "no icon in the notification area"
  iconX=$((X + 10)) iconY=$((Y + HEIGHT / 2))
}
