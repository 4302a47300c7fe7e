#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a normal
# build and an AddressSanitizer + UndefinedBehaviorSanitizer build. After the
# normal build's tests the whole program runs its smoke self-check against
# the test source (scripts/smoke.sh) and its shortcut self-check
# (scripts/shortcut-smoke.sh), and every benchmark runs once, briefly, to its
# end (scripts/bench-check.sh). Meanwhile the sanitizer build compiles and
# then clang-tidy checks our sources through its result cache
# (scripts/tidy-ci.sh), both at the lowest priority: much of the time the
# tests wait on real-time audio, timers and loopback services, and the
# processors they leave idle go to those two, while a test that wants a
# processor gets it at once. The sanitizer build's tests run last, as soon as
# that build is done, with the static check still using what they leave idle.
#
# The whole run keeps its temporary files in a folder of its own (TMPDIR), so
# that what its processes leave behind is told apart from what other runs on
# this machine make meanwhile. At the end, after everything it started has
# ended, an entry of ours (scripts/tmp-entries.sh: ferrotune-*) left in that
# folder fails the run. Where nothing else runs (FERROTUNE_TEST_ALONE=1, as in
# CI), so does a new one in the machine's temporary folder; elsewhere that is
# only reported.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

shared_tmp="${TMPDIR:-/tmp}"
shared_before="$("$root/scripts/tmp-entries.sh" "$shared_tmp")"
run_tmp="$(mktemp -d "$shared_tmp/ferrotune-run.XXXXXX")"
export TMPDIR="$run_tmp"
trap 'rm -rf "$run_tmp"' EXIT

"$root/scripts/install-deps.sh"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
jobs="$(nproc)"

stage() { echo "=== $1 ($(date -u +%T))"; }
status=0

stage "normal build"
"$root/scripts/build.sh" normal

# The sanitizer build, then the static check, in a session of their own so
# that an interrupted run stops them by its id. Where the kernel groups
# processes by session for scheduling (autogroup), the new session's group
# is lowered too, or it would get half the processors whatever its niceness.
background="$(mktemp -d --tmpdir ferrotune-ci.XXXXXX)"
setsid bash -c '
  root="$1"; out="$2"
  echo 19 >/proc/self/autogroup 2>/dev/null || true
  low=(nice -n 19)
  if command -v chrt >/dev/null && chrt -i 0 true 2>/dev/null; then
    low=(chrt -i 0 nice -n 19)
  fi
  echo "started $(date -u +%T)" >"$out/times"
  "${low[@]}" "$root/scripts/build.sh" asan >"$out/asan-build.log" 2>&1
  echo $? >"$out/asan-build.status.new"
  mv "$out/asan-build.status.new" "$out/asan-build.status"
  echo "sanitizer build done $(date -u +%T)" >>"$out/times"
  "${low[@]}" "$root/scripts/tidy-ci.sh" "$root/build" >"$out/tidy.log" 2>&1
  echo $? >"$out/tidy.status"
  echo "static check done $(date -u +%T)" >>"$out/times"
' background "$root" "$background" </dev/null &
background_pid=$!
stop_background() {
  kill -- "-$background_pid" 2>/dev/null || true
  wait "$background_pid" 2>/dev/null || true
  rm -rf "$background"
}
trap 'stop_background; rm -rf "$run_tmp"' EXIT

stage "normal tests"
rm -f "$root/build/Testing/Temporary/LastTestsFailed.log"
if ! "$root/scripts/desktop-session.sh" ctest --test-dir "$root/build" --output-on-failure -j "$jobs"; then
  status=1
fi
stage "smoke run"
if ! "$root/scripts/smoke.sh" "$root/build"; then
  status=1
fi
stage "shortcut self-check"
if ! "$root/scripts/shortcut-smoke.sh" "$root/build"; then
  status=1
fi
# --- every benchmark runs to its end (each as briefly as it allows) ---
stage "benchmark check"
if ! "$root/scripts/bench-check.sh" "$root/build"; then
  status=1
fi
# --- end of the benchmark check ---

stage "waiting for the sanitizer build"
while [ ! -e "$background/asan-build.status" ] && kill -0 "$background_pid" 2>/dev/null; do
  sleep 1
done
stage "asan build"
cat "$background/asan-build.log"
if [ "$(cat "$background/asan-build.status" 2>/dev/null)" = 0 ]; then
  stage "asan tests"
  rm -f "$root/build-asan/Testing/Temporary/LastTestsFailed.log"
  if ! "$root/scripts/desktop-session.sh" ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"; then
    status=1
  fi
else
  echo "the sanitizer build failed; its tests did not run"
  status=1
fi
stage "waiting for the static check"
wait "$background_pid" || true
sed 's/^/  /' "$background/times"
stage "static check"
cat "$background/tidy.log"
[ "$(cat "$background/tidy.status" 2>/dev/null)" = 0 ] || status=1
stage "temporary files"
stop_background
left="$("$root/scripts/tmp-entries.sh" "$run_tmp")"
if [ -n "$left" ]; then
  echo "left behind in this run's temporary folder:"
  sed 's/^/  /' <<<"$left"
  status=1
fi
new_shared="$(LC_ALL=C comm -13 <(echo "$shared_before") <("$root/scripts/tmp-entries.sh" "$shared_tmp") |
  grep -vxF "$(basename "$run_tmp")" || true)"
if [ -n "$new_shared" ]; then
  echo "new in $shared_tmp since the run began:"
  sed 's/^/  /' <<<"$new_shared"
  if [ "${FERROTUNE_TEST_ALONE:-0}" = 1 ]; then
    status=1
  else
    echo "(not counted: other runs on this machine may have made them; FERROTUNE_TEST_ALONE=1 counts them)"
  fi
fi
[ -n "$left$new_shared" ] || echo "nothing left behind"
# Why a test failed, where the end of the log shows it.
for tree in build build-asan; do
  if [ -s "$root/$tree/Testing/Temporary/LastTestsFailed.log" ]; then
    stage "what the failed tests of $tree printed"
    "$root/scripts/failed-tests.sh" "$root/$tree" || true
  fi
done
echo "=== done ($(date -u +%T)): status $status"
exit $status
