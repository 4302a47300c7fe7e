#!/usr/bin/env bash
# scripts/smoke.sh [BUILD_DIR] — the whole-program smoke run, twice: the
# program runs "--smoke-test --muted" against the test source
# (ferrotune-test-source), once as it is and once with
# "--directory-refresh-test". The first run's test source answers every
# request (the service's and the media's) FERROTUNE_SMOKE_ANSWER_DELAY
# seconds late (0.4 unless set), as a distant or busy service does: no check
# of the run may hold only because the service answers fast. The second
# run's answers at once. Unless already inside one, everything runs in
# the private test desktop (scripts/desktop-session.sh). A run passes only
# when the program ends with status 0 and its result line is "… PASS …".
# Everything started here is stopped by process id. The full output of each
# run stays in BUILD_DIR/smoke/ (<run>.out: the result lines, <run>.log: the
# program's log, <run>.source.log: the test source's).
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

results="$build/smoke"
mkdir -p "$results"
work="$(mktemp -d --tmpdir ferrotune-smoke.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# smoke_run NAME ANSWER_DELAY [FLAG...]: one run against a test source of
# its own that answers ANSWER_DELAY seconds late.
smoke_run() {
  local name="$1" delay="$2"
  shift 2
  local out="$results/$name.out" log="$results/$name.log" source_log="$results/$name.source.log"
  local connection="$work/$name.connection.json"
  rm -f "$out" "$log" "$source_log"
  "$source_service" --connection-file "$connection" --answer-delay "$delay" >"$source_log" 2>&1 &
  local source_pid=$!
  pids+=("$source_pid")
  for _ in $(seq 1 600); do
    [ -s "$connection" ] && break
    kill -0 "$source_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$connection" ]; then
    echo "smoke: $name: the test source did not start" >&2
    cat "$source_log" >&2
    return 1
  fi

  # The whole run has ten minutes. The result lines are shown as they come;
  # with pipefail the pipeline's status is the program's.
  local status=0
  QT_QPA_PLATFORM=xcb timeout --signal=TERM 600 "$program" --smoke-test --muted "$@" \
    --source-connection-file "$connection" 2>"$log" | tee "$out" || status=$?

  local source_status=0
  kill "$source_pid" 2>/dev/null || true
  wait "$source_pid" 2>/dev/null || source_status=$?
  [ "$source_status" -eq 0 ] || echo "smoke: $name: the test source ended with status $source_status" >&2

  if [ "$status" -ne 0 ]; then
    echo "smoke: $name: the program ended with status $status (log: $log)" >&2
    tail -n 40 "$log" >&2 || true
    return 1
  fi
  # The result line is the last PASS or FAIL line (the closing pause may
  # still write its trace line after it).
  if ! grep -E '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z (PASS|FAIL) ' "$out" | tail -n 1 | grep -q 'Z PASS '; then
    echo "smoke: $name: the run did not end with a PASS line (output: $out)" >&2
    return 1
  fi
  echo "smoke: $name passed"
}

status=0
smoke_run smoke "${FERROTUNE_SMOKE_ANSWER_DELAY:-0.4}" || status=1
smoke_run smoke-directory-refresh 0 --directory-refresh-test || status=1
exit "$status"
