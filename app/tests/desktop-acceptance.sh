#!/usr/bin/env bash
# tests/desktop-acceptance.sh FERROTUNE — drives the real program on the
# current X display (run it inside scripts/desktop-session.sh, which provides
# Xvfb and a tray host): the tray icon docks, a left click shows the panel
# under it and a second one hides it, a right click opens the status menu and
# its last item quits with status 0, the shown panel asks the window manager
# to float on every workspace, a second start raises the first and ends
# with 0, SIGTERM ends with 0 (also with the panel shown), nothing reaches
# standard output, without a tray host the player opens as an ordinary
# window at the top right, and under a window manager a pinned panel stays
# above a window mapped after it.
set -euo pipefail
program="$1"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/test-lib.sh"
test_begin acceptance

export QT_QPA_PLATFORM=xcb
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"

# Visible windows of the program as "id x y width height" lines.
windows() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null || true); do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    echo "$id $X $Y $WIDTH $HEIGHT"
  done
}
# The first window of the program with the given size limits: min_w max_w min_h max_h.
find_window() {
  windows "$1" | awk -v a="$2" -v b="$3" -v c="$4" -v d="$5" '$4>=a && $4<=b && $5>=c && $5<=d {print; exit}'
}
wait_for() { # wait_for SECONDS COMMAND...: until the command prints something
  local deadline=$((SECONDS + $1)); shift
  while [ $SECONDS -lt $deadline ]; do
    local out; out="$("$@" || true)"
    if [ -n "$out" ]; then echo "$out"; return 0; fi
    sleep 0.2
  done
  return 1
}
wait_gone() { # wait_gone SECONDS COMMAND...: until the command prints nothing
  local deadline=$((SECONDS + $1)); shift
  while [ $SECONDS -lt $deadline ]; do
    [ -z "$("$@" || true)" ] && return 0
    sleep 0.2
  done
  return 1
}
wait_exit() { # wait_exit PID SECONDS: sets status to the exit status
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  kill -0 "$1" 2>/dev/null && return 1
  status=0; wait "$1" || status=$?
}

start_program() { # start_program NAME ARGS...: sets $pid
  local name="$1"; shift
  "$program" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  started+=("$pid")
}

panel() { find_window "$pid" 200 400 100 200; }
icon() { find_window "$pid" 1 64 1 64; }

# 1. The icon docks; left clicks show and hide the panel under it.
start_program first
read -r _ ix iy iw ih < <(wait_for 20 icon) || fail "the tray icon did not dock"
echo "tray icon at $ix,$iy ${iw}x$ih"
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
read -r _ px py pw ph < <(wait_for 10 panel) || fail "a left click did not show the panel"
screen_w=$(xdotool getdisplaygeometry | cut -d' ' -f1)
screen_h=$(xdotool getdisplaygeometry | cut -d' ' -f2)
mid=$(((2 * ix + iw) / 2 - pw / 2))
want_x=$(( mid > 12 ? mid : 12 )); max_x=$((screen_w - pw - 12)); want_x=$(( want_x < max_x ? want_x : max_x ))
want_y=$((iy + ih + 8)); max_y=$((screen_h - 12 - ph)); want_y=$(( want_y < max_y ? want_y : max_y ))
want_y=$(( want_y > 8 ? want_y : 8 ))
echo "panel at $px,$py ${pw}x$ph (expected $want_x,$want_y)"
[ "$px" -eq "$want_x" ] && [ "$py" -eq "$want_y" ] || fail "the panel is not placed under the icon"
if [ -n "${ACCEPTANCE_SCREENSHOT:-}" ]; then import -window root "$ACCEPTANCE_SCREENSHOT"; fi
# The mapped panel asks to float: above normal windows, on every workspace,
# out of the taskbar and the pager (read back from the X server).
read -r panel_id _ < <(panel)
hints="$(xprop -id "$panel_id" _NET_WM_STATE _NET_WM_DESKTOP)"
echo "$hints"
for state in ABOVE STICKY SKIP_TASKBAR SKIP_PAGER; do
  grep -q "_NET_WM_STATE_$state" <<<"$hints" || fail "the panel lacks _NET_WM_STATE_$state"
done
grep -q "_NET_WM_DESKTOP(CARDINAL) = 4294967295" <<<"$hints" || fail "the panel is not on every workspace"
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_gone 10 panel || fail "a second left click did not hide the panel"

# 2. A second start raises the first one's panel and ends with 0.
start_program second
second=$pid
wait_exit "$second" 20 || fail "the second start did not end"
[ "$status" = 0 ] || fail "the second start ended with $status"
pid=${started[0]}
wait_for 10 panel >/dev/null || fail "the second start did not raise the first one's panel"

# 3. A right click hides the panel and opens the status menu; its last item quits.
read -r _ ix iy iw ih < <(icon)
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 3
wait_gone 10 panel || fail "a right click did not hide the panel"
menu() { find_window "$pid" 100 600 250 900; }
wait_for 10 menu >/dev/null || fail "a right click did not open the status menu"
xdotool key Up Return
wait_exit "$pid" 20 || fail "Quit did not end the program"
[ "$status" = 0 ] || fail "Quit ended with $status"

# 4. SIGTERM ends with 0.
start_program term
wait_for 20 icon >/dev/null || fail "the icon did not dock again"
kill -TERM "$pid"
wait_exit "$pid" 20 || fail "SIGTERM did not end the program"
[ "$status" = 0 ] || fail "SIGTERM ended with $status"

# 4b. ...also while the panel is shown, which a close only hides.
start_program open
read -r _ ix iy iw ih < <(wait_for 20 icon) || fail "the icon did not dock again"
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for 10 panel >/dev/null || fail "a left click did not show the panel"
kill -TERM "$pid"
wait_exit "$pid" 20 || fail "SIGTERM did not end the program while the panel was shown"
[ "$status" = 0 ] || fail "SIGTERM with the panel shown ended with $status"

# 5. Nothing reaches standard output.
for name in first second term open; do
  [ ! -s "$work/$name.out" ] || fail "$name wrote to standard output: $(head -3 "$work/$name.out")"
done

# 6. Without a tray host the player opens as an ordinary window at the top right.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
started+=($!)
read -r -t 10 -u "$fd" bare || fail "the private display did not start"
DISPLAY=":$bare" start_program bare
read -r bare_id px py pw ph < <(DISPLAY=":$bare" wait_for 20 panel) || fail "no window without a tray host"
echo "window without tray at $px,$py ${pw}x$ph"
[ "$px" -eq $((1024 - pw - 12)) ] && [ "$py" -eq 8 ] || fail "the window is not at the top right"
# An ordinary window: none of the floating panel's hints.
! DISPLAY=":$bare" xprop -id "$bare_id" _NET_WM_STATE | grep -q "_NET_WM_STATE_STICKY\|_NET_WM_STATE_SKIP_TASKBAR" ||
  fail "the ordinary window carries the floating panel's hints"
kill -TERM "$pid"
wait_exit "$pid" 20 || fail "SIGTERM did not end the windowed program"
[ "$status" = 0 ] || fail "the windowed program ended with $status"

# 7. Under a window manager (openbox) a pinned panel stays above a window
# mapped after it, and the manager keeps it on every workspace.
exec {wmfd}<> <(:)
Xvfb -displayfd "$wmfd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb-wm.log" 2>&1 &
started+=($!)
read -r -t 10 -u "$wmfd" managed || fail "the managed display did not start"
export DISPLAY=":$managed"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
started+=($!)
# Openbox announces itself before it takes maps: a probe window is mapped
# anew until openbox manages it, then the tray host and the program start.
managed_probe() {
  local deadline=$((SECONDS + 20)) probe
  while [ $SECONDS -lt $deadline ]; do
    xmessage probe >/dev/null 2>&1 &
    probe=$!
    for _ in 1 2 3 4 5; do
      if xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q "0x"; then
        kill "$probe"; wait "$probe" 2>/dev/null || true
        return 0
      fi
      sleep 0.2
    done
    kill "$probe"; wait "$probe" 2>/dev/null || true
  done
  return 1
}
managed_probe || fail "openbox did not start managing windows"
trayer --edge top --align right --widthtype request --height 24 >"$work/trayer-wm.log" 2>&1 &
started+=($!)
start_program managed
read -r _ ix iy iw ih < <(wait_for 20 icon) || fail "the icon did not dock under the window manager"
# Pin it from the status menu: its first item.
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 3
wait_for 10 menu >/dev/null || fail "no status menu under the window manager"
xdotool key Down Return
read -r panel_id _ < <(wait_for 10 panel) || fail "pinning did not show the panel"
stack_index() { # the window's place in the manager's stacking list, bottom first
  xprop -root _NET_CLIENT_LIST_STACKING | tr -d ',' | tr ' ' '\n' | grep '^0x' |
    awk -v id="$(printf '0x%x' "$1")" '$1 == id {print NR; exit}'
}
wait_for 10 stack_index "$panel_id" >/dev/null || fail "the window manager does not list the panel"
xmessage -geometry 500x400+400+20 "a window of another program" >/dev/null 2>&1 &
started+=($!)
newcomer() { xdotool search --onlyvisible --class Xmessage 2>/dev/null | head -1; }
newcomer_id="$(wait_for 10 newcomer)" || fail "the other window did not map"
newcomer_at="$(wait_for 10 stack_index "$newcomer_id")" || fail "the window manager does not list the other window"
panel_at="$(stack_index "$panel_id")"
echo "stacking under openbox: panel $panel_at, newer window $newcomer_at"
[ -n "$panel_at" ] && [ "$panel_at" -gt "$newcomer_at" ] || fail "the pinned panel went below a newer window"
hints="$(xprop -id "$panel_id" _NET_WM_STATE _NET_WM_DESKTOP)"
grep -q "_NET_WM_STATE_ABOVE" <<<"$hints" &&
  grep -q "_NET_WM_DESKTOP(CARDINAL) = 4294967295" <<<"$hints" || fail "openbox did not take the hints: $hints"
kill -TERM "$pid"
wait_exit "$pid" 20 || fail "SIGTERM did not end the program under the window manager"

echo "PASS"
