#!/usr/bin/env bash
# Runs the same cases with two brindlemoor binaries, each in its own temporary
# folder, and compares every output file byte for byte (the lines that report
# a running time excepted).  Use it to check that a change of the data path
# leaves the outputs as they were.  The new binary runs every case with -c 1,
# 2, 8 and 0 (or the thread counts in THREADS), the reference always with -c 1
# (or REF_THREADS), so that the outputs are also the same for every thread
# count.
# Usage: [THREADS="1 8"] [REF_THREADS=1] bench/compare_outputs.sh reference-binary new-binary [examples folder]
set -uo pipefail
ref=$(readlink -f "$1")
new=$(readlink -f "$2")
examples=$(readlink -f "${3:-$(dirname "$0")/../examples}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
refThreads=${REF_THREADS:-1}

# A model file of one deme: name, size, sample, loci line, block line.
model() {
  printf '//demes\n1\n//sizes\n%s\n//samples\n%s\n//growth\n0\n//matrices\n0\n' "$2" "$3"
  printf '//events\n0 historical event\n//loci\n%s\n//blocks\n1\n//per block\n%s\n' "$4" "$5"
}

# Times of the run differ from one run to the next; everything else must not.
strip_times() {
  grep -av -e 'done in .* secs' -e 'execution time' -e 'started on .* at ' "$1"
}

compare_dirs() {
  local a=$1 b=$2 label=$3 f
  local la lb
  la=$(cd "$a" && find . -type f | sort)
  lb=$(cd "$b" && find . -type f | sort)
  if [ "$la" != "$lb" ]; then
    echo "DIFFER $label: the file lists differ"
    diff <(echo "$la") <(echo "$lb") | head -5
    failures=$((failures + 1))
    return
  fi
  for f in $la; do
    case "$f" in
      *.simparam | *.log | *_mrca.txt) cmp -s <(strip_times "$a/$f") <(strip_times "$b/$f") ;;
      *) cmp -s "$a/$f" "$b/$f" ;;
    esac || {
      echo "DIFFER $label: $f"
      failures=$((failures + 1))
    }
  done
}

# run label input-files... -- options...
run_case() {
  local label=$1
  shift
  local inputs=()
  while [ "$1" != "--" ]; do
    inputs+=("$1")
    shift
  done
  shift
  local which
  for which in ref new; do
    local dir="$work/$which/$label"
    mkdir -p "$dir"
    cp "${inputs[@]}" "$dir/"
    local bin=$ref args=("$@")
    [ $which = new ] && bin=$new
    if [ $which = ref ]; then
      local k
      for k in "${!args[@]}"; do
        [ "${args[$k]}" = -c ] && args[$((k + 1))]=$refThreads
      done
    fi
    (cd "$dir" && "$bin" "${args[@]}" > stdout.txt 2>&1; echo "exit $?" >> stdout.txt)
    grep -av -e 'done in .* secs' -e 'execution time' -e 'invoked with' -e "$bin" \
      -e ' batches and .* threads' -e 'Adjusting number of threads' \
      "$dir/stdout.txt" > "$dir/stdout.filtered"
    rm "$dir/stdout.txt"
  done
  compare_dirs "$work/ref/$label" "$work/new/$label" "$label"
  rm -rf "$work/ref/$label" "$work/new/$label"
  echo "done $label"
}

model A 1000 100 "2000 0" "DNA 1000 0 5e-6 0.33" > "$work/A.par"
model B 20000 100 "1 0" "DNA 2000000 1e-8 1e-8 0.33" > "$work/B.par"
model C 1000 20 "1 0" "DNA 10000 1e-6 1e-6 0.33" > "$work/C.par"
model R 10000 12 "6 0" "DNA 50000 1e-8 2e-8 0.33" > "$work/R.par"
model M 2000 10 "30 0" "MICROSAT 1 0 5e-4 0 0" > "$work/M.par"

for c in ${THREADS:-1 2 8 0}; do
  for opts in "-I -B 8" "-I -B 8 -g" "-I -B 8 -g -p" "-I -B 8 -G" "-I -B 8 -s 0 -d" \
              "-I -B 8 -s 100" "-I -B 8 -k 500" "-B 3 -S" "-B 8 -G -k 300 -g"; do
    run_case "A c$c $opts" "$work/A.par" -- -i A.par -n 1 -r 7 -q -c $c $opts
  done
  for opts in "-B 1" "-B 1 -k 1000" "-B 1 -g -G" "-B 1 -s 0 -d -k 2000" "-B 1 -T --recordMRCA"; do
    run_case "B c$c $opts" "$work/B.par" -- -i B.par -n 1 -r 3 -q -c $c $opts
  done
  run_case "C c$c" "$work/C.par" -- -i C.par -n 200 -r 5 -q -c $c
  run_case "C c$c -G -k 20" "$work/C.par" -- -i C.par -n 50 -r 5 -q -c $c -G -k 20 -g
  run_case "R c$c" "$work/R.par" -- -i R.par -n 3 -r 11 -q -c $c -B 4 -d -G -T
  run_case "R c$c -k 50" "$work/R.par" -- -i R.par -n 3 -r 11 -q -c $c -B 4 -k 50 -s 0
  run_case "M c$c" "$work/M.par" -- -i M.par -n 5 -r 2 -q -c $c -G -g
  for par in "$examples"/*.par; do
    for opts in "-d -s 0" "-T --recordMRCA -G" "-g -p -m -k 7"; do
      run_case "$(basename "$par") c$c $opts" "$par" -- -i "$(basename "$par")" -n 4 -r 9 \
        -q -c $c -B 4 $opts
    done
  done
done
if [ $failures -ne 0 ]; then
  echo "$failures cases differ"
  exit 1
fi
echo "all outputs identical"
