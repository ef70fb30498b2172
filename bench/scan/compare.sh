#!/usr/bin/env bash
# Times the scan engine against its own bare walk and, when given one, against a compiled
# bare C walk (a lower bound: getdents64 and one statx per entry, nothing kept), side by
# side on one folder: after a warm-up run of each, the commands run in turn, RUNS rounds
# (default 7), on the same cache state. Prints each one's median wall time, CPU time
# (user + system) and peak memory, the engine's bytes per node, and the medians of the
# per-round ratios of the engine to each other command, for wall and for CPU.
#
# The C walk is named by TALLOWBEE_WALK_LIMIT (or a third argument); it is built with
#   cc -O2 -pthread walk_limit.c -o walk_limit
# and run with as many threads as the script may use processors (TALLOWBEE_WALK_THREADS
# overrides). The processors are those the script may run on: for 2 cores, run it under
# `taskset -c 0,1`. Build first (scripts/build.sh); TALLOWBEE_BUILD_DIR picks the build.
#
#   bash bench/scan/compare.sh DIR [RUNS] [WALK_LIMIT]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TALLOWBEE_BUILD_DIR:-$root/build}
bench="$build/bench/scan/tallowbee-scan-bench"
dir=${1:?usage: compare.sh DIR [RUNS] [WALK_LIMIT]}
# Absolute, so every command resolves the same path components per folder.
dir=$(cd "$dir" && pwd)
runs=${2:-7}
walk_limit=${3:-${TALLOWBEE_WALK_LIMIT:-}}
walk_threads=${TALLOWBEE_WALK_THREADS:-$(nproc)}
[ -x "$bench" ] || { echo "build $bench first (scripts/build.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed" >&2; exit 1; }
[ -z "$walk_limit" ] || [ -x "$walk_limit" ] || { echo "$walk_limit is not an executable" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
names=(engine bare)
# The commands by index, in the order of the names (run reads them by name).
# shellcheck disable=SC2034
{
  command0=("$bench" "$dir")
  command1=("$bench" "$dir" --bare)
  if [ -n "$walk_limit" ]; then
    names+=(walk)
    command2=("$walk_limit" "$dir" "$walk_threads")
  fi
}
count=${#names[@]}

# One run: its wall microseconds, CPU microseconds and peak resident KiB appended to the
# command's files; the engine's own output kept for its node count.
run() {
  local i=$1 start end
  local -n words=command$i
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S %M' -o "$scratch/usage" "${words[@]}" >"$scratch/out.$i" 2>&1 ||
    { echo "${names[$i]} failed:" >&2; cat "$scratch/out.$i" >&2; exit 1; }
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))" >>"$scratch/wall.$i"
  tail -n 1 "$scratch/usage" | awk '{ printf "%.0f\n", ($1 + $2) * 1e6 }' >>"$scratch/cpu.$i"
  tail -n 1 "$scratch/usage" | awk '{ print $3 }' >>"$scratch/peak.$i"
}

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for ((i = 0; i < count; i++)); do run "$i"; rm -f "$scratch"/{wall,cpu,peak}."$i"; done  # warm-up
for _ in $(seq "$runs"); do for ((i = 0; i < count; i++)); do run "$i"; done; done

nodes=$(sed -n 's/.*nodes \([0-9]*\)$/\1/p' "$scratch/out.0" | tail -n 1)
threads=$(sed -n 's/.*, \([0-9]*\) threads,.*/\1/p' "$scratch/out.0" | head -n 1)
echo "folder $dir, $(nproc) processors, engine pool ${threads:-?} threads${walk_limit:+, walk $walk_threads threads}, $runs rounds, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %12s %12s %14s\n' "" "median wall" "median CPU" "peak memory"
for ((i = 0; i < count; i++)); do
  wall=$(median "$scratch/wall.$i")
  cpu=$(median "$scratch/cpu.$i")
  peak=$(median "$scratch/peak.$i")
  extra=""
  if [ "$i" = 0 ] && [ -n "$nodes" ]; then
    extra=$(awk -v p="$peak" -v n="$nodes" 'BEGIN { printf "  (%.0f bytes per node, %d nodes)", p * 1024 / n, n }')
  fi
  awk -v n="${names[$i]}" -v w="$wall" -v c="$cpu" -v p="$peak" -v e="$extra" \
    'BEGIN { printf "%-8s %10.3f s %10.3f s %10.1f MiB%s\n", n, w / 1e6, c / 1e6, p / 1024, e }'
done
for ((i = count - 1; i > 0; i--)); do
  paste "$scratch/wall.0" "$scratch/wall.$i" | awk '{ print $1 / $2 }' >"$scratch/ratio.wall"
  paste "$scratch/cpu.0" "$scratch/cpu.$i" | awk '{ print ($2 > 0) ? $1 / $2 : 0 }' >"$scratch/ratio.cpu"
  printf 'engine/%s wall %.2f, CPU %.2f\n' "${names[$i]}" "$(median "$scratch/ratio.wall")" \
    "$(median "$scratch/ratio.cpu")"
done
