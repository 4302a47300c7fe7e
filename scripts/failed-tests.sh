#!/usr/bin/env bash
# scripts/failed-tests.sh BUILD_DIR — prints what each test that failed in
# BUILD_DIR's last ctest run printed (its failure lines and the lines around
# them), so that the end of a long run's log says why, not only which.
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
failed="$1/Testing/Temporary/LastTestsFailed.log"
[ -s "$failed" ] && [ -f "$log" ] || exit 0
while IFS=: read -r _ name; do
  echo "--- $name"
  # The test's output block, from its first line to its verdict.
  block="$(awk -v name="$name" '
    $0 ~ /^[0-9]+\/[0-9]+ Testing: / { inside = ($3 == name) }
    inside { print }
    inside && /^Test (Passed|Failed)/ { inside = 0 }
  ' "$log")"
  # Its failures with the lines around them, or else (a crash, a time-out)
  # its last lines; at most 80 lines.
  marks=': Failure$|^\[  FAILED  \]|^Expected|Which is:|Value of:|ERROR: |runtime error:|terminate called|-CRITICAL|Timeout'
  if grep -qE "$marks" <<<"$block"; then
    grep -E -B2 -A6 "$marks" <<<"$block" | head -n 80 || true
  else
    tail -n 25 <<<"$block"
  fi
done <"$failed"
