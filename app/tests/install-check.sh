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
echo "PASS"
