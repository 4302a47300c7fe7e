#!/usr/bin/env bash
# scripts/bench-check.sh [BUILD_DIR] — runs every benchmark of
# BUILD_DIR/bench/ferrotune_bench once, each as briefly as it allows (a
# minimal time per benchmark; those with a fixed count of iterations run
# them), so a benchmark that breaks is found without measuring anything. It
# fails when the program does not end with status 0 (an abort stops every
# benchmark after it), when a benchmark reports an error or skips, or when a
# listed benchmark left no result. The figures are not judged. Unless already
# inside one, it runs in the private test desktop (scripts/desktop-session.sh),
# which has a home of its own. BM_MainThreadHoldsInUse (bench/
# MainThreadHoldBench.cpp, both disks) runs its session of the whole program
# shortly (FERROTUNE_HOLD_BENCH_BRIEF=1): short pauses, fewer wheel scrolls.
# Then bench/playing-bench.sh makes one short
# run (2 s readings), which fails when the program does not play the test
# source's song. The output stays in BUILD_DIR/bench-check/ (playing.txt for
# the playing benchmark).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bench="$build/bench/ferrotune_bench"
[ -x "$bench" ] || { echo "bench-check: $bench is not built" >&2; exit 1; }

if [ -z "${FERROTUNE_DESKTOP_SESSION:-}" ]; then
  exec "$root/scripts/desktop-session.sh" "$0" "$build"
fi

results="$build/bench-check"
rm -rf "$results"
mkdir -p "$results"

"$bench" --benchmark_list_tests=true >"$results/listed.txt"
status=0
# Google Benchmark 1.7 takes the minimal time in seconds, without a unit.
FERROTUNE_HOLD_BENCH_BRIEF=1 "$bench" --benchmark_min_time=0.01 --benchmark_out="$results/results.json" --benchmark_out_format=json \
  >"$results/output.txt" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "bench-check: ferrotune_bench ended with status $status; its last lines:" >&2
  tail -n 20 "$results/output.txt" >&2
  exit 1
fi

checked=0
python3 - "$results/listed.txt" "$results/results.json" <<'EOF' || checked=1
import json
import sys

listed = [line.strip() for line in open(sys.argv[1]) if line.strip()]
try:
    with open(sys.argv[2]) as file:
        runs = json.load(file)["benchmarks"]
except (OSError, ValueError, KeyError) as error:
    print(f"bench-check: no readable results: {error}", file=sys.stderr)
    sys.exit(1)
failed = False
for run in runs:
    if run.get("error_occurred") or run.get("skipped"):
        print(f"bench-check: {run.get('name')}: {run.get('error_message', 'skipped')}", file=sys.stderr)
        failed = True
ran = {run.get("run_name", run.get("name")) for run in runs}
for name in listed:
    if name not in ran:
        print(f"bench-check: {name} left no result", file=sys.stderr)
        failed = True
print(f"bench-check: {len(ran)} of {len(listed)} benchmarks ran" + (", with failures" if failed else ", all to their end"))
sys.exit(1 if failed else 0)
EOF

if ! FERROTUNE="$build/app/ferrotune" FERROTUNE_TEST_SOURCE="$build/testsupport/ferrotune-test-source" \
  PLAYING_BENCH_SECONDS=2 "$root/bench/playing-bench.sh" 1 >"$results/playing.txt" 2>&1; then
  echo "bench-check: bench/playing-bench.sh failed:" >&2
  tail -n 20 "$results/playing.txt" >&2
  exit 1
fi
echo "bench-check: the playing benchmark ran to its end"
exit "$checked"
