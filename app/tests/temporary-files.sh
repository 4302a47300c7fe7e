#!/usr/bin/env bash
# tests/temporary-files.sh FERROTUNE TEST_SOURCE — nothing is left in the
# temporary folder: the program, in its smoke self-check against the test
# source, plays its first song (the first start warms the audio output up
# with silence) and is ended with SIGTERM; then the test source is ended with
# SIGTERM too. Each runs with a temporary folder (TMPDIR) of its own, which
# must be empty afterwards. Runs inside scripts/desktop-session.sh.
set -euo pipefail
program="$1"
source_service="$2"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/test-lib.sh"
test_begin temporary-files

export QT_QPA_PLATFORM=xcb
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME" "$work/program-tmp" "$work/source-tmp"

wait_until() { # wait_until SECONDS COMMAND...: until the command succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
# ends_with_term PID NAME: SIGTERM ends the process, with status 0.
ends_with_term() {
  kill -TERM "$1"
  wait_until 30 eval "! kill -0 $1 2>/dev/null" || fail "SIGTERM did not end the $2"
  local status=0
  wait "$1" || status=$?
  [ "$status" = 0 ] || fail "the $2 ended with $status after SIGTERM"
}
# left_in FOLDER NAME: fails when anything is left in FOLDER.
left_in() {
  local left
  left="$(find "$1" -mindepth 1 | sed "s|^$1/||")"
  [ -z "$left" ] || fail "the $2 left in its temporary folder: $(tr '\n' ' ' <<<"$left")"
}

connection="$work/connection.json"
TMPDIR="$work/source-tmp" "$source_service" --connection-file "$connection" >"$work/source.log" 2>&1 &
source_pid=$!
started+=("$source_pid")
wait_until 120 test -s "$connection" || fail "the test source did not start: $(tail -3 "$work/source.log")"

# The smoke run reports the first song once its sound was heard.
TMPDIR="$work/program-tmp" "$program" --smoke-test --muted --source-connection-file "$connection" \
  >"$work/program.out" 2>"$work/program.log" &
program_pid=$!
started+=("$program_pid")
first_song() { grep -q ' GRACE first selection ' "$work/program.out" 2>/dev/null; }
# A run that failed before it (its verdict printed) has ended: no use waiting on.
first_song_or_end() { first_song || ! kill -0 "$program_pid" 2>/dev/null; }
wait_until 180 first_song_or_end && first_song ||
  fail "the program did not reach its first song: $(tail -3 "$work/program.out")"
# The warm-up ran with its silence (a silence that cannot be made or played
# is logged, and the song then starts without it).
if grep -E 'silent output|silence' "$work/program.log"; then fail "the warm-up's silence did not play"; fi

ends_with_term "$program_pid" program
left_in "$work/program-tmp" program
ends_with_term "$source_pid" "test source"
left_in "$work/source-tmp" "test source"
echo "nothing left behind"
