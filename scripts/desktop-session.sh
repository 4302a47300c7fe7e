#!/usr/bin/env bash
# scripts/desktop-session.sh COMMAND... — runs COMMAND inside a private desktop:
# an Xvfb display (number chosen by the server), a tray host, a session bus and
# an unlocked keyring, all in a temporary home, and a temporary folder of its
# own (TMPDIR) for everything it runs. Everything started here is stopped by
# process id when COMMAND ends, and the home and the temporary folder are
# removed with whatever was left in them.
set -euo pipefail

# The names below are short: the keyring's control socket lies under
# XDG_RUNTIME_DIR, and a socket's address holds at most 107 bytes, however
# deep the caller's temporary folder is.
work="$(mktemp -d --tmpdir ferrotune-ds.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/home" "$work/run" "$work/tmp"
chmod 700 "$work/run"
export TMPDIR="$work/tmp"
export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/run"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share"
# No sound device here: the program's players play in real time into nothing.
export FERROTUNE_AUDIO_OUTPUT=null

# Xvfb picks a free display and writes its number to the given descriptor.
# On a loaded machine the server can take a long while to start (it compiles
# its keymap with xkbcomp first), and one that ends early (two servers took
# the same display at once) is started again.
exec {displayfd}<> <(:)
display=""
for attempt in 1 2 3; do
  Xvfb -displayfd "$displayfd" -screen 0 1440x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  server=$!
  pids+=("$server")
  deadline=$((SECONDS + 90))
  while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$server" 2>/dev/null; do
    if read -r -t 1 -u "$displayfd" display && [ -n "$display" ]; then break 2; fi
  done
  # A number written just as the wait ran out still counts.
  if read -r -t 0.1 -u "$displayfd" display && [ -n "$display" ] && kill -0 "$server" 2>/dev/null; then break; fi
  display=""
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  echo "desktop-session: Xvfb did not start (attempt $attempt): $(tail -n 3 "$work/xvfb.log" | tr '\n' ' ')" >&2
  [ "$SECONDS" -lt "$deadline" ] || break
done
if [ -z "$display" ]; then
  echo "desktop-session: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY

trayer --edge top --align right --widthtype request --height 24 >"$work/trayer.log" 2>&1 &
pids+=($!)

export FERROTUNE_DESKTOP_SESSION=1
# The keyring runs inside the session bus; dbus-run-session stops the bus (and
# the keyring with it) when the command returns.
dbus-run-session -- bash -c '
  eval "$(printf ferrotune | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  "$@"
  status=$?
  if [ -n "${GNOME_KEYRING_PID:-}" ]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
  exit $status
' desktop-session "$@"
