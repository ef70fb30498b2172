#!/usr/bin/env bash
# Configures and builds into build/ (or $TALLOWBEE_BUILD_DIR); extra arguments go to cmake.
# TALLOWBEE_JOBS caps the parallel compiles (default: one per processor); TALLOWBEE_TARGETS,
# when set, names the targets to build instead of everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLOWBEE_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
read -r -a targets <<<"${TALLOWBEE_TARGETS:-}"
cmake --build "$build" -j"${TALLOWBEE_JOBS:-$(nproc)}" ${targets[@]:+--target "${targets[@]}"}
