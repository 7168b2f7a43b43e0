#!/bin/bash
#SBATCH --job-name=estimate_size
#SBATCH --array=1-20
#SBATCH --cpus-per-task=4
#SBATCH --time=00:30:00
#SBATCH --output=run/jobs/slurm-%a.out
# One job: the estimation of examples/README.md from the start of one seed, in
# a working folder of its own, run/jobs/seed<seed>. The seed is the first
# argument, else the Slurm array index. Start it from the top of the checkout.
set -euo pipefail
seed=${1:-$SLURM_ARRAY_TASK_ID}
top=${SLURM_SUBMIT_DIR:-$PWD}
work=$top/run/jobs/seed$seed
# The best values left in this folder by an earlier run go first: the
# program removes them as soon as it starts, but a job stopped before the
# program runs would leave them for the resume step and the merge to take
# as this job's.
rm -f "$work"/estimate_size/estimate_size.bestlhoods
mkdir -p "$work"
cp "$top"/examples/estimate_size.tpl "$top"/examples/estimate_size.est \
  "$top"/examples/estimate_size_DAFpop0.obs "$work"/
cd "$work"
# exec: the program takes the place of this shell, so that the scheduler's
# SIGTERM at the time limit (or a kill of the job) reaches it and it stops
# at its next safe point, instead of the shell dying while the program runs
# on.
exec "$top"/build/default/brindlemoor -t estimate_size.tpl -e estimate_size.est \
  -n 10000 -d -M -L 10 -r "$seed" -c "${SLURM_CPUS_PER_TASK:-1}" -q > log.txt
