#!/usr/bin/env bash
# scripts/smoke.sh [BUILD_DIR] — the whole-program smoke run: starts the test
# source (ferrotune-test-source) and, unless already inside one, the private
# test desktop (scripts/desktop-session.sh), runs the program with
# "--smoke-test --muted --source-connection-file …", stops everything it
# started by process id and ends with the program's exit status. The
# program's result lines go to standard output.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/app/ferrotune"
source_service="$build/testsupport/ferrotune-test-source"
for file in "$program" "$source_service"; do
  [ -x "$file" ] || { echo "smoke: $file is not built" >&2; exit 1; }
done

if [ -z "${FERROTUNE_DESKTOP_SESSION:-}" ]; then
  exec "$root/scripts/desktop-session.sh" "$0" "$build"
fi

work="$(mktemp -d /tmp/ferrotune-smoke.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

connection="$work/connection.json"
"$source_service" --connection-file "$connection" >"$work/source.log" 2>&1 &
source_pid=$!
pids+=("$source_pid")
for _ in $(seq 1 600); do
  [ -s "$connection" ] && break
  kill -0 "$source_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$connection" ]; then
  echo "smoke: the test source did not start" >&2
  cat "$work/source.log" >&2
  exit 1
fi

# The program runs on the test desktop; the whole run has ten minutes.
export QT_QPA_PLATFORM=xcb
status=0
timeout --signal=TERM 600 "$program" --smoke-test --muted --source-connection-file "$connection" \
  2>"$work/program.log" || status=$?
if [ "$status" -ne 0 ]; then
  echo "smoke: the program ended with status $status" >&2
  tail -n 40 "$work/program.log" >&2 || true
fi
exit "$status"
