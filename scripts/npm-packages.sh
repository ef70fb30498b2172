#!/usr/bin/env bash
# Installs the page's npm packages (its libraries, the build, the test runners and the browser
# driver) exactly as apps/desktop/ui/package-lock.json records them. Safe to run again: when
# the installed set is newer than the lockfile it changes nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ui="$root/apps/desktop/ui"

if ! command -v npm >/dev/null 2>&1; then
  echo "[setup] npm is missing: install Node.js with npm to build and check the page" >&2
  exit 1
fi

installed="$ui/node_modules/.package-lock.json"
if [ -f "$installed" ] && [ "$installed" -nt "$ui/package-lock.json" ] &&
   [ "$installed" -nt "$ui/package.json" ]; then
  exit 0
fi

echo "[setup] installing the page's npm packages"
(cd "$ui" && npm ci --no-audit --no-fund)
