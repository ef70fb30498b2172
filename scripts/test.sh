#!/usr/bin/env bash
# The one test command: installs what is missing, builds everything, runs every test
# (twice: plain, then under sanitizers), runs the scanner's tests under the thread checker,
# then fuzzes the readers of outside input.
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

# The scanner's, watcher's and repository's threads once more under the thread checker,
# in a build of only the three test programs that start them. Address-space randomization
# is off for the run: g++ 12's checker can fail to place its shadow memory when the kernel
# randomizes addresses more widely than it expects.
tsan="$build-tsan"
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOWBEE_SANITIZE_THREAD=ON >/dev/null
cmake --build "$tsan" -j"${TALLOWBEE_JOBS:-$(nproc)}" \
  --target scanner_tests scanner_watcher_tests scanner_repository_tests
TSAN_OPTIONS="halt_on_error=1" setarch "$(uname -m)" -R \
  ctest --test-dir "$tsan/tallowbee-scanner" --output-on-failure -j"${TALLOWBEE_JOBS:-$(nproc)}" \
  --timeout 300

# Last, with clang's libFuzzer, the readers of outside input (the JSON reader, the state files,
# the command arguments, the elevation pipe, the inspection worker's request and answer, the
# update catalogue and signatures): each target runs a bounded time from the seeds in fuzz/corpus/. A
# crash fails the run and leaves its input in the target's seed folder as a regression case.
TALLOWBEE_BUILD_DIR="$build-fuzz" bash "$root/scripts/build.sh" -DTALLOWBEE_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
ctest --test-dir "$build-fuzz" --output-on-failure -j"${TALLOWBEE_JOBS:-$(nproc)}" --timeout 300
