#!/usr/bin/env bash
# Job A on one and on several threads, in interleaved rounds: 100 genes of
# one deme of 1000, 10000 independent loci of 1000 DNA sites with theta = 10
# each, under infinite sites (-I), 8 batches, the Korvanel project files
# written (as ms 100 N -t 10). Each round runs every program with -c 1 and
# with each -c N once, one after the other, so that a machine whose load
# changes during the measure changes every command alike; each run writes its
# files into a fresh folder. Prints the load average at the start and at the
# end, and per program and thread count the mean wall time with its
# standard deviation, the best wall time, the mean CPU time (user + system),
# the share of that CPU time that the calling thread took (sampled by perf,
# when PERF_THREADS=1; perf then adds a little to every time), and the speed-up
# of each -c N over -c 1 (mean wall time of -c 1 / mean wall time of -c N).
# Then checks that the outputs of every program and thread count are
# byte-identical.
#
# Usage: bench/threads_rounds.sh [program...]
#   (default: build/default/brindlemoor). Environment: THREADS (default 8),
#   ROUNDS (default 10), DATA_SETS (default 10), BATCHES (default 8),
#   OPTIONS (more options of every run, default -I), PERF_THREADS.
# Example, a binary before a change beside the one after it:
#   bench/threads_rounds.sh /tmp/brindlemoor-main build/default/brindlemoor
set -uo pipefail
threads=${THREADS:-8}
rounds=${ROUNDS:-10}
dataSets=${DATA_SETS:-10}
batches=${BATCHES:-8}
options=${OPTIONS--I}
perfThreads=${PERF_THREADS:-0}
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

# One run: appends "wall cpu [main-thread-cpu]" to the file of its program
# and thread count.
run_once() {
  local k=$1 p=$2 c=$3
  local dir="$work/p$k-c$c"
  rm -rf "$dir" && mkdir -p "$dir" && cp "$work/s.par" "$dir/"
  local cmd=("$p" -i s.par -n "$dataSets" -r 1 -q -c "$c" -B "$batches" $options)
  if [ "$perfThreads" = 1 ]; then
    # The CPU time of each thread sampled every 0.25 ms of it; the calling
    # thread is the one whose id is the process id.
    (cd "$dir" && /usr/bin/time -f "%e %U %S" -o time.txt \
      perf record -q -e task-clock -c 250000 -o perf.data -- "${cmd[@]}" >/dev/null 2>&1) ||
      { echo "the run of $p with -c $c failed"; exit 1; }
    local share
    share=$(perf script -i "$dir/perf.data" -F pid,tid 2>/dev/null |
      awk '{split($1, a, "/"); n++; if (a[1] == a[2]) m++} END {print (n > 0 ? m / n : 0)}')
    rm -f "$dir/perf.data"
    awk -v s="$share" '{printf "%s %s %s\n", $1, $2 + $3, s}' "$dir/time.txt" >> "$work/p$k-c$c.times"
  else
    (cd "$dir" && /usr/bin/time -f "%e %U %S" -o time.txt "${cmd[@]}" >/dev/null 2>&1) ||
      { echo "the run of $p with -c $c failed"; exit 1; }
    awk '{printf "%s %s\n", $1, $2 + $3}' "$dir/time.txt" >> "$work/p$k-c$c.times"
  fi
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors)"
echo "model: 100 genes x 10000 loci, theta 10, $dataSets data sets, -B $batches, project files written${options:+, options: $options}; $rounds rounds"
for ((r = 1; r <= rounds; ++r)); do
  k=0
  for p in "${programs[@]}"; do
    k=$((k + 1))
    for c in 1 $threads; do run_once "$k" "$p" "$c" || exit 1; done
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

printf '%-3s %-5s %18s %9s %10s %12s %9s  %s\n' "#" "-c" "wall s (mean±sd)" "best s" "cpu s" "main thread" "speed-up" program
k=0
for p in "${programs[@]}"; do
  k=$((k + 1))
  wall1=""
  for c in 1 $threads; do
    read -r mean sd best cpu share < <(awk '{w += $1; ww += $1 * $1; c += $2; s += $3;
        if (NR == 1 || $1 < b) b = $1}
      END {m = w / NR; v = ww / NR - m * m; if (v < 0) v = 0;
        printf "%.3f %.3f %.3f %.3f %s\n", m, sqrt(v * NR / (NR > 1 ? NR - 1 : 1)), b, c / NR,
          (NF >= 3 ? sprintf("%.1f%%", 100 * s / NR) : "-")}' "$work/p$k-c$c.times")
    [ "$c" = 1 ] && wall1=$mean
    speed=""
    [ "$c" != 1 ] && speed=$(awk -v a="$wall1" -v b="$mean" 'BEGIN {printf "%.2fx", a / b}')
    printf '%-3s %-5s %10s ± %5s %9s %10s %12s %9s  %s\n' "$k" "$c" "$mean" "$sd" "$best" "$cpu" \
      "$share" "$speed" "$p"
  done
done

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
