#!/usr/bin/env bash
# Whole recombining chromosomes of brindlemoor against scrm (an independent
# SMC' simulator, Debian package scrm; its -l 0 is SMC'): the same model and
# sample, one chromosome: n = 100 over 10^7 sites with rho = 4000 (B),
# n = 1000 over 1.05 x 10^7 sites with rho = 4211 (C) and n = 1000 over
# 10^7 sites with rho = 400.  scrm counts time in 4 N0 generations with N0
# diploid individuals; the benchmark's deme of N = 20000 haploid gene copies
# is N0 = 10000, and rho = 4 N0 r (sites - 1).
#
# Then the data path end to end, with mutations and the written files
# (bench/dataSets_bench, one thread), against scrm writing its output to a
# file:
#   B  scrm 100 1 -t 4000 -r 4000 10000000 -l 0
#   C  scrm 20 2000 -t 20 -r 20 10000 -l 0
#
# Times are CPU seconds (user + system for scrm, the benchmark's CPU time
# for brindlemoor, one thread on both sides), so that a loaded machine
# affects both alike, taken in interleaved rounds (one brindlemoor run, one
# scrm run, and again) and the best of the rounds kept on each side.
# Usage: bench/scrm_compare.sh [build directory] [scrm runs]
set -euo pipefail
build=${1:-build/default}
runs=${2:-5}
bench="$build/bench/recombination_bench"
dataSets="$build/bench/dataSets_bench"
command -v scrm >/dev/null || { echo "scrm not installed (apt-get install scrm)"; exit 1; }
[ -x "$bench" ] || { echo "missing $bench: cmake --build $build --target recombination_bench"; exit 1; }
[ -x "$dataSets" ] || { echo "missing $dataSets: cmake --build $build --target dataSets_bench"; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# CPU seconds of one scrm run of the given arguments, its output to a file.
scrm_cpu() {
  { /usr/bin/time -f "%U %S" scrm "$@" > "$out"; } 2>&1 | tail -1 | awk '{print $1 + $2}'
}

# CPU seconds of one run of a benchmark (the first line matching the
# filter; cpu_time is in milliseconds).
bench_cpu() {
  "$1" --benchmark_filter="$2" --benchmark_format=csv 2>/dev/null | grep "^\"$3" | head -1 |
    awk -F, '{print $4 / 1000}'
}

# The smaller of two numbers, the first one empty at the start.
smaller() { awk -v a="$1" -v b="$2" 'BEGIN {print (a == "" || b < a) ? b : a}'; }

printf "%-8s %-6s %14s %14s %8s\n" n rho "brindlemoor s" "scrm s" ratio
for model in "100 4000 10000" "1000 4211 10500" "1000 400 10000"; do
  set -- $model
  ours="" theirs=""
  for seed in $(seq 1 "$runs"); do
    ours=$(smaller "$ours" "$(bench_cpu "$bench" "BM_Chromosome/$1/$2/$3/" "BM_Chromosome/$1/$2/$3/")")
    theirs=$(smaller "$theirs" "$(scrm_cpu "$1" 1 -r "$2" "$(( $3 * 1000 ))" -l 0 -seed "$seed")")
  done
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')
  printf "%-8s %-6s %14.3f %14.3f %8s\n" "$1" "$2" "$ours" "$theirs" "$ratio"
done

echo
printf "%-6s %14s %14s %8s\n" case "brindlemoor s" "scrm s" ratio
for c in B C; do
  ours="" theirs=""
  for seed in $(seq 1 "$runs"); do
    ours=$(smaller "$ours" "$(bench_cpu "$dataSets" "BM_Case$c/1/" "BM_Case$c/1/")")
    if [ $c = B ]; then
      t=$(scrm_cpu 100 1 -t 4000 -r 4000 10000000 -l 0 -seed "$seed")
    else
      t=$(scrm_cpu 20 2000 -t 20 -r 20 10000 -l 0 -seed "$seed")
    fi
    theirs=$(smaller "$theirs" "$t")
  done
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')
  printf "%-6s %14.3f %14.3f %8s\n" "$c" "$ours" "$theirs" "$ratio"
done
