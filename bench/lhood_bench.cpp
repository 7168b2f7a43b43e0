// Composite likelihood of a joint spectrum of two pools of 99 genes each
// (100 x 100 cells) against an expected spectrum already relative: one
// evaluation of the estimation's inner loop.
#include <benchmark/benchmark.h>

#include <vector>

#include "coalescent/deme.h"
#include "sfs/AFS.h"

namespace {

// Two demes of 99 sampled genes, each its own spectrum pool.
void twoPoolsOf99Genes(TDemeCollection& dc) {
  dc.numDemes = 2;
  dc.demes = new TDeme[2];
  for (int d = 0; d < 2; ++d) {
    dc.demes[d].sampleSize = 99;
    dc.demes[d].sfsPool = d;
  }
  AFS::numDemes = 2;
}

void BM_PairLikelihood100x100(benchmark::State& state) {
  TDemeCollection dc;
  twoPoolsOf99Genes(dc);
  AFS::createTotObsNumPolymSitesArray();
  AFS expected(false), observed(false);
  expected.createArrays(dc);
  observed.createArrays(dc);
  double sum = 0;
  for (int r = 0; r <= 99; ++r)
    for (int c = 0; c <= 99; ++c) {
      const double v = 1.0 / (1 + r + c);
      expected.jointSFS[1][0][r][c] = v;
      sum += v;
      observed.jointSFS[1][0][r][c] = (r * 7 + c * 3) % 13;
    }
  for (int r = 0; r <= 99; ++r)
    for (int c = 0; c <= 99; ++c) expected.jointSFS[1][0][r][c] /= sum;
  expected.absoluteValues = false;
  observed.setOwnTotals(1e6, 1, 0, 6e4);
  AFS::mutRate = 1e-8;
  for (auto _ : state) {
    // A fresh expected copy each time, as every likelihood evaluation has.
    AFS e(expected);
    benchmark::DoNotOptimize(e.computeTotLogLHood(observed));
  }
  AFS::freeTotObsNumPolymSitesArray();
}
BENCHMARK(BM_PairLikelihood100x100)->Unit(benchmark::kMicrosecond);

// The copy alone, to tell it from the sum over the cells.
void BM_CopyOf100x100(benchmark::State& state) {
  TDemeCollection dc;
  twoPoolsOf99Genes(dc);
  AFS expected(false);
  expected.createArrays(dc);
  for (auto _ : state) {
    AFS e(expected);
    benchmark::DoNotOptimize(e.jointSFS);
  }
}
BENCHMARK(BM_CopyOf100x100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
