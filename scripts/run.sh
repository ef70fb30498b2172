#!/usr/bin/env bash
# The run command: builds everything and starts the program. With a display it opens the
# window; without one it says so and prints the scan summary of FOLDER (default: the home
# folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLOWBEE_BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
exec "$build/apps/desktop/tallowbee" "${1:-$HOME}"
