#!/usr/bin/env bash
# The program in Persian as a person sees it, under Wine on the X display: the uninstall's question,
# answered No, and the icon's menu, both photographed into SHOTS_DIR. The menu is laid out right to
# left, so its entries end at one column and start wherever their length takes them. Wine's message
# box takes no notice of MB_RIGHT and MB_RTLREADING and always sets its text from the left, so the
# question's photograph is for the eye only: the flags it is asked with are checked by
# Install.RightToLeftLanguagesBoxesReadRightToLeft.
# Usage: rtl_e2e.sh PROGRAM SHOTS_DIR. Exits 77 (skipped) without a display.
set -euo pipefail
program=$1 shots=$2
source "$(dirname "$0")/common.sh"
port=$(free_port)
echo "{\"port\": $port, \"lang\": \"fa\"}" >"$work/config.json"
mkdir -p "$shots"

# The lines of ink in a part of the screen dump: "top bottom left right" each, one a line.
lines() {
  python3 - "$here/tools" "$@" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from xwd2png import convert
dump, x, y, w, h = sys.argv[2], *map(int, sys.argv[3:7])
width, height, raw = convert(open(dump, "rb").read(), (w, h), (x, y))
def ink(r, c):
    at = r * (width * 3 + 1) + 1 + c * 3
    return sum(raw[at:at + 3]) < 3 * 110
band = None
for r in range(height + 1):
    cols = [c for c in range(width) if ink(r, c)] if r < height else []
    if cols:
        band = [band[0], r, min(band[2], cols[0]), max(band[3], cols[-1])] if band else [r, r, cols[0], cols[-1]]
    elif band:
        if band[1] - band[0] >= 4:
            print(*band)
        band = None
PY
}
# Whether the lines end at one column (within 3 pixels) and start at more than one: a left-aligned
# list is the other way round.
rightAligned() {
  awk '{ l[NR] = $3; r[NR] = $4 }
    END { if (NR < 2) exit 1
      for (i = 1; i <= NR; i++) { if (r[i] > rmax || i == 1) rmax = r[i]; if (r[i] < rmin || i == 1) rmin = r[i]
        if (l[i] > lmax || i == 1) lmax = l[i]; if (l[i] < lmin || i == 1) lmin = l[i] }
      exit !(rmax - rmin <= 3 && lmax - lmin > 3) }' "$1"
}

# Wine draws the frames itself without a window manager, as Windows would.
wine reg add 'HKCU\Software\Wine\AppDefaults\OrvaneConnect.exe\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

# The uninstall's question, which changes nothing until it is answered Yes.
on_fail="cat $work/box.out"
start -uninstall >"$work/box.out" 2>&1 </dev/null &
asker=$!
boxes() { xdotool search --onlyvisible --name '^Orvane Connect$' 2>/dev/null || true; }
boxShown() { [ -n "$(boxes)" ]; }
await boxShown || fail "no question on the display"
box=$(boxes | head -1)
sleep 0.5 # drawn, not only shown
eval "$(xdotool getwindowgeometry --shell "$box")"
xwd -root -silent | python3 "$here/tools/xwd2png.py" "$shots/rtl-message-box.png" "${WIDTH}x$HEIGHT+$X+$Y"
xdotool windowfocus "$box" key n
for _ in $(seq 100); do kill -0 "$asker" 2>/dev/null || break; sleep 0.1; done
kill -0 "$asker" 2>/dev/null && fail "the question stayed open after No"
wait "$asker" || fail "the uninstall answered No ended with $?"
[ -z "$(boxes)" ] || fail "a box is still shown: $(cat "$work/box.out")"

# The icon's menu, opened as icon_e2e.sh does.
start_with_icon
# The menu: a shown window whose top is at the pointer, and which spans it.
menu=""
menuShown() {
  local w
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    [ "$w" = "$tray" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$w" | sed 's/^/M_/')"
    if [ $((M_Y - iconY)) -ge -4 ] && [ $((M_Y - iconY)) -le 4 ] &&
      [ $((M_X - 4)) -le "$iconX" ] && [ $((M_X + M_WIDTH + 4)) -ge "$iconX" ]; then
      menu=$w
      return 0
    fi
  done
  return 1
}
xdotool mousemove "$iconX" "$iconY" click 3
await menuShown || fail "no menu on a right click"
sleep 0.3 # drawn, not only shown
eval "$(xdotool getwindowgeometry --shell "$menu")"
xwd -root -silent >"$work/menu.xwd"
python3 "$here/tools/xwd2png.py" "$shots/rtl-icon-menu.png" \
  "$((WIDTH + 40))x$((HEIGHT + 40))+$((X > 20 ? X - 20 : 0))+$((Y > 20 ? Y - 20 : 0))" <"$work/menu.xwd"
# The entries, inside the menu's border.
lines "$work/menu.xwd" $((X + 3)) $((Y + 3)) $((WIDTH - 6)) $((HEIGHT - 6)) >"$work/menu.lines"
rightAligned "$work/menu.lines" || fail "the menu's entries are not right-aligned: $(tr '\n' ';' <"$work/menu.lines")"
xdotool key Escape
echo "the menu reads right to left; photographed: $shots/rtl-message-box.png, $shots/rtl-icon-menu.png"
