#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them.
#
#   fuzz/run.sh            the check of the landing gate, the same result for
#                          the same commit: every target replays its seed
#                          corpus and every committed crash input, then fuzzes
#                          with a fixed seed for a fixed number of runs
#                          (FUZZ_SEED, default 1; FUZZ_RUNS, default 500;
#                          the simulation target FUZZ_SIMULATE_RUNS, default
#                          100, since each of its inputs simulates a model).
#   fuzz/run.sh SECONDS    longer random fuzzing, outside the gate: every
#                          target for SECONDS seconds from a seed of the
#                          clock. A crash leaves its input in
#                          build/fuzz/artifacts; once its cause is mended,
#                          commit the input under fuzz/crashes/<target>/ with
#                          the fix, so that the gate replays it from then on.
#
# Seed corpora: the inputs under fuzz/corpus/<target>/ and the files of
# their kind in tests/data and examples. Nothing is written in the source
# tree: libFuzzer adds the inputs it finds to a copy under build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/build/fuzz
targets=(parfile template definition paramvalues observed cmdline simulate)

seconds=""
if [ $# -gt 0 ]; then
  if ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: fuzz/run.sh [SECONDS]" >&2
    exit 2
  fi
  seconds=$1
fi
seed=${FUZZ_SEED:-1}
runs=${FUZZ_RUNS:-500}
simulateRuns=${FUZZ_SIMULATE_RUNS:-100}

CC=clang CXX=clang++ cmake -S fuzz -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j"${FUZZ_BUILD_JOBS:-2}"

# The template target takes a template and an estimation file joined by a
# NUL byte; the observed target a first byte that chooses the spectra, the
# simulate target one that chooses the outputs.
corpus=$out/corpus
rm -rf "$corpus"
mkdir -p "${targets[@]/#/$corpus/}"
shopt -s nullglob
for t in "${targets[@]}"; do
  for f in fuzz/corpus/"$t"/*; do cp "$f" "$corpus/$t/"; done
done
for f in tests/data/par/*.par examples/*.par; do cp "$f" "$corpus/parfile/"; done
n=0
for t in tests/data/tpl/*.tpl examples/*.tpl; do
  e=${t%.tpl}.est
  [ -f "$e" ] || continue
  n=$((n + 1))
  { cat "$t"; printf '\0'; cat "$e"; } >"$corpus/template/seed$n"
done
n=0
for f in tests/data/par/*.par examples/*.par; do
  n=$((n + 1))
  { printf '\0'; cat "$f"; } >"$corpus/simulate/plain$n"
  { printf '\377'; cat "$f"; } >"$corpus/simulate/every$n"
done
for f in examples/*.def; do cp "$f" "$corpus/definition/"; done
for f in examples/*.pv; do cp "$f" "$corpus/paramvalues/"; done
n=0
for f in tests/data/obs/*.obs examples/*.obs; do
  n=$((n + 1))
  { printf '\0'; cat "$f"; } >"$corpus/observed/seed$n"
  { printf '\4'; cat "$f"; } >"$corpus/observed/pooled$n"
done

rm -rf "$out/artifacts"
mkdir -p "$out/artifacts"
common=(-max_len=4096 -timeout=20 -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=0)
status=0
failed() {
  echo "fuzz target $1 failed ($2); see $out/$1.log and $out/artifacts"
  tail -40 "$out/$1.log"
  status=1
}
for t in "${targets[@]}"; do
  bin=$out/fuzz_$t
  crashes=(fuzz/crashes/"$t"/*)
  if [ ${#crashes[@]} -gt 0 ]; then
    echo "replaying ${#crashes[@]} crash inputs of $t"
    "$bin" "${common[@]}" "${crashes[@]}" 2>"$out/$t.log" || { failed "$t" "a crash input"; continue; }
  fi
  if [ -n "$seconds" ]; then
    echo "fuzzing $t for $seconds s"
    "$bin" "$corpus/$t" "${common[@]}" -max_total_time="$seconds" \
      -artifact_prefix="$out/artifacts/$t-" 2>"$out/$t.log" || failed "$t" "random fuzzing"
  else
    n=$runs
    [ "$t" = simulate ] && n=$simulateRuns
    echo "fuzzing $t: corpus, then $n runs from seed $seed"
    "$bin" "$corpus/$t" "${common[@]}" -seed="$seed" -runs="$n" \
      -artifact_prefix="$out/artifacts/$t-" 2>"$out/$t.log" || failed "$t" "seed $seed"
  fi
done
exit $status
