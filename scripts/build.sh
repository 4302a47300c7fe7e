#!/usr/bin/env bash
# scripts/build.sh [normal|asan] — configures and builds into build/ or build-asan/.
#
# Compiles go through ccache when it is installed, with its cache kept outside
# the checkout (FERROTUNE_CCACHE_DIR, by default /var/cache/ferrotune/ccache,
# or ~/.cache/ferrotune/ccache when that is not writable) and paths taken
# relative to the checkout, so a fresh clone reuses what an earlier one
# compiled. The test builds carry no full debug information: it doubles the
# compile time and only a debugger needs it (the sanitizer build keeps line
# tables for its reports), and the sanitizer build optimizes with -Og: its
# instrumented code costs about a third less to compile than at -O1 and
# still runs the tests briskly. Each target's sources compile in batches of eight
# (a unity build, see cmake/FerrotuneHelpers.cmake): without a compiler cache
# that is well under half the compile time of one compile per source, which
# FERROTUNE_UNITY_BUILD=OFF gives (it finds a file-scope name that two
# sources of a target share sooner).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-normal}"
case "$kind" in
  normal) dir="$root/build"; flags=(-DFERROTUNE_SANITIZE=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG") ;;
  asan)   dir="$root/build-asan"; flags=(-DFERROTUNE_SANITIZE=ON -DFERROTUNE_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG") ;;
  *) echo "usage: $0 [normal|asan]" >&2; exit 2 ;;
esac

"$root/scripts/check-layers.sh" >/dev/null || { "$root/scripts/check-layers.sh"; exit 1; }

flags+=(-DFERROTUNE_UNITY_BUILD="${FERROTUNE_UNITY_BUILD:-ON}")

if command -v ccache >/dev/null 2>&1; then
  cache="${FERROTUNE_CCACHE_DIR:-/var/cache/ferrotune/ccache}"
  if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
    cache="$HOME/.cache/ferrotune/ccache"
    mkdir -p "$cache"
  fi
  export CCACHE_DIR="$cache"
  export CCACHE_BASEDIR="$root"
  export CCACHE_NOHASHDIR=true
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
  # Depend mode: a miss costs the compile alone, not a run of the
  # preprocessor before it (about a twentieth of a cold build); the
  # dependency file Ninja asks the compiler for names the headers.
  export CCACHE_DEPEND=true
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
