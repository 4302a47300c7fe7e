# Sourced by the desktop test scripts, which run inside
# scripts/desktop-session.sh. `test_begin NAME` skips the test (status 77)
# without an X display, makes the work directory $work
# (ferrotune-NAME.XXXXXX in the temporary folder) and, at exit, ends every process whose pid the
# script added to `started`, then removes $work. `fail TEXT` ends the test
# with "FAIL: TEXT".

started=()

fail() { echo "FAIL: $*" >&2; exit 1; }

test_cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

test_begin() {
  [ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: skipped"; exit 77; }
  work="$(mktemp -d --tmpdir "ferrotune-$1.XXXXXX")"
  trap test_cleanup EXIT
}
