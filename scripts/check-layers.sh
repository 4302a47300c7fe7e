#!/usr/bin/env bash
# Fails when a file of one concern includes a header of a concern it may not
# use. The allowed directions are written here, in one place:
#   - between modules, the table `modules` (a module may use itself and the
#     modules it lists);
#   - inside a module, the order in `concerns` (a concern may use itself and
#     the concerns listed before it). Concerns not listed may use any listed
#     concern of their module, but no listed concern may use them.
# Tests and test support are exempt from the concern order inside a module.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

declare -A modules=(
  [runtime]="runtime"
  [platform]="runtime platform"
  [core]="runtime platform core"
  [io]="runtime platform core io"
  [service-protocol]="runtime core service-protocol"
  [service-client]="runtime platform core io service-protocol service-client"
  [providers]="runtime platform core io providers"
  [app]="runtime platform core io service-protocol service-client providers app"
  [testsupport]="runtime platform core io service-protocol service-client providers testsupport"
  [bench]="runtime platform core io service-protocol service-client providers app testsupport bench"
)
declare -A concerns=(
  [runtime]="texts support async errors json"
  [platform]="texts preferences credentials media systemlog process x11 tray mpris hotkeys"
  [core]="texts urls catalog library policy service playback wheel"
  [io]="http storage artwork streaming"
  [service-protocol]="texts errors messages validation"
  [service-client]="connection transport cache provider remote"
  [providers]="texts site cache client provider"
  [app]="texts views engine browsing keyboard sources listening nowplaying shell selfcheck"
)

rank() { # rank <list> <name>: position of name in list, or empty
  local i=0
  for n in $1; do
    [ "$n" = "$2" ] && { echo "$i"; return; }
    i=$((i + 1))
  done
}

status=0
while IFS= read -r file; do
  module="${file%%/*}"
  [ -n "${modules[$module]+x}" ] || continue
  rest="${file#*/}"
  concern="${rest%%/*}"
  [ "$concern" = "$rest" ] && concern=""
  exempt=0
  case "$file" in */tests/*|testsupport/*|bench/*) exempt=1 ;; esac
  while IFS= read -r include; do
    target_module="${include%%/*}"
    [ -n "${modules[$target_module]+x}" ] || continue
    target_rest="${include#*/}"
    target_concern="${target_rest%%/*}"
    # Tests of any module use the shared test support.
    [ "$exempt" = 1 ] && [ "$target_module" = testsupport ] && continue
    if ! [[ " ${modules[$module]} " == *" $target_module "* ]]; then
      echo "$file: module $module may not include $include"
      status=1
      continue
    fi
    if [ "$exempt" = 1 ] || [ "$target_module" != "$module" ] || [ "$concern" = "$target_concern" ]; then
      continue
    fi
    order="${concerns[$module]:-}"
    from=$(rank "$order" "$concern")
    to=$(rank "$order" "$target_concern")
    if [ -z "$to" ] && [ -n "$from" ]; then
      echo "$file: concern $module/$concern may not include $include (an unordered concern above it)"
      status=1
    elif [ -n "$from" ] && [ -n "$to" ] && [ "$to" -gt "$from" ]; then
      echo "$file: concern $module/$concern may not include $include (a concern above it)"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([a-z-]*\/[^>]*\)>.*/\1/p' "$file")
done < <(git ls-files '*.h' '*.cpp' '*.hpp')

[ "$status" = 0 ] && echo "check-layers: every include points down"
exit "$status"
