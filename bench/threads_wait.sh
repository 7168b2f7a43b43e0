#!/usr/bin/env bash
# Many short data sets on one and on several threads, with the program's
# own waiting (sleeping waiters) and with waiters that spin for 300000 turns
# first (GOMP_SPINCOUNT=300000, the OpenMP runtime's default, which the
# program's threads honour as a user's setting), on the machine as it is
# ("asis") and beside a given number of busy loops. Between
# two data sets, and while the last batches of a data set run, the other
# threads of the team wait: spinning, they take the processors of a busy
# machine from the threads that work.
#
# Prints, for each load, threads and policy, the wall-clock seconds and the
# CPU seconds (user + system) of the run, and checks that the outputs of all
# runs are byte-identical.
# Usage: bench/threads_wait.sh [program] [threads] [busy loops] [data sets]
# (defaults: build/default/brindlemoor, 8, 13, 500). The busy loops run only
# while the loaded runs do, each limited in time, and are stopped at the end.
set -uo pipefail
program=$(readlink -f "${1:-build/default/brindlemoor}")
threads=${2:-8}
loops=${3:-13}
dataSets=${4:-500}
[ -x "$program" ] || { echo "missing $program"; exit 1; }
work=$(mktemp -d)
busy=()
stop_busy() {
  local p
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${busy[@]}"; do wait "$p" 2>/dev/null; done
  busy=()
}
trap 'stop_busy; rm -rf "$work"' EXIT

# 1000 loci of 100 DNA sites, 10 genes of one deme of 1000: data sets of a
# few milliseconds each.
printf '//demes\n1\n//sizes\n1000\n//samples\n10\n//growth\n0\n//matrices\n0\n' > "$work/w.par"
printf '//events\n0 historical event\n//loci\n1000 0\n//blocks\n1\n//per block\n' >> "$work/w.par"
printf 'DNA 100 0 1e-5 0.33\n' >> "$work/w.par"

# run label threads [environment...]
run() {
  local label=$1 c=$2
  shift 2
  local dir="$work/$label"
  mkdir -p "$dir"
  cp "$work/w.par" "$dir/"
  local t
  t=$(cd "$dir" && env "$@" /usr/bin/time -f "%e %U %S" "$program" -i w.par -n "$dataSets" \
        -r 1 -q -c "$c" 2>&1 >/dev/null | tail -1)
  # shellcheck disable=SC2086
  set -- $t
  printf '%-8s %-3s %-34s wall %7.2f s   cpu %7.2f s\n' "$load" "$c" "$policy" "$1" \
    "$(echo "$2 + $3" | bc -l)"
  rm -f "$dir/w.par" "$dir/seed.txt"
}

compare_all() {
  local first="" d
  for d in "$work"/*/; do
    if [ -z "$first" ]; then
      first=$d
    elif ! diff -r -q -x '*.simparam' "$first" "$d" >/dev/null; then
      echo "DIFFER: $(basename "$first") and $(basename "$d")"
      return 1
    fi
  done
  echo "outputs of all runs identical"
}

echo "load     -c  policy                             times"
for load in asis "$loops"busy; do
  if [ "$load" != idle ]; then
    for _ in $(seq "$loops"); do
      timeout 600 sh -c 'while :; do :; done' &
      busy+=($!)
    done
    sleep 2
  fi
  echo "($load: load average $(cut -d' ' -f1 /proc/loadavg) at the start)"
  for c in 1 "$threads"; do
    policy="program (sleeping waiters)"
    run "$load-c$c-program" "$c"
    policy="runtime default (GOMP_SPINCOUNT)"
    run "$load-c$c-spinning" "$c" GOMP_SPINCOUNT=300000
  done
  stop_busy
done
compare_all
