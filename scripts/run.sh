#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program on the current
# desktop. Arguments are passed to the program (for example --show-window).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" normal

if [ -z "${DISPLAY:-}" ]; then
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: Ferrotune draws through X11, and this Wayland session has no DISPLAY (is XWayland running?)." >&2
  else
    echo "run: built, but there is no desktop to show the program on (DISPLAY is not set)." >&2
  fi
  echo "run: start it from a terminal inside your desktop session:  $root/build/app/ferrotune" >&2
  echo "run: or try it in a private test desktop:  scripts/desktop-session.sh build/app/ferrotune --show-window" >&2
  exit 1
fi

exec "$root/build/app/ferrotune" "$@"
