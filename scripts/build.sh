#!/usr/bin/env bash
# scripts/build.sh [normal|asan] — configures and builds into build/ or build-asan/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-normal}"
case "$kind" in
  normal) dir="$root/build"; flags=(-DFERROTUNE_SANITIZE=OFF) ;;
  asan)   dir="$root/build-asan"; flags=(-DFERROTUNE_SANITIZE=ON -DFERROTUNE_BUILD_BENCH=OFF) ;;
  *) echo "usage: $0 [normal|asan]" >&2; exit 2 ;;
esac
"$root/scripts/check-layers.sh" >/dev/null || { "$root/scripts/check-layers.sh"; exit 1; }
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
