#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 30) on a seed corpus made from tests/data and
# examples. A crash leaves its input in build/fuzz/artifacts and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-30}
out=$root/build/fuzz

CC=clang CXX=clang++ cmake -S fuzz -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j"${FUZZ_BUILD_JOBS:-2}"

# Seed corpora: each reader gets the files of its kind; the template target
# takes a template and an estimation file joined by a NUL byte.
corpus=$out/corpus
rm -rf "$corpus"
mkdir -p "$corpus"/{parfile,template,definition,paramvalues,observed,cmdline}
shopt -s nullglob
for f in tests/data/par/*.par examples/*.par; do cp "$f" "$corpus/parfile/"; done
n=0
for t in tests/data/tpl/*.tpl examples/*.tpl; do
  e=${t%.tpl}.est
  [ -f "$e" ] || continue
  n=$((n + 1))
  { cat "$t"; printf '\0'; cat "$e"; } >"$corpus/template/seed$n"
done
for f in examples/*.def; do cp "$f" "$corpus/definition/"; done
printf 'NPOP\tNSAM\tGROW\tMUT\n1000\t10\t0\t1e-7\n5000\t6\t0.001\t1e-6\n' >"$corpus/definition/seed"
for f in examples/*.pv; do cp "$f" "$corpus/paramvalues/"; done
printf 'NPOP\tTEXP\tNANC\n5000\t100\t2000\n' >"$corpus/paramvalues/seed"
n=0
for f in tests/data/obs/*.obs examples/*.obs; do
  n=$((n + 1))
  { printf '\0'; cat "$f"; } >"$corpus/observed/seed$n"
  { printf '\4'; cat "$f"; } >"$corpus/observed/pooled$n"
done
printf '\0-i m.par -n 2 -d -b 1 -s 0' >"$corpus/cmdline/seed1"
printf '\1-t f.tpl -e f.est -E 2 -n 1 -q' >"$corpus/cmdline/seed2"
printf '\0-t f.tpl -f f.def -n 1 -B 0 -c 8 --logprecision 40' >"$corpus/cmdline/seed3"

mkdir -p "$out/artifacts"
status=0
for t in parfile template definition paramvalues observed cmdline; do
  echo "fuzzing $t for $seconds s"
  if ! "$out/fuzz_$t" "$corpus/$t" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
      -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=0 \
      -artifact_prefix="$out/artifacts/$t-" 2>"$out/$t.log"; then
    echo "fuzz target $t failed; see $out/$t.log and $out/artifacts"
    tail -40 "$out/$t.log"
    status=1
  fi
done
exit $status
