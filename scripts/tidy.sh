#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source file of
# ours that the build compiles, several files at once, and fails on any
# finding (in the file or in one of our headers it includes).
#
#   scripts/tidy.sh [build-dir] [file ...]
#
# The build directory (default build/) must be configured; its
# compile_commands.json says how each file is compiled. Without files, every
# source of the modules is checked (tests, test support and benchmarks are
# left out: they would nearly treble the time); with files, only those. TIDY_JOBS sets how many run at once (default: the
# number of processors).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build="${1:-build}"
[ $# -gt 0 ] && shift
tidy="${CLANG_TIDY:-clang-tidy-19}"
if ! command -v "$tidy" >/dev/null; then
  echo "tidy: $tidy not found; scripts/install-deps.sh installs it" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: $build/compile_commands.json missing; configure the build first" >&2
  exit 1
fi

# clang reads the compilation database of the build, less what only g++
# understands: its precompiled headers are not clang's.
db="$(mktemp -d)"
trap 'rm -rf "$db"' EXIT
sed -e 's/ -include [^ "]*cmake_pch\.hxx//g' -e 's/ -Winvalid-pch//g' \
  "$build/compile_commands.json" >"$db/compile_commands.json"

if [ $# -gt 0 ]; then
  files=("$@")
else
  files=()
  while IFS= read -r file; do
    grep -qF "\"file\": \"$root/$file\"" "$db/compile_commands.json" && files+=("$file")
  done < <(git ls-files '*.cpp' | grep -v -e '/tests/' -e '^testsupport/' -e '^bench/')
fi

# Findings in our own headers count too; those of Qt, QCoro and the other
# libraries do not.
modules='runtime|platform|core|io|service-protocol|service-client|providers|app|testsupport|bench'
started=$SECONDS
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -P "${TIDY_JOBS:-$(nproc)}" -n 1 \
    "$tidy" -p "$db" --quiet --header-filter="^$root/($modules)/" \
    --extra-arg=-Wno-unknown-warning-option 2>/dev/null ||
  status=$?
if [ "$status" = 0 ]; then
  echo "tidy: ${#files[@]} files clean in $((SECONDS - started)) s"
else
  echo "tidy: findings above (${#files[@]} files, $((SECONDS - started)) s)" >&2
fi
exit "$status"
