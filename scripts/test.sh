#!/usr/bin/env bash
# The one test command: installs what is missing, builds everything, runs every test twice
# (plain, then under the address and undefined-behaviour checkers), runs the programs that
# start threads under the thread checker, then fuzzes the readers of outside input. At the
# end it prints each phase's wall time.
# TALLOWBEE_JOBS caps the parallel compiles and tests (default: one per processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLOWBEE_BUILD_DIR:-$root/build}
jobs=${TALLOWBEE_JOBS:-$(nproc)}
export TALLOWBEE_JOBS=$jobs

phases=()
run_start=$SECONDS
# phase NAME COMMAND...: runs the command and keeps its wall time for the closing table.
phase() {
  local name=$1 start=$SECONDS
  shift
  echo "[test] $name"
  "$@"
  phases+=("$(printf '%-34s %5d s' "$name" $((SECONDS - start)))")
}
print_phases() {
  local status=$?
  echo
  echo "[test] wall time by phase"
  local line
  for line in "${phases[@]}"; do echo "  $line"; done
  printf '  %-34s %5d s\n' "all" $((SECONDS - run_start))
  return $status
}
trap print_phases EXIT

clang=(-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16)
# The checkers name a report's frames with clang's own symbolizer.
export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-16

phase "install" bash "$root/scripts/install-deps.sh"

phase "plain build" bash "$root/scripts/build.sh"
phase "plain tests" ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600

# Once more under the address and undefined-behaviour checkers, which catch reads of freed
# memory and similar faults that pass unnoticed in the build above. Its objects, built with
# clang, also serve the fuzz targets.
checked="$build-sanitize"
phase "checked build (clang)" env TALLOWBEE_BUILD_DIR="$checked" \
  bash "$root/scripts/build.sh" -DTALLOWBEE_SANITIZE=ON "${clang[@]}"
phase "checked tests" ctest --test-dir "$checked" --output-on-failure -j"$jobs" --timeout 900 \
  -LE fuzz

# Every program that starts threads, under the thread checker. GLib, GIO and WebKit are not
# instrumented, so it cannot see the locks inside them; the suppressions name only those.
# Address-space randomization is off for the run: the checker can fail to place its shadow
# memory when the kernel randomizes addresses more widely than it expects.
tsan="$build-tsan"
phase "thread-checked build (clang)" env TALLOWBEE_BUILD_DIR="$tsan" \
  TALLOWBEE_TARGETS=thread_checked_tests \
  bash "$root/scripts/build.sh" -DTALLOWBEE_SANITIZE_THREAD=ON "${clang[@]}"
phase "thread-checked tests" env \
  TSAN_OPTIONS="halt_on_error=1 external_symbolizer_path=$ASAN_SYMBOLIZER_PATH suppressions=$root/scripts/tsan-suppressions.txt" \
  setarch "$(uname -m)" -R \
  ctest --test-dir "$tsan" --output-on-failure -j"$jobs" --timeout 600 -L threads

# Last, with libFuzzer, the readers of outside input (the JSON reader, the state files, the
# command arguments, the elevation pipe, the inspection worker's request and answer, the update
# catalogue and signatures): each target runs a bounded time from the seeds in fuzz/corpus/. A
# crash fails the run and leaves its input in the target's seed folder as a regression case.
phase "fuzzing" ctest --test-dir "$checked" --output-on-failure -j"$jobs" --timeout 300 -L fuzz
