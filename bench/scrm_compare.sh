#!/usr/bin/env bash
# Whole recombining chromosomes of brindlemoor against scrm (an independent
# SMC' simulator, Debian package scrm; its -l 0 is SMC'): the same model and
# sample, one chromosome of 10^7 sites, n = 100 with rho = 4000 and
# n = 1000 with rho = 400.  scrm counts time in 4 N0 generations with N0
# diploid individuals; the benchmark's deme of N = 20000 haploid gene copies
# is N0 = 10000, and rho = 4 N0 r (sites - 1).
#
# Times are CPU seconds per chromosome (user + system for scrm, the
# benchmark's CPU time for brindlemoor), so that a loaded machine affects
# both alike.  Usage: bench/scrm_compare.sh [build directory] [scrm runs]
set -euo pipefail
build=${1:-build/default}
runs=${2:-5}
bench="$build/bench/recombination_bench"
command -v scrm >/dev/null || { echo "scrm not installed (apt-get install scrm)"; exit 1; }
[ -x "$bench" ] || { echo "missing $bench: cmake --build $build --target recombination_bench"; exit 1; }

# CPU seconds of one scrm chromosome, averaged over the runs.
scrm_time() {
  local n=$1 rho=$2 total=0 t
  for seed in $(seq 1 "$runs"); do
    t=$( { /usr/bin/time -f "%U %S" scrm "$n" 1 -r "$rho" 10000000 -l 0 -seed "$seed" \
           > /dev/null; } 2>&1 | awk '{print $1 + $2}')
    total=$(awk -v a="$total" -v b="$t" 'BEGIN {print a + b}')
  done
  awk -v a="$total" -v r="$runs" 'BEGIN {print a / r}'
}

csv=$("$bench" --benchmark_format=csv 2>/dev/null | grep '^"BM_Chromosome')
printf "%-8s %-6s %14s %10s %14s %8s\n" n rho "brindlemoor s" "trees/s" "scrm s" ratio
for model in "100 4000" "1000 400"; do
  set -- $model
  line=$(echo "$csv" | grep "BM_Chromosome/$1/$2/")
  # name,iterations,real_time,cpu_time,time_unit,...; counters at the end
  ours=$(echo "$line" | awk -F, '{print $4 / 1000}')
  rate=$(echo "$line" | awk -F, '{print $(NF)}')
  theirs=$(scrm_time "$1" "$2")
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')
  printf "%-8s %-6s %14.3f %10.0f %14.3f %8s\n" "$1" "$2" "$ours" "$rate" "$theirs" "$ratio"
done
