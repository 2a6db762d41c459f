#!/usr/bin/env bash
# The Windows program's settings window under Wine on the X display, with a stand-in for the web
# view runtime installed for the user: the program opens its window at start (and no browser), a
# second start brings the same window forward on the settings, and a quit closes it with every
# reference to the runtime given back. The window's frame is photographed into SHOTS_DIR.
# Usage: window_e2e.sh PROGRAM RUNTIME_DLL STAND_IN SHOTS_DIR. Exits 77 (skipped) without a display.
set -euo pipefail
program=$1 runtime=$2 standin=$3 shots=$4
source "$(dirname "$0")/common.sh"
calls() { [ -f "$work/calls" ] && sed 's/^/  runtime: /' "$work/calls"; }
on_fail=calls
windows() { xdotool search --onlyvisible --name '^Orvane Connect$' 2>/dev/null || true; }
navigations() { grep -c "^webview.Navigate http://127.0.0.1:$port/admin/enter?k=[0-9a-f]\{32,\}$" "$work/calls"; }

# The runtime and Edge, both installed for this user only; Edge records any start.
mkdir -p "$work/Local/Microsoft/EdgeWebView/Application/120.0.2210.61/EBWebView/x64" \
  "$work/Local/Microsoft/Edge/Application" "$work/records"
cp "$runtime" "$work/Local/Microsoft/EdgeWebView/Application/120.0.2210.61/EBWebView/x64/"
cp "$standin" "$work/Local/Microsoft/Edge/Application/msedge.exe"
port=$(free_port)
echo "{\"port\": $port}" >"$work/config.json"
export ORVANE_RECORD ORVANE_WEBVIEW_RECORD
ORVANE_RECORD=$(win "$work/records") ORVANE_WEBVIEW_RECORD=$(win "$work/calls")

# Without a window manager on the display Wine draws the frames itself, as Windows would.
wine reg add 'HKCU\Software\Wine\AppDefaults\OrvaneConnect.exe\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

# A plain start: the settings in the program's own window.
start >"$work/first.out" 2>&1 </dev/null &
first=$!
await grep -q "on http://127.0.0.1:$port/" "$work/first.out" || fail "the program did not start"
await grep -q "^controller.MoveFocus 0$" "$work/calls" || fail "the web view was not made"
[ "$(navigations)" = 1 ] || fail "the window was not led to the settings"
await test -n "$(windows)" || fail "no window on the display"
[ "$(windows | wc -l)" = 1 ] || fail "more than one window"
window=$(windows)
sleep 0.5 # drawn, not only shown
mkdir -p "$shots"
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" -ge 360 ] && [ "$WIDTH" -le 400 ] || fail "the window is $WIDTH pixels wide"
xwd -root -silent | python3 "$here/tools/xwd2png.py" "$shots/settings-window.png" \
  "$((WIDTH + 40))x$((HEIGHT + 40))+$((X - 20))+$((Y - 20))"

# A second start: the same window, brought forward on the settings again.
xdotool windowminimize "$window" || true
second=$(start </dev/null 2>&1) || fail "the second start ended with $?: $second"
echo "$second" | grep -q "Orvane Connect is already running on port $port\." || fail "second start said: $second"
await test "$(navigations)" = 2 || fail "the second start did not show the settings"
# Each showing is a fresh one-time address, never the stored secret.
[ "$(grep "^webview.Navigate" "$work/calls" | sort -u | wc -l)" = 2 ] || fail "an entry address was used twice"
! grep -qF "$(secret)" "$work/calls" || fail "the web view was given the stored secret"
await test "$(windows)" = "$window" || fail "the window did not come back, or another came"
[ -z "$(ls "$work/records")" ] || fail "a browser was started: $(ls "$work/records")"

# Quit: the window goes with the program, and the runtime gets every reference back.
quit >/dev/null || fail "quit was refused"
for _ in $(seq 100); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && fail "the program did not stop"
wait "$first" || fail "the program ended with $?"
first=""
grep -q "^controller.Close$" "$work/calls" || fail "the web view was not closed"
for kind in environment controller webview settings; do
  made=$(grep -c "^new $kind$" "$work/calls" || true) freed=$(grep -c "^free $kind$" "$work/calls" || true)
  [ "$made" -ge 1 ] && [ "$made" = "$freed" ] || fail "$kind: $made made, $freed freed"
done
echo "the settings window opens, comes back and closes; its frame is in $shots/settings-window.png"
