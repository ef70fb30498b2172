#!/usr/bin/env bash
# Times the main program's window from its start to its first paint, seen from outside: on a
# virtual display of its own (Xvfb; its root is white, so a window that nothing has painted
# yet reads as white), first_paint_observer.c starts the program, grabs the top band of its
# window every 2 ms and notes when the window was mapped, when it first showed something
# other than white, and when the page's content first showed (a frame that is not one flat
# colour), with the processor time the program and its web processes had used by then. Two
# start kinds: "warm" (the program's caches and data from an earlier start) and "first"
# (fresh XDG_CACHE_HOME and XDG_DATA_HOME, as on a first start). Several programs are compared
# side by side: per round, each program runs once in turn, warm rounds first, then first-start
# rounds; medians per program and the median of the per-round ratios to the first program are
# printed.
#
#   bash bench/app/first_paint.sh [-n RUNS] [-p CPUS] [-o CPU] PROGRAM [PROGRAM...]
#
# RUNS rounds of each kind (default 7). CPUS is the taskset list the programs run on (default:
# all), CPU the one processor of the display and the observer (default: none chosen). Build
# first (scripts/build.sh); the observer is compiled into the build folder. Absolute times
# follow the machine's load; compare the programs by their ratios.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TALLOWBEE_BUILD_DIR:-$root/build}
runs=7 cpus="" observer_cpu=""
while getopts n:p:o: flag; do
  case $flag in
    n) runs=$OPTARG ;;
    p) cpus=$OPTARG ;;
    o) observer_cpu=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: first_paint.sh [-n RUNS] [-p CPUS] [-o CPU] PROGRAM [PROGRAM...]" >&2; exit 2; }
programs=("$@")
for program in "${programs[@]}"; do [ -x "$program" ] || { echo "$program is not a program" >&2; exit 1; }; done

observer="$build/bench/app/first_paint_observer"
mkdir -p "$(dirname "$observer")"
if [ ! -x "$observer" ] || [ "$root/bench/app/first_paint_observer.c" -nt "$observer" ]; then
  cc -O2 -Wall -Wextra -Werror -o "$observer" "$root/bench/app/first_paint_observer.c" $(pkg-config --cflags --libs x11)
fi

pin_observer=()
[ -n "$observer_cpu" ] && pin_observer=(taskset -c "$observer_cpu")
pin_program=()
[ -n "$cpus" ] && pin_program=(taskset -c "$cpus")

scratch=$(mktemp -d)
xvfb_pid="" bus_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

exec 3> "$scratch/display"
"${pin_observer[@]}" Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -wr >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
display=":$(head -n 1 "$scratch/display")"
[ "$display" != ":" ] || { echo "Xvfb did not start:" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }

# A session bus, running before the programs start as on a desktop: without one the toolkit
# tries to launch one several times before the window shows.
exec 3> "$scratch/bus"
"${pin_observer[@]}" dbus-daemon --session --nofork --print-address=3 >"$scratch/bus.log" 2>&1 &
bus_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$scratch/bus" ] && break; sleep 0.05; done
bus=$(head -n 1 "$scratch/bus")
[ -n "$bus" ] || { echo "the session bus did not start:" >&2; cat "$scratch/bus.log" >&2; exit 1; }

# One start of program $1 with its homes under $2, of kind $3; appends its moments and processor
# times to the kind's file of the program.
start() {
  local i=$1 home=$2 kind=$3 line
  line=$(env -u WAYLAND_DISPLAY DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$bus" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
    XDG_CONFIG_HOME="$home/config" "${pin_observer[@]}" "$observer" --timeout-ms 60000 -- "${pin_program[@]}" "${programs[$i]}" \
    2>>"$scratch/stderr.$i") || true
  read -r _ mapped _ background _ content _ first _ flat _ cpu_program cpu_web cpu_network cpu_other <<<"$line"
  local cpu_total=$((cpu_program + cpu_web + cpu_network + cpu_other))
  echo "$mapped $background $content $first $flat $cpu_program $cpu_web $cpu_total" >>"$scratch/$kind.$i"
  printf '%-6s %-32s mapped %7s  background %7s  content %7s  first %-7s flat %-6s cpu %5s+%5s=%5s\n' \
    "$kind" "${programs[$i]}" "$mapped" "$background" "$content" "$first" "$flat" "$cpu_program" "$cpu_web" "$cpu_total"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "display $display, session bus $bus, programs on ${cpus:-all processors}, display and observer on ${observer_cpu:-any processor}"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in "${!programs[@]}"; do
  mkdir -p "$scratch/warm$i"
  start "$i" "$scratch/warm$i" warmup >/dev/null  # fills the warm caches
done
for _ in $(seq "$runs"); do
  for i in "${!programs[@]}"; do start "$i" "$scratch/warm$i" warm; done
done
for round in $(seq "$runs"); do
  for i in "${!programs[@]}"; do
    fresh="$scratch/first$i.$round"
    mkdir -p "$fresh"
    start "$i" "$fresh" first
    rm -rf "$fresh"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "medians, milliseconds; cpu: processor time used until the content showed (program, web process, all)"
printf '%-6s %-32s %9s %11s %9s %7s %7s %7s  %s\n' kind program mapped background content cpu web "cpu all" "first frames"
for kind in warm first; do
  for i in "${!programs[@]}"; do
    file="$scratch/$kind.$i"
    col() { cut -d' ' -f"$1" "$file" | median; }
    printf '%-6s %-32s %9s %11s %9s %7s %7s %7s  %s\n' "$kind" "${programs[$i]}" \
      "$(col 1)" "$(col 2)" "$(col 3)" "$(col 6)" "$(col 7)" "$(col 8)" \
      "$(cut -d' ' -f4 "$file" | sort | uniq -c | awk '{ printf "%s%s×%s", s, $1, $2; s=" " }')"
  done
  for ((i = 1; i < ${#programs[@]}; ++i)); do
    paste -d' ' "$scratch/$kind.$i" "$scratch/$kind.0" |
      awk '$3 > 0 && $11 > 0 { print $3 / $11 }' | median |
      xargs printf '%-6s content ratio %s / %s: %s\n' "$kind" "${programs[$i]}" "${programs[0]}"
  done
done
