#!/usr/bin/env bash
# The one test command: installs what is missing, builds everything, runs every test
# (twice: plain, then under sanitizers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLOWBEE_BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure -j"${TALLOWBEE_JOBS:-$(nproc)}" --timeout 600

# Once more under the address and undefined-behaviour checkers, which catch reads of
# freed memory and similar faults that pass unnoticed in the build above.
TALLOWBEE_BUILD_DIR="$build-sanitize" bash "$root/scripts/build.sh" -DTALLOWBEE_SANITIZE=ON
ctest --test-dir "$build-sanitize" --output-on-failure -j"${TALLOWBEE_JOBS:-$(nproc)}" --timeout 900
