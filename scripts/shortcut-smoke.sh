#!/usr/bin/env bash
# scripts/shortcut-smoke.sh [BUILD_DIR] — the shortcut self-check of the whole
# program: runs "--shortcut-smoke-test --muted" on the test desktop (starting
# scripts/desktop-session.sh unless already inside one) in a home of its own,
# and ends with the program's status; the last line must be
# "PASS shortcut integration". The program's result lines go to standard
# output.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/app/ferrotune"
[ -x "$program" ] || { echo "shortcut-smoke: $program is not built" >&2; exit 1; }

if [ -z "${FERROTUNE_DESKTOP_SESSION:-}" ]; then
  exec "$root/scripts/desktop-session.sh" "$0" "$build"
fi

work="$(mktemp -d --tmpdir ferrotune-shortcuts.XXXXXX)"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=xcb
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$XDG_CONFIG_HOME"

status=0
timeout --signal=TERM 120 "$program" --shortcut-smoke-test --muted >"$work/out" 2>"$work/program.log" || status=$?
cat "$work/out"
if [ "$status" -ne 0 ]; then
  echo "shortcut-smoke: the program ended with status $status" >&2
  tail -n 40 "$work/program.log" >&2 || true
  exit "$status"
fi
if ! tail -n 1 "$work/out" | grep -Eq '^[0-9T:-]{19}Z PASS shortcut integration$'; then
  echo "shortcut-smoke: the last line is not the shortcut self-check's PASS" >&2
  exit 1
fi
