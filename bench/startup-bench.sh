#!/usr/bin/env bash
# bench/startup-bench.sh [RUNS] — start-up and idle figures of the program.
# Run it inside the test desktop:
#   scripts/desktop-session.sh bench/startup-bench.sh 10
# Each run starts build/app/ferrotune with a fresh home and reports:
#   - process start -> tray icon docked: the "statusItemConfigured" stage of
#     the start-up log (counted from the start of main), the moment the
#     icon's window is mapped in the tray and the moment the icon is first
#     drawn there (both counted from the launch, as seen by
#     bench/tray-dock-watch.py);
#   - process start -> the "runtimeReady" stage;
#   - idle PSS 5 s after the start, and the part of it that is the program's
#     own memory (anonymous: heap, stacks, written library data); the rest
#     is mapped files, which count less the more other processes map them,
#     so the whole varies with what else runs on the machine;
#   - idle CPU over the following 10 s, with the panel hidden and nothing
#     playing, and the wake-ups in that time: the context switches of all the
#     program's threads, which unlike the CPU time do not depend on how busy
#     the machine is (an idle program has none; the threads that woke are
#     listed under the run).
# Goals: tray icon <= 220 ms, idle PSS <= 51 MiB, idle CPU <= 0.1 %.
# With SMAPS_DIR set, each run's /proc/PID/smaps is kept there as smaps-RUN,
# to see which mappings the memory is in.
# The start-up log goes to the system log. Where no system log runs (a bare
# container), this script listens on /dev/log itself while it runs (as root).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/bench-lib.sh
source "$root/bench/bench-lib.sh"
program="${FERROTUNE:-$root/build/app/ferrotune}"
runs="${1:-5}"
[ -n "${DISPLAY:-}" ] || { echo "startup-bench: run inside scripts/desktop-session.sh" >&2; exit 1; }
[ -x "$program" ] || { echo "startup-bench: build the program first ($program)" >&2; exit 1; }

work="$(mktemp -d --tmpdir ferrotune-bench.XXXXXX)"
listener=""
own_log_socket=""
pid=""
watcher=""
failures=0
cleanup() {
  stop_started "$watcher"
  stop_started "$pid"
  stop_started "$listener"
  # Only the socket this script bound, never a system logger's.
  if [ -n "$own_log_socket" ]; then rm -f /dev/log; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

log="$work/syslog"
if [ ! -e /dev/log ]; then
  python3 - "$log" <<'PY' &
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/dev/log")
os.chmod("/dev/log", 0o666)
with open(sys.argv[1], "ab", buffering=0) as out:
    while True:
        out.write(s.recv(65536) + b"\n")
PY
  listener=$!
  for _ in $(seq 50); do [ -S /dev/log ] && break; kill -0 "$listener" 2>/dev/null || break; sleep 0.05; done
  if ! kill -0 "$listener" 2>/dev/null || [ ! -S /dev/log ]; then
    echo "startup-bench: no system log and /dev/log could not be bound (run as root or start a logger)" >&2
    exit 1
  fi
  own_log_socket=1
  stage_ms() { grep -a "ferrotune\[$1\]: startup phase=$2 " "$log" | sed 's/.*elapsed_ms=//' | head -1; }
else
  stage_ms() { journalctl -q -o cat -t ferrotune _PID="$1" 2>/dev/null | grep "phase=$2 " | sed 's/.*elapsed_ms=//' | head -1; }
fi

printf "%-4s %12s %7s %6s %12s %8s %6s %6s %6s\n" run "stage:tray" "docked" "drawn" "stage:ready" "PSS MiB" "anon" \
  "CPU %" "wakes"
for run in $(seq "$runs"); do
  home="$work/home$run"; mkdir -p "$home"
  # The watcher is up before the program starts and is told its pid after.
  mkfifo "$work/pid$run"
  python3 "$root/bench/tray-dock-watch.py" "$work/pid$run" "$work/ready$run" >"$work/dock$run" &
  watcher=$!
  wait_for_file -e "$work/ready$run" "$watcher" 10 || { echo "startup-bench: the tray watcher did not start" >&2; exit 1; }
  exec {to_watcher}>"$work/pid$run"
  start=$(now_ms)
  in_home "$home" "$program" >/dev/null 2>"$work/err$run" &
  pid=$!
  echo "$pid $start" >&"$to_watcher"
  exec {to_watcher}>&-
  wait "$watcher" || true
  watcher=""
  read -r docked drawn <"$work/dock$run" || true
  wait_s=$(( 5 - ( $(now_ms) - start ) / 1000 ))
  [ "$wait_s" -gt 0 ] && sleep "$wait_s"
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0; wait "$pid" || status=$?
    echo "run $run: the program ended during start-up (status $status):" >&2
    tail -n 5 "$work/err$run" >&2
    failures=$((failures + 1)); pid=""
    continue
  fi
  read -r pss_kib anon_kib < <(pss_and_anon_kib "$pid")
  [ -z "${SMAPS_DIR:-}" ] || cp "/proc/$pid/smaps" "$SMAPS_DIR/smaps-$run"
  thread_switches "$pid" >"$work/switches-before$run"
  cpu=$(cpu_percent_over "$pid" 10)
  thread_switches "$pid" >"$work/switches-after$run"
  # Per thread: the second reading less the first (a thread started in
  # between counts from zero).
  awk -F '\t' 'FNR == NR { first[$1] = $2; next }
       { d = $2 - first[$1]; if (d > 0) { woke[$3] += d; total += d } }
       END { print total + 0; for (n in woke) printf "  %s: %d", n, woke[n]; print "" }' \
    "$work/switches-before$run" "$work/switches-after$run" >"$work/woke$run"
  kill -TERM "$pid"
  status=0; wait "$pid" || status=$?
  printf "%-4s %12s %7s %6s %12s %8s %6s %6s %6s\n" "$run" "$(stage_ms "$pid" statusItemConfigured || true)" \
    "${docked:-none}" "${drawn:-none}" "$(stage_ms "$pid" runtimeReady || true)" "$(mib "$pss_kib")" "$(mib "$anon_kib")" \
    "$cpu" "$(head -1 "$work/woke$run")"
  woke_threads="$(sed -n 2p "$work/woke$run")"
  [ -z "${woke_threads// /}" ] || echo "     woke:$woke_threads"
  if [ "$status" -ne 0 ]; then
    echo "run $run: SIGTERM ended the program with status $status" >&2
    tail -n 5 "$work/err$run" >&2
    failures=$((failures + 1))
  fi
  pid=""
done
echo "(ms; stages as logged from the start of main, docked and drawn from the launch as seen from outside"
echo " within a few ms;"
echo " wakes: context switches of the program's threads over the 10 s; load: $(cut -d' ' -f1-3 /proc/loadavg))"
[ "$failures" -eq 0 ] || { echo "startup-bench: $failures of $runs runs failed" >&2; exit 1; }
