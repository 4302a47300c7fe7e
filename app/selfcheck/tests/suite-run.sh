#!/usr/bin/env bash
# tests/suite-run.sh FERROTUNE TEST_SOURCE SUITE [LINE_PATTERN] — one focused
# self-check suite of the real program against the test source on the current
# X display (run inside scripts/desktop-session.sh): the program connects,
# runs that suite alone and must end with status 0 and "PASS suite SUITE";
# with LINE_PATTERN (an extended regular expression) one of its lines must
# match it too.
set -euo pipefail
program="$1"
source_service="$2"
suite="$3"
pattern="${4:-}"
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/test-lib.sh"
test_begin suite

export QT_QPA_PLATFORM=xcb
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$XDG_CONFIG_HOME"

"$source_service" --connection-file "$work/connection.json" >"$work/source.log" 2>&1 &
started+=("$!")
for _ in $(seq 1 600); do [ -s "$work/connection.json" ] && break; sleep 0.1; done
[ -s "$work/connection.json" ] || { cat "$work/source.log" >&2; fail "the test source did not start"; }

status=0
timeout --signal=TERM 240 "$program" --smoke-test --muted --source-connection-file "$work/connection.json" \
  --self-check-suite "$suite" >"$work/suite.out" 2>"$work/suite.err" || status=$?
cat "$work/suite.out"
if [ "$status" -ne 0 ]; then
  tail -n 40 "$work/suite.err" >&2 || true
  fail "suite $suite ended with status $status"
fi
# The ending pauses after the result line, which may add a trace line.
grep -E "^[0-9T:-]{19}Z (PASS|FAIL)" "$work/suite.out" | tail -n 1 | grep -Eq "^[0-9T:-]{19}Z PASS suite $suite\$" ||
  fail "the last result line is not the suite's PASS"
if [ -n "$pattern" ]; then
  grep -Eq "^[0-9T:-]{19}Z $pattern" "$work/suite.out" || fail "no line matches: $pattern"
fi
