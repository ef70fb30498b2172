#!/usr/bin/env bash
# The run command: builds the three programs and the page (no tests, no benchmarks), and
# starts the main program. With a display it opens the window; without one it says so and
# prints the scan summary of FOLDER (default: the home folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLOWBEE_BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
TALLOWBEE_TARGETS="tallowbee tallowbee-inspection-worker tallowbee-scan-helper" \
  bash "$root/scripts/build.sh"
exec "$build/apps/desktop/tallowbee" "${1:-$HOME}"
