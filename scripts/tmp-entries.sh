#!/usr/bin/env bash
# scripts/tmp-entries.sh FOLDER — the names of the entries directly in FOLDER
# (a temporary folder) that our programs, tests and scripts make (ferrotune-*,
# and ferrotune_bench-* of the benchmarks), sorted, one a line; nothing when
# there are none. scripts/test.sh compares them before and after a run.
set -euo pipefail
find "$1" -mindepth 1 -maxdepth 1 -name 'ferrotune[-_]*' -printf '%f\n' 2>/dev/null | LC_ALL=C sort
