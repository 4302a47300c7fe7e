#!/usr/bin/env bash
# bench/hold-session.sh — the scripted session of the main-thread hold
# benchmark (MainThreadHoldBench.cpp), which runs it and measures the
# program while it runs; not meant to be run alone. Inside the test desktop
# (scripts/desktop-session.sh), as root, it starts the test source and a
# window manager (openbox), then the program ($FERROTUNE) with a fresh home,
# as a new user meets it, seeing the test source's authority as the system's
# only one, and uses it:
#   the welcome page (a left click on the tray icon shows it); importing the
#   test source by keyboard (Return on the welcome button, the address, Tab,
#   the token, Return); a wheel scroll on the song reel that plays (one
#   more when the first came before the player page was revealed); three
#   `next` and a seek over MPRIS; pause and play; the status menu (a right
#   click on the tray icon, Escape); the panel again; 5 slow and 36 fast
#   wheel scrolls on the song reel; quit from the status menu.
# It writes to standard output "pid <pid>" once the program is started and
# "mark <action>" just before each action ("launch" before the start, "quit"
# before the quit), and "error <text>" before it ends with status 1 when a
# step fails. FERROTUNE_SLOW_SYNC and FERROTUNE_THREAD_WATCH_LIBRARY
# (libraries) are preloaded into the program when set. FERROTUNE_HOLD_BENCH_BRIEF=1 makes the pauses short and the
# scrolls fewer (2 slow, 8 fast), for a check that the session still runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/bench-lib.sh
source "$root/bench/bench-lib.sh"
program="${FERROTUNE:-$root/build/app/ferrotune}"
test_source="${FERROTUNE_TEST_SOURCE:-$root/build/testsupport/ferrotune-test-source}"
mpris_name=org.mpris.MediaPlayer2.ferrotune

error() { echo "error $*"; exit 1; }
mark() { echo "mark $1"; }
[ -n "${FERROTUNE_DESKTOP_SESSION:-}" ] || error "run inside scripts/desktop-session.sh"
[ -x "$program" ] || error "build the program first ($program)"
[ -x "$test_source" ] || error "build the test source first ($test_source)"
for tool in xdotool openbox dbus-send openssl; do
  command -v "$tool" >/dev/null || error "$tool is missing (scripts/install-deps.sh)"
done
unshare --mount --propagation private true 2>/dev/null || error "run as root (the program gets a mount namespace)"

brief="${FERROTUNE_HOLD_BENCH_BRIEF:-0}"
# pause SECONDS: the time a user takes between two actions; a fifth of it
# in the brief run.
pause() { if [ "$brief" = 1 ]; then sleep "$(awk -v s="$1" 'BEGIN {print s / 5}')"; else sleep "$1"; fi; }
slow_scrolls=5; fast_scrolls=36
[ "$brief" != 1 ] || { slow_scrolls=2; fast_scrolls=8; }

work="$(mktemp -d --tmpdir ferrotune-hold-session.XXXXXX)"
source_pid=""; wm_pid=""; pid=""
cleanup() {
  stop_started "$pid"
  stop_started "$source_pid"
  stop_started "$wm_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$test_source" --connection-file "$work/connection.json" 2>"$work/source.log" >/dev/null &
source_pid=$!
wait_for_file -s "$work/connection.json" "$source_pid" 30 || error "the test source did not start"
read_test_source "$work/connection.json" "$work/authority"

# A window manager, as a user's desktop has one, unless one runs already.
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
fi

# Visible windows of the program as "id x y width height" lines, and the
# first one within size limits: min_w max_w min_h max_h.
windows() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    echo "$id $X $Y $WIDTH $HEIGHT"
  done
}
find_window() { windows | awk -v a="$1" -v b="$2" -v c="$3" -v d="$4" '$4>=a && $4<=b && $5>=c && $5<=d {print; exit}'; }
icon() { find_window 1 64 1 64; }
panel() { find_window 200 400 100 200; }
menu() { find_window 100 600 250 900; }
wait_for() { # wait_for SECONDS COMMAND...: until the command prints something
  local deadline=$((SECONDS + $1)); shift
  while [ $SECONDS -lt $deadline ]; do
    kill -0 "$pid" 2>/dev/null || return 1
    local out; out="$("$@" || true)"
    if [ -n "$out" ]; then echo "$out"; return 0; fi
    sleep 0.1
  done
  return 1
}
mpris() {
  dbus-send --session --print-reply=literal --reply-timeout=2000 --dest="$mpris_name" /org/mpris/MediaPlayer2 "$@"
}
# A command over MPRIS; one the program refuses for now (busy, or not
# seekable yet while a song loads) is sent again, as a user presses a key
# again, for up to 10 s.
player() {
  local deadline=$((SECONDS + 10))
  until mpris "org.mpris.MediaPlayer2.Player.$1" "${@:2}" >/dev/null 2>"$work/mpris.err"; do
    if ! grep -q "CommandFailed" "$work/mpris.err" || [ $SECONDS -ge $deadline ]; then
      error "MPRIS $1 was not answered: $(head -c 200 "$work/mpris.err")"
    fi
    sleep 0.2
  done
}
playing() { mpris org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player string:PlaybackStatus 2>/dev/null | grep -q Playing && echo yes; }
# The catalogue is in: the selected song can be played.
has_song() { mpris org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player string:CanPlay 2>/dev/null | grep -q true && echo yes; }
click_icon() { # click_icon BUTTON
  local ix iy iw ih
  read -r _ ix iy iw ih < <(icon) || error "the tray icon is gone"
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click "$1"
}
# Scrolls the song reel COUNT notches down, DELAY ms apart.
scroll_songs() {
  local px py pw ph
  read -r _ px py pw ph < <(panel) || error "the panel is not shown"
  local middle=$(( (pw - 66) / 2 + 60 ))
  xdotool mousemove $((px + (middle + pw - 6) / 2)) $((py + ph - 35)) click --repeat "$1" --delay "$2" 5
}

# The X server keeps one key map for its core keyboard, that of whichever
# keyboard device typed last, and tells every client when it switches (Qt
# then reads the whole map again). Our keys come from XTEST's keyboard: one
# press before the program starts makes that switch unseen, as a user's own
# keyboard made it long before.
xdotool key shift
mark launch
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_DATA_HOME="$work/home/.local/share" QT_QPA_PLATFORM=xcb \
  unshare --mount --propagation private \
  sh -c 'mount --bind "$0" /etc/ssl/certs && LD_PRELOAD="$1" exec "$2"' \
  "$work/authority" "${FERROTUNE_SLOW_SYNC:-} ${FERROTUNE_THREAD_WATCH_LIBRARY:-}" "$program" \
  >/dev/null 2>"$work/program.log" &
pid=$!
echo "pid $pid"
wait_for 30 icon >/dev/null || error "the tray icon did not dock"
pause 2

mark welcome
click_icon 1
wait_for 10 panel >/dev/null || error "a left click did not show the panel"
pause 4

mark import
xdotool key Return
pause 1
xdotool type --delay 20 "$endpoint"
xdotool key Tab
xdotool type --delay 20 "$token"
xdotool key Return
wait_for 60 has_song >/dev/null || error "the import brought no catalogue: $(tail -n 3 "$work/program.log" | tr '\n' ' ')"
pause 4

mark scroll-that-plays
# A scroll that comes while the player page is still being revealed after
# the import (the brief run's pauses are short) moves nothing; the user
# scrolls again, once.
scroll_songs 1 0
if ! wait_for 6 playing >/dev/null; then
  scroll_songs 1 0
  wait_for 30 playing >/dev/null || error "the wheel scroll did not play, nor a second one"
fi
pause 3

for n in 1 2 3; do
  mark "next $n"
  player Next
  pause 2
done
mark seek
player Seek int64:30000000
pause 2
mark pause
player Pause
pause 2
mark play
player Play
pause 2

mark status-menu
click_icon 3
wait_for 10 menu >/dev/null || error "a right click did not open the status menu"
pause 1.5
xdotool key Escape
pause 1
mark panel
click_icon 1
wait_for 10 panel >/dev/null || error "a left click did not show the panel again"
pause 2

mark slow-scrolls
for _ in $(seq "$slow_scrolls"); do
  scroll_songs 1 0
  pause 1
done
pause 2
mark fast-scrolls
scroll_songs "$fast_scrolls" 30
pause 4

mark quit
click_icon 3
wait_for 10 menu >/dev/null || error "a right click did not open the status menu to quit"
xdotool key Up Return
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && error "Quit did not end the program"
status=0; wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || error "the program ended with status $status"
echo "done"
