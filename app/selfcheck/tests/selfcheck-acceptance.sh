#!/usr/bin/env bash
# tests/selfcheck-acceptance.sh FERROTUNE TEST_SOURCE — the self-check modes of
# the real program on the current X display (run inside
# scripts/desktop-session.sh): the wheel benchmark prints its report and no
# window; the connection-file flag is refused without a self-check mode and
# for a file others may read, and an unknown suite is refused; smoke mode
# fails when its connection file's source cannot be connected, waits for a
# connection without showing anything, and with the test source starts its
# run from a smoke suite an earlier run left behind; and neither smoke mode
# nor the interface test with a connection file touches the user's standard
# preferences or keyring.
set -euo pipefail
program="$1"
source_service="$2"
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/test-lib.sh"
test_begin selfcheck

# The keyring daemon of this session keeps its items wherever the session
# began; the program gets a home of its own.
keyring_items() {
  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.SearchItems "{}" 2>&1 || true
}
export QT_QPA_PLATFORM=xcb
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$XDG_CONFIG_HOME/ferrotune"
standard="$XDG_CONFIG_HOME/ferrotune/app.ferrotune.player.json"
smoke_suite="$XDG_CONFIG_HOME/ferrotune/app.ferrotune.player.smoke.json"

# 1. The benchmark: one JSON report, status 0, never a window.
"$program" --performance-test >"$work/report.json" 2>"$work/report.err" &
pid=$!
started+=("$pid")
while kill -0 "$pid" 2>/dev/null; do
  if [ -n "$(xdotool search --pid "$pid" 2>/dev/null || true)" ]; then fail "the benchmark opened a window"; fi
  sleep 0.05
done
status=0; wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the benchmark ended with $status"
python3 - "$work/report.json" <<'PY' || fail "the benchmark's report is wrong"
import json, sys
text = open(sys.argv[1]).read()
assert text.endswith("}\n") and not text.endswith("\n\n"), "one line feed at the end"
report = json.loads(text)
assert sorted(report) == ["date", "iterations", "kind", "reports"], sorted(report)
assert report["iterations"] == {"favorite": 60, "scroll": 180, "random": 180}
assert [r["items"] for r in report["reports"]] == [10, 30, 1000, 10000]
assert all(r["row_views"] == 9 and r["random_per_frame_timers"] == 1 for r in report["reports"])
PY
echo "benchmark: report and status 0, no window"

# 2. The connection-file flag's refusals: status 2, a reason, no output.
printf '{"endpoint": "http://127.0.0.1:9", "token": "%s"}' "$(printf 'x%.0s' $(seq 40))" >"$work/open.json"
chmod 644 "$work/open.json"
cp "$work/open.json" "$work/private.json"
chmod 600 "$work/private.json"
for case in "no-mode:--muted --source-connection-file $work/private.json" \
            "no-path:--smoke-test --source-connection-file" \
            "readable:--ui-test --source-connection-file $work/open.json" \
            "unknown-suite:--smoke-test --source-connection-file $work/private.json --self-check-suite no-such-suite"; do
  name="${case%%:*}"
  # shellcheck disable=SC2086
  status=0; timeout 30 "$program" ${case#*:} >"$work/$name.out" 2>"$work/$name.err" || status=$?
  [ "$status" -eq 2 ] || fail "$name: status $status, expected 2"
  [ -s "$work/$name.err" ] || fail "$name: no reason given"
  [ ! -s "$work/$name.out" ] || fail "$name: wrote to standard output"
done
grep -q "chmod 600" "$work/readable.err" || fail "the refusal of a readable file does not say what to do"
grep -q "no-such-suite" "$work/unknown-suite.err" || fail "the refusal of an unknown suite does not name it"
echo "connection file: refused with status 2"

# 2b. A connection file whose source cannot be connected: smoke mode ends
# with status 1 and a FAIL line naming the connection instead of waiting for
# a discovery that never comes. The cases: an address the connection refuses
# (nothing listens on port 9) and one no connection may use (plain http to a
# host that is not this machine).
printf '{"endpoint": "http://example.invalid", "token": "%s"}' "$(printf 'x%.0s' $(seq 40))" >"$work/insecure.json"
chmod 600 "$work/insecure.json"
# Each case: name, file, what its FAIL line must say after "source connection: ".
for case in "refused:private.json:" \
            "insecure:insecure.json:the connection file's address or token is not valid"; do
  IFS=: read -r name file reason <<<"$case"
  status=0
  timeout 60 "$program" --smoke-test --muted --source-connection-file "$work/$file" \
    >"$work/$name.out" 2>"$work/$name.err" || status=$?
  [ "$status" -eq 1 ] || { tail -n 20 "$work/$name.err" >&2; fail "$name: smoke mode ended with $status, expected 1"; }
  grep -Fq " FAIL failed(\"source connection: $reason" "$work/$name.out" ||
    { cat "$work/$name.out" >&2; fail "$name: no FAIL line naming the source connection"; }
done
echo "connection file: a source that cannot be connected fails smoke mode"

# The user's own state before the self-checks.
printf '{\n\t"version": 1,\n\t"values": {\n\t\t"randomStrategy": {"string":"lessRepetition"}\n\t}\n}\n' >"$standard"
standard_before="$(sha256sum "$standard")"
keyring_before="$(keyring_items)"
printf '{\n\t"version": 1,\n\t"values": {\n\t\t"hidesExcludedContent": {"bool":true}\n\t}\n}\n' >"$smoke_suite"

# 3. Smoke mode without a connection: it waits for one, showing nothing and
# leaving an earlier run's suite alone until a source is connected.
"$program" --smoke-test --muted >"$work/idle.out" 2>"$work/idle.err" &
pid=$!
started+=("$pid")
sleep 5
kill -0 "$pid" 2>/dev/null || { cat "$work/idle.err" >&2; fail "smoke mode without a connection ended early"; }
[ -z "$(xdotool search --pid "$pid" --onlyvisible 2>/dev/null || true)" ] || fail "smoke mode showed a window"
kill -TERM "$pid"
wait "$pid" 2>/dev/null || true
[ ! -s "$work/idle.out" ] || fail "smoke mode wrote result lines before a source was connected"
grep -q hidesExcludedContent "$smoke_suite" || fail "smoke mode emptied its suite before a source was connected"

# 4. With the test source: smoke mode starts its run from the first
# discovery (the START line, the suite an earlier run left emptied, the
# first stages passed); the interface test
# connects and runs until stopped.
"$source_service" --connection-file "$work/connection.json" >"$work/source.log" 2>&1 &
started+=("$!")
for _ in $(seq 1 600); do [ -s "$work/connection.json" ] && break; sleep 0.1; done
[ -s "$work/connection.json" ] || { cat "$work/source.log" >&2; fail "the test source did not start"; }
[ "$(stat -c %a "$work/connection.json")" = 600 ] || fail "the test source's connection file is not private"

"$program" --smoke-test --muted --source-connection-file "$work/connection.json" >"$work/smoke.out" 2>"$work/smoke.err" &
pid=$!
started+=("$pid")
for _ in $(seq 1 600); do
  grep -q " BROWSE \| PREVIEW \| FAIL \| PASS " "$work/smoke.out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
cat "$work/smoke.out"
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z START v0.8.8 ' "$work/smoke.out" || { cat "$work/smoke.err" >&2; fail "no START line"; }
! grep -q "FAIL\|ASSERTION FAILED" "$work/smoke.out" || { cat "$work/smoke.err" >&2; fail "the smoke run failed at once"; }
! grep -q hidesExcludedContent "$smoke_suite" 2>/dev/null || fail "the smoke run did not empty its suite"

"$program" --ui-test --source-connection-file "$work/connection.json" >"$work/ui.out" 2>"$work/ui.err" &
pid=$!
started+=("$pid")
sleep 5
kill -0 "$pid" 2>/dev/null || { cat "$work/ui.err" >&2; fail "the interface test ended early"; }
kill -TERM "$pid"
status=0; wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the interface test ended with $status after SIGTERM"

[ "$(sha256sum "$standard")" = "$standard_before" ] || fail "the standard preferences suite changed"
[ "$(keyring_items)" = "$keyring_before" ] || fail "the keyring changed"
echo "self-checks: the standard suite and the keyring are untouched"
