#!/usr/bin/env bash
# The static check CI runs after the normal build: clang-tidy over every
# source of the modules, through the result cache (scripts/tidy.py), so only
# what a change touched (a source, or any header it includes) is checked
# again. Fails on any finding.
#
#   scripts/tidy-ci.sh [build-dir]     (default: build/ of this clone)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec python3 "$root/scripts/tidy.py" --build "${1:-$root/build}"
