#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a normal
# build and an AddressSanitizer + UndefinedBehaviorSanitizer build. After the
# normal build's tests the whole program runs its smoke self-check against
# the test source (scripts/smoke.sh) and its shortcut self-check
# (scripts/shortcut-smoke.sh), every benchmark runs once, briefly, to its end
# (scripts/bench-check.sh), then clang-tidy checks our sources through its
# result cache (scripts/tidy-ci.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install-deps.sh"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
jobs="$(nproc)"

status=0
for kind in normal asan; do
  echo "=== $kind build ($(date -u +%T))"
  "$root/scripts/build.sh" "$kind"
  dir="$root/build"
  [ "$kind" = asan ] && dir="$root/build-asan"
  echo "=== $kind tests ($(date -u +%T))"
  if ! "$root/scripts/desktop-session.sh" ctest --test-dir "$dir" --output-on-failure -j "$jobs"; then
    status=1
  fi
  if [ "$kind" = normal ]; then
    echo "=== smoke run ($(date -u +%T))"
    if ! "$root/scripts/smoke.sh" "$dir"; then
      status=1
    fi
    echo "=== shortcut self-check ($(date -u +%T))"
    if ! "$root/scripts/shortcut-smoke.sh" "$dir"; then
      status=1
    fi
    # --- every benchmark runs to its end (each as briefly as it allows) ---
    echo "=== benchmark check ($(date -u +%T))"
    if ! "$root/scripts/bench-check.sh" "$dir"; then
      status=1
    fi
    # --- end of the benchmark check ---
    echo "=== static check ($(date -u +%T))"
    if ! "$root/scripts/tidy-ci.sh" "$dir"; then
      status=1
    fi
  fi
done
echo "=== done ($(date -u +%T)): status $status"
exit $status
