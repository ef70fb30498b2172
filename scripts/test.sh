#!/usr/bin/env bash
# The one test command: installs what is missing, builds everything, runs every test twice
# (plain, then under the address and undefined-behaviour checkers), runs the programs that
# start threads under the thread checker, then fuzzes the readers of outside input. At the
# end it prints each phase's wall time.
# The plain tests mostly wait on browsers and the checked tests on time limits, so the next
# build runs beside each, at the lowest priority: it takes only the processors the tests leave.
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
# beside NAME COMMAND...: starts the command in the background at the lowest priority, its
# output kept in a log; joined (and its time kept) by `joined NAME`.
declare -A beside_pid beside_start beside_log
beside() {
  local name=$1
  shift
  echo "[test] $name (beside what follows)"
  beside_log[$name]=$(mktemp)
  beside_start[$name]=$SECONDS
  # A session of its own, so that a failure elsewhere can end all it started.
  setsid nice -n 19 "$@" >"${beside_log[$name]}" 2>&1 &
  beside_pid[$name]=$!
}
joined() {
  local name=$1 status=0
  wait "${beside_pid[$name]}" || status=$?
  unset "beside_pid[$name]"
  echo "[test] $name: joined"
  if ((status != 0)); then
    cat "${beside_log[$name]}"
    rm -f "${beside_log[$name]}"
    return $status
  fi
  tail -n 3 "${beside_log[$name]}"
  rm -f "${beside_log[$name]}"
  phases+=("$(printf '%-34s %5d s' "$name" $((SECONDS - beside_start[$name])))")
}
print_phases() {
  local status=$? name
  # A failure ends what still runs beside it.
  for name in "${!beside_pid[@]}"; do
    kill -- "-${beside_pid[$name]}" 2>/dev/null || true
    wait "${beside_pid[$name]}" 2>/dev/null || true
    rm -f "${beside_log[$name]}"
  done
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

# Once more under the address and undefined-behaviour checkers, which catch reads of freed
# memory and similar faults that pass unnoticed in the build above. Its objects, built with
# clang, also serve the fuzz targets. It is built beside the plain tests.
checked="$build-sanitize"
beside "checked build (clang)" env TALLOWBEE_BUILD_DIR="$checked" \
  bash "$root/scripts/build.sh" -DTALLOWBEE_SANITIZE=ON "${clang[@]}"
phase "plain tests" ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600
joined "checked build (clang)"

# Every program that starts threads, under the thread checker. GLib, GIO and WebKit are not
# instrumented, so it cannot see the locks inside them; the suppressions name only those.
# Address-space randomization is off for the run: the checker can fail to place its shadow
# memory when the kernel randomizes addresses more widely than it expects. It is built beside
# the checked tests.
tsan="$build-tsan"
beside "thread-checked build (clang)" env TALLOWBEE_BUILD_DIR="$tsan" \
  TALLOWBEE_TARGETS=thread_checked_tests \
  bash "$root/scripts/build.sh" -DTALLOWBEE_SANITIZE_THREAD=ON "${clang[@]}"
phase "checked tests" ctest --test-dir "$checked" --output-on-failure -j"$jobs" --timeout 900 \
  -LE fuzz
joined "thread-checked build (clang)"
phase "thread-checked tests" env \
  TSAN_OPTIONS="halt_on_error=1 external_symbolizer_path=$ASAN_SYMBOLIZER_PATH suppressions=$root/scripts/tsan-suppressions.txt" \
  setarch "$(uname -m)" -R \
  ctest --test-dir "$tsan" --output-on-failure -j"$jobs" --timeout 600 -L threads

# Last, with libFuzzer, the readers of outside input (the JSON reader, the state files, the
# command arguments, the elevation pipe, the inspection worker's request and answer, the update
# catalogue and signatures): each target runs a bounded time from the seeds in fuzz/corpus/. A
# crash fails the run and leaves its input in the target's seed folder as a regression case.
phase "fuzzing" ctest --test-dir "$checked" --output-on-failure -j"$jobs" --timeout 300 -L fuzz
