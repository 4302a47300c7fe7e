#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over our sources and fails on
# any finding; files found clean are remembered in a result cache outside the
# clone. See scripts/tidy.py for the details.
#
#   scripts/tidy.sh [build-dir] [file ...]
#
# The build directory (default build/) must be configured and built. Without
# files, every source of the modules is checked (or found clean before);
# with files, only those.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
[ $# -gt 0 ] && shift
exec python3 "$root/scripts/tidy.py" --build "$build" "$@"
