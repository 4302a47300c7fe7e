#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" normal
if [ -x "$root/build/app/ferrotune" ]; then
  exec "$root/build/app/ferrotune" "$@"
fi
echo "run: the libraries and tests are built; the desktop application itself is not part of this build yet, so there is nothing to start."
exit 0
