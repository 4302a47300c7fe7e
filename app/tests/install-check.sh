#!/usr/bin/env bash
# tests/install-check.sh BUILD_DIR — installs the build into a temporary prefix
# and checks what lands there: the program, a valid desktop entry, the icon
# and the notice, and nothing that starts the program by itself.
set -euo pipefail
build="$1"
prefix="$(mktemp -d --tmpdir ferrotune-install.XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/ferrotune" ] || fail "no program in bin/"
desktop="$prefix/share/applications/ferrotune.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
grep -qx 'Categories=AudioVideo;Audio;Player;' "$desktop" || fail "wrong categories"
grep -qx 'NoDisplay=false' "$desktop" || fail "the entry is hidden"
[ -f "$prefix/share/icons/hicolor/scalable/apps/ferrotune.svg" ] || fail "no scalable icon"
ls "$prefix"/share/doc/*/NOTICE >/dev/null 2>&1 || fail "no notice"
[ -z "$(find "$prefix" -path '*autostart*')" ] || fail "something starts the program automatically"
"$prefix/bin/ferrotune" --version | grep -q '^ferrotune ' || fail "--version does not answer"
help="$("$prefix/bin/ferrotune" --help)" || fail "--help does not end with status 0"
printf '%s\n' "$help" | head -n 1 | grep -qx '用法: ferrotune \[选项\]' || fail "--help prints no usage line"
printf '%s\n' "$help" | grep -q -- '--source-connection-file' || fail "--help leaves out an option"
status=0
unknown="$("$prefix/bin/ferrotune" --smoke-test --source-connection-file /nonexistent \
  --self-check-suite no-such-suite 2>&1 >/dev/null)" || status=$?
[ "$status" -eq 2 ] || fail "an unknown self-check suite ends with status $status, not 2"
[ "$unknown" = "ferrotune: 没有名为 no-such-suite 的自检" ] || fail "an unknown self-check suite says: $unknown"
echo "PASS"
