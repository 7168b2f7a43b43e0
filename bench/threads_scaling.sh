#!/usr/bin/env bash
# Whole data sets on one and on several threads, as whole processes: 100
# genes of one deme of 1000, 10000 independent loci of 1000 DNA sites with
# theta = 10 each (as ms 100 N -t 10), the Korvanel project files written.
# For each program, hyperfine times -c 1 and each -c N one after the other, the
# programs side by side in the same moment; each run writes its files into a
# fresh folder. Prints the load average at the start, hyperfine's mean wall
# time with its spread, the best wall time and the mean CPU time (user +
# system) of each run, and the speed-up of each -c N over -c 1 (mean wall
# time of -c 1 / mean wall time of -c N).
# Then checks that the outputs of every program and thread count are
# byte-identical.
#
# Usage: bench/threads_scaling.sh [program...]
#   (default: build/default/brindlemoor). Environment: THREADS, the thread
#   counts beside 1 (default 8; THREADS="2 4 8" gives the whole curve),
#   DATA_SETS (default 10), RUNS (hyperfine runs per command, default 5),
#   BATCHES (-B, default: the program's own, 12), OPTIONS (more options of
#   every run: OPTIONS=-x writes no project file, so that the simulation
#   alone is timed; OPTIONS="-x -s 0 -d" times the spectra instead).
# Example, a binary before a change beside the one after it:
#   bench/threads_scaling.sh /tmp/brindlemoor-main build/default/brindlemoor
set -uo pipefail
command -v hyperfine >/dev/null || { echo "hyperfine not installed (apt-get install hyperfine)"; exit 1; }
command -v jq >/dev/null || { echo "jq not installed (apt-get install jq)"; exit 1; }
threads=${THREADS:-8}
dataSets=${DATA_SETS:-10}
runs=${RUNS:-5}
batches=${BATCHES:+-B $BATCHES}
options=${OPTIONS:-}
programs=()
for p in "${@:-build/default/brindlemoor}"; do
  p=$(readlink -f "$p")
  [ -x "$p" ] || { echo "missing $p"; exit 1; }
  programs+=("$p")
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '//demes\n1\n//sizes\n1000\n//samples\n100\n//growth\n0\n//matrices\n0\n' > "$work/s.par"
printf '//events\n0 historical event\n//loci\n10000 0\n//blocks\n1\n//per block\n' >> "$work/s.par"
printf 'DNA 1000 0 5e-6 0.33\n' >> "$work/s.par"

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors)"
case " $options " in
  *" -x "*) echo "model: 100 genes x 10000 loci, theta 10, $dataSets data sets, options: $options" ;;
  *) echo "model: 100 genes x 10000 loci, theta 10, $dataSets data sets, project files written${options:+, options: $options}" ;;
esac
printf '%-3s %-5s %18s %9s %12s %9s  %s\n' "#" "-c" "wall s (mean±sd)" "best s" "cpu s" "speed-up" program
k=0
for p in "${programs[@]}"; do
  k=$((k + 1))
  declare -A wall
  for c in 1 $threads; do
    dir="$work/p$k-c$c"
    mkdir -p "$dir"
    cp "$work/s.par" "$dir/"
    (cd "$dir" && hyperfine -N --style none --runs "$runs" --warmup 1 --export-json "$dir.json" \
      --prepare "rm -rf s seed.txt" "$p -i s.par -n $dataSets -r 1 -q -c $c $batches $options" \
      >/dev/null 2>&1) || { echo "the run of $p with -c $c failed"; exit 1; }
    read -r mean sd best cpu < <(jq -r '.results[0] | "\(.mean) \(.stddev // 0) \(.min) \(.user + .system)"' "$dir.json")
    wall[$c]=$mean
    speed=""
    [ "$c" != 1 ] && speed=$(awk -v a="${wall[1]}" -v b="$mean" 'BEGIN {printf "%.2fx", a / b}')
    printf '%-3s %-5s %10.3f ± %5.3f %9.3f %12.3f %9s  %s\n' "$k" "$c" "$mean" "$sd" "$best" "$cpu" "$speed" "$p"
  done
  unset wall
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

first=""
for d in "$work"/p*-c*/; do
  if [ -z "$first" ]; then
    first=$d
  elif ! diff -r -q -x '*.simparam' "$first/s" "$d/s" >/dev/null; then
    echo "DIFFER: $(basename "$first") and $(basename "$d")"
    exit 1
  fi
done
echo "outputs of all runs identical"
