#!/usr/bin/env bash
# The run command. Until the main program exists it builds everything and measures
# one folder with the scan benchmark tool (default: the home folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLOWBEE_BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
tool="$build/bench/scan/tallowbee-scan-bench"
if [ ! -x "$tool" ]; then
  echo "the scan tool is not built yet; the libraries and tests are" >&2
  exit 0
fi
exec "$tool" "${1:-$HOME}"
