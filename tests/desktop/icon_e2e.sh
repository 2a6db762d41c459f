#!/usr/bin/env bash
# The Windows program as a person meets it, under Wine on the X display: its icon appears in the
# notification area, a right click shows the menu (photographed into build/desktop-shots/), Open
# shows the settings in an app-mode browser (a recording stand-in), the second entry pauses and
# resumes sharing for good, a second start shows the first copy's settings and ends with 0, and
# Quit stops the program in order.
# Usage: icon_e2e.sh PROGRAM STAND_IN SHOTS_DIR. Exits 77 (skipped) without a display.
set -euo pipefail
program=$1 standin=$2 shots=$3
source "$(dirname "$0")/common.sh"

# Edge installed for this user only: the stand-in records each start in $work/records.
mkdir -p "$work/Local/Microsoft/Edge/Application" "$work/records"
cp "$standin" "$work/Local/Microsoft/Edge/Application/msedge.exe"
port=$(free_port)
echo "{\"port\": $port}" >"$work/config.json"
export ORVANE_RECORD; ORVANE_RECORD=$(win "$work/records")

# The program and its icon.
start_with_icon
# The icon's menu: a shown window whose corner is at the pointer, where the right click was.
menuShown() {
  local w
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    [ "$w" = "$tray" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$w" | sed 's/^/M_/')"
    if [ $((M_X - iconX)) -ge -4 ] && [ $((M_X - iconX)) -le 4 ] &&
      [ $((M_Y - iconY)) -ge -4 ] && [ $((M_Y - iconY)) -le 4 ]; then return 0; fi
  done
  return 1
}
menuGone() { ! menuShown; }
# Right-clicks the icon and waits for its menu.
openMenu() {
  xdotool mousemove "$iconX" "$iconY" click 3
  await menuShown || fail "no menu on a right click"
  sleep 0.3 # drawn, not only shown
}

openMenu
mkdir -p "$shots"
xwd -root -silent | python3 "$here/tools/xwd2png.py" "$shots/icon-menu.png" 400x160
# The first entry opens the settings.
xdotool key Down Return
await menuGone || fail "the menu stayed open"
await test -f "$work/records/msedge.exe.args" || fail "Open did not start the browser"
tr '\0' '\n' <"$work/records/msedge.exe.args" | grep -q "^--app=http://127.0.0.1:$port/admin/enter?k=[0-9a-f]\{32,\}$" ||
  fail "the browser was not given the settings: $(tr '\0' ' ' <"$work/records/msedge.exe.args")"
# Its command line is one every user can read: a one-time code, never the stored secret.
! grep -qF "$(secret)" "$work/records/msedge.exe.args" || fail "the browser was given the stored secret"
rm "$work/records/msedge.exe.args"

# The second entry pauses sharing: the settings keep it and the file routes refuse; the same entry,
# now labelled to resume, ends the pause.
paused() { grep -q '"paused": *true' "$work/config.json"; }
status() { curl -s -m 3 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/v1/roots"; }
openMenu
xdotool key Down Down Return
await paused || fail "Pause did not pause sharing"
[ "$(status)" = 503 ] || fail "paused, /v1/roots answered $(status)"
openMenu
xwd -root -silent | python3 "$here/tools/xwd2png.py" "$shots/icon-menu-paused.png" 400x160
xdotool key Down Down Return
for _ in $(seq 200); do paused || break; sleep 0.1; done
paused && fail "Resume did not end the pause"
[ "$(status)" != 503 ] || fail "resumed, /v1/roots still answered 503"

# A second start shows the running copy's settings and ends.
second=$(start </dev/null 2>&1) || fail "the second start ended with $?: $second"
echo "$second" | grep -q "Orvane Connect is already running on port $port\." || fail "second start said: $second"
await test -f "$work/records/msedge.exe.args" || fail "the second start showed nothing"

# Quit from the menu: the program stops in order and its icon goes.
openMenu
xdotool key Up Return
for _ in $(seq 100); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && fail "Quit did not stop the program"
wait "$first" || fail "the program ended with $?"
first=""
echo "icon, menu, hand-off and quit work; the menu is in $shots/icon-menu.png"
