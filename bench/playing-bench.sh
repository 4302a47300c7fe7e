#!/usr/bin/env bash
# bench/playing-bench.sh [RUNS] — the program's cost while a song plays.
# Run it inside the test desktop:
#   scripts/desktop-session.sh bench/playing-bench.sh 5
# It starts the test source (build/testsupport/ferrotune-test-source), stores
# its token in the desktop's keyring and then, RUNS times (5 by default),
# starts build/app/ferrotune with a fresh home whose preferences name that
# source, as a user who imported it would have them. Through the program's
# Now Playing interface (MPRIS) it plays the song that is selected at start,
# the test source's one with a title too long for the player's header, and
# reports, per run:
#   - the program's CPU over 20 s with the panel hidden, while the song plays;
#   - the same with the panel shown (by a second start of the program), where
#     the title scrolls;
#   - while it plays, after that: its PSS, the part of it that is the
#     program's own memory (anonymous), and its thread count.
# Goal: CPU shown <= 1.5 x CPU hidden.
# A run fails when the program ends, does not play the song, or plays
# another; the script then ends with status 1. It stops everything it started
# and takes its token out of the keyring again.
# PLAYING_BENCH_SECONDS sets the length of each CPU reading (20 by default).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/bench-lib.sh
source "$root/bench/bench-lib.sh"
program="${FERROTUNE:-$root/build/app/ferrotune}"
test_source="${FERROTUNE_TEST_SOURCE:-$root/build/testsupport/ferrotune-test-source}"
runs="${1:-5}"
seconds="${PLAYING_BENCH_SECONDS:-20}"
# The title of the song the program selects first in the test source's
# catalogue.
expected_title="民谣 第1期 · s1 · 晚风吹过山岗，把远方的歌轻轻唱给你听"
mpris_name=org.mpris.MediaPlayer2.ferrotune
secret_attributes=(xdg:schema app.ferrotune.player.Credential service app.ferrotune.player.user-imported-source-service)

complain() { echo "playing-bench: $*" >&2; }
# The program stores its tokens in the desktop's keyring: only the private
# test desktop's may get this one.
[ -n "${FERROTUNE_DESKTOP_SESSION:-}" ] || { complain "run inside scripts/desktop-session.sh"; exit 1; }
[ -x "$program" ] || { complain "build the program first ($program)"; exit 1; }
[ -x "$test_source" ] || { complain "build the test source first ($test_source)"; exit 1; }
command -v secret-tool >/dev/null || { complain "secret-tool is missing (scripts/install-deps.sh)"; exit 1; }
# The program trusts the authorities of the system's certificate folder: it
# runs in a mount namespace of its own where that folder holds the test
# source's authority instead, which takes root.
unshare --mount --propagation private true 2>/dev/null || { complain "run as root (the program gets a mount namespace)"; exit 1; }
[[ "$runs" =~ ^[1-9][0-9]*$ && "$seconds" =~ ^[1-9][0-9]*$ ]] || { complain "RUNS and seconds must be whole numbers"; exit 1; }

work="$(mktemp -d --tmpdir ferrotune-playing-bench.XXXXXX)"
source_pid=""
pid=""
account=""
failures=0
cleanup() {
  stop_started "$pid"
  stop_started "$source_pid"
  [ -z "$account" ] || secret-tool clear "${secret_attributes[@]}" account "$account" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Songs long enough to play through both readings and the starts between.
"$test_source" --connection-file "$work/connection.json" --tone-seconds $((2 * seconds + 30)) \
  2>"$work/source.log" &
source_pid=$!
if ! wait_for_file -s "$work/connection.json" "$source_pid" 30; then
  complain "the test source did not start:"; tail -n 5 "$work/source.log" >&2; exit 1
fi
read_test_source "$work/connection.json" "$work/authority"
account="${endpoint%/}"
printf %s "$token" | secret-tool store --label="ferrotune playing benchmark" "${secret_attributes[@]}" \
  account "$account"

# The preferences of a user who imported the source: its entry in the
# connection list, active.
preferences() {
  python3 - "$account" <<'PY'
import base64, json, sys
connections = {"entries": [{"id": "5E1B7C0A-0000-4000-8000-00000000BE7C", "endpoint": sys.argv[1]}],
               "activeID": "5E1B7C0A-0000-4000-8000-00000000BE7C"}
data = base64.b64encode(json.dumps(connections).encode()).decode()
print(json.dumps({"version": 1, "values": {"sourceService.connections.v2": {"data": data}}}, indent="\t"))
PY
}

# Runs the program (in the home $1) seeing the test source's authority as the
# system's only one; like in_home, it takes the place of the shell.
with_test_authority() {
  local home="$1"; shift
  in_home "$home" unshare --mount --propagation private \
    sh -c 'mount --bind "$0" /etc/ssl/certs && exec "$@"' "$work/authority" "$@"
}

mpris() {
  dbus-send --session --print-reply=literal --reply-timeout=2000 --dest="$mpris_name" /org/mpris/MediaPlayer2 "$@"
}
player_property() { mpris org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player "string:$1"; }
is_playing() { player_property PlaybackStatus 2>/dev/null | grep -q Playing; }
# Plays the selection once the catalogue is there (a play before it is
# refused); true when it plays within 60 s.
start_playing() {
  local deadline=$(( $(now_ms) + 60000 ))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    kill -0 "$pid" 2>/dev/null || return 1
    is_playing && return 0
    mpris org.mpris.MediaPlayer2.Player.Play >/dev/null 2>&1 || true
    sleep 0.5
  done
  return 1
}
plays_expected_song() { is_playing && player_property Metadata 2>/dev/null | grep -qF "$expected_title"; }
# The program's windows that are viewable: its tray icon, and the panel when
# it shows.
viewable_windows() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l; }
fail_run() {
  complain "run $1: $2"
  tail -n 5 "$work/err$1" >&2
  failures=$((failures + 1))
  stop_started "$pid"
  pid=""
}

printf "%-4s %11s %10s %8s %6s %8s\n" run "CPU% shown" "CPU% hidden" "PSS MiB" anon threads
for run in $(seq "$runs"); do
  home="$work/home$run"
  mkdir -p "$home/.config/ferrotune"
  preferences >"$home/.config/ferrotune/app.ferrotune.player.json"
  with_test_authority "$home" "$program" >/dev/null 2>"$work/err$run" &
  pid=$!
  if ! start_playing; then fail_run "$run" "the program did not play"; continue; fi
  if ! plays_expected_song; then fail_run "$run" "the program plays another song than \"$expected_title\""; continue; fi
  sleep 2
  hidden=$(cpu_percent_over "$pid" "$seconds")

  # A second start shows the running program's panel and ends.
  (with_test_authority "$home" "$program") >/dev/null 2>>"$work/err$run" || true
  for _ in $(seq 50); do [ "$(viewable_windows)" -ge 2 ] && break; sleep 0.1; done
  if [ "$(viewable_windows)" -lt 2 ]; then fail_run "$run" "the panel did not show"; continue; fi
  sleep 2
  shown=$(cpu_percent_over "$pid" "$seconds")
  if ! plays_expected_song; then fail_run "$run" "the song stopped while measured"; continue; fi
  read -r pss_kib anon_kib < <(pss_and_anon_kib "$pid")
  threads=$(thread_count "$pid")

  kill -TERM "$pid"
  status=0; wait "$pid" || status=$?
  pid=""
  printf "%-4s %11s %10s %8s %6s %8s\n" "$run" "$shown" "$hidden" "$(mib "$pss_kib")" "$(mib "$anon_kib")" "$threads"
  if [ "$status" -ne 0 ]; then
    complain "run $run: SIGTERM ended the program with status $status"
    tail -n 5 "$work/err$run" >&2
    failures=$((failures + 1))
  fi
done
echo "(CPU in % of one processor over ${seconds} s each, panel shown with the title scrolling and panel hidden;"
echo " memory and threads while playing with the panel shown; load: $(cut -d' ' -f1-3 /proc/loadavg))"
[ "$failures" -eq 0 ] || { complain "$failures of $runs runs failed"; exit 1; }
