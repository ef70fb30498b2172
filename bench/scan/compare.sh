#!/usr/bin/env bash
# Times the scan engine against its own bare walk and against `gdu -n -s -p` on one folder,
# side by side: after a warm-up run of each, the three commands run in turn, RUNS rounds
# (default 7), on the same cache state. Prints each one's median wall time and peak memory,
# the engine's bytes per node, and the medians of the per-round ratios engine/gdu and
# engine/bare. The processors are those the script may run on: for 2 cores, run it under
# `taskset -c 0,1`. Build first (scripts/build.sh); TALLOWBEE_BUILD_DIR picks the build.
#
#   bash bench/scan/compare.sh DIR [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TALLOWBEE_BUILD_DIR:-$root/build}
bench="$build/bench/scan/tallowbee-scan-bench"
dir=${1:?usage: compare.sh DIR [RUNS]}
runs=${2:-7}
[ -x "$bench" ] || { echo "build $bench first (scripts/build.sh)" >&2; exit 1; }
command -v gdu >/dev/null || { echo "gdu is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
names=(engine bare gdu)
# The commands by index, in the order of the names (run reads them by name).
# shellcheck disable=SC2034
{
  command0=("$bench" "$dir")
  command1=("$bench" "$dir" --bare)
  command2=(gdu -n -s -p "$dir")
}

# One run: its wall seconds and peak resident KiB appended to the command's files; the
# engine's own output kept for its node count.
run() {
  local i=$1 start end
  local -n words=command$i
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$scratch/peak" "${words[@]}" >"$scratch/out.$i" 2>&1 ||
    { echo "${names[$i]} failed:" >&2; cat "$scratch/out.$i" >&2; exit 1; }
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))" >>"$scratch/wall.$i"
  tail -n 1 "$scratch/peak" >>"$scratch/peak.$i"
}

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for i in 0 1 2; do run "$i"; rm -f "$scratch/wall.$i" "$scratch/peak.$i"; done  # warm-up
for _ in $(seq "$runs"); do for i in 0 1 2; do run "$i"; done; done

nodes=$(sed -n 's/.*nodes \([0-9]*\)$/\1/p' "$scratch/out.0" | tail -n 1)
echo "folder $dir, $(nproc) processors, $runs rounds, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %12s %14s\n' "" "median wall" "peak memory"
for i in 0 1 2; do
  wall=$(median "$scratch/wall.$i")
  peak=$(median "$scratch/peak.$i")
  extra=""
  if [ "$i" = 0 ] && [ -n "$nodes" ]; then
    extra=$(awk -v p="$peak" -v n="$nodes" 'BEGIN { printf "  (%.0f bytes per node, %d nodes)", p * 1024 / n, n }')
  fi
  awk -v n="${names[$i]}" -v w="$wall" -v p="$peak" -v e="$extra" \
    'BEGIN { printf "%-8s %10.3f s %10.1f MiB%s\n", n, w / 1e6, p / 1024, e }'
done
for i in 2 1; do
  paste "$scratch/wall.0" "$scratch/wall.$i" | awk '{ print $1 / $2 }' >"$scratch/ratio"
  printf 'engine/%s %.2f\n' "${names[$i]}" "$(median "$scratch/ratio")"
done
