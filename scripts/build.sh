#!/usr/bin/env bash
# Configures and builds everything into build/ (or $TALLOWBEE_BUILD_DIR); extra arguments go to cmake.
# TALLOWBEE_JOBS caps the parallel compiles (default: one per processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLOWBEE_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
cmake --build "$build" -j"${TALLOWBEE_JOBS:-$(nproc)}"
