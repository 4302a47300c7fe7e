# bench/bench-lib.sh — shell helpers of the benchmarks that run the whole
# program (bench/startup-bench.sh, bench/playing-bench.sh, bench/hold-session.sh).
# Sourced, not run.

now_ms() { date +%s%3N; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
clk_tck=$(getconf CLK_TCK)
# User and system CPU time of a process so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The CPU of a process over the next SECONDS seconds, in % of one processor.
cpu_percent_over() {
  local before after
  before=$(cpu_ticks "$1"); sleep "$2"; after=$(cpu_ticks "$1")
  awk -v t=$((after - before)) -v hz="$clk_tck" -v s="$2" 'BEGIN {printf "%.2f", 100 * t / hz / s}'
}
# "PSS ANON" of a process in KiB: its proportional set size and the part of
# it that is the program's own memory (anonymous: heap, stacks, written
# library data); the rest is mapped files, which count less the more other
# processes map them.
pss_and_anon_kib() {
  awk '/^Pss:/ {pss = $2} /^Pss_Anon:/ {anon = $2} END {print pss, anon}' "/proc/$1/smaps_rollup"
}
thread_count() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }
# "tid<TAB>switches<TAB>name" for every thread of the process.
thread_switches() {
  local task
  for task in /proc/"$1"/task/*; do
    awk -v tid="${task##*/}" -F '\t' '/^Name:/ {name = $2} /ctxt_switches:/ {n += $2} END {print tid "\t" n "\t" name}' \
      "$task/status" 2>/dev/null || true
  done
}
# Runs a command with HOME and the XDG folders in the home $1, so that each
# start of the program has preferences and caches of its own. The command
# takes the place of the shell that runs this: start it with & (then $! is
# the command's own process) or inside ( ).
in_home() {
  local home="$1"; shift
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
    QT_QPA_PLATFORM=xcb exec "$@"
}
# Waits up to SECONDS for FILE to exist (TEST -e) or to have content (-s)
# while the process MAKER that makes it runs: wait_for_file TEST FILE MAKER
# SECONDS. True when the file is there.
wait_for_file() {
  for _ in $(seq $(( $4 * 20 ))); do
    test "$1" "$2" && return 0
    kill -0 "$3" 2>/dev/null || break
    sleep 0.05
  done
  test "$1" "$2"
}
# Ends a process this script started (SIGTERM, then waits for it); quiet when
# it has already ended.
stop_started() {
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
# Reads the test source's connection file $1 into the variables endpoint,
# token and certificate (the path of its authority's certificate), with the
# folder $2 made a certificate folder that holds only that authority (and
# the hash link by which TLS finds it), for the program to see as the
# system's one.
read_test_source() {
  local lines
  lines="$(python3 - "$1" <<'PY'
import json, sys
connection = json.load(open(sys.argv[1]))
print(connection["endpoint"])
print(connection["token"])
print(connection["trustedCertificate"])
PY
)"
  # shellcheck disable=SC2034 # endpoint and token are for the caller
  { read -r endpoint; read -r token; read -r certificate; } <<<"$lines"
  mkdir "$2"
  cp "$certificate" "$2/test-source.pem"
  ln -s test-source.pem "$2/$(openssl x509 -hash -noout -in "$certificate").0"
}
