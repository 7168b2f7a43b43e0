// Whole recombining chromosomes, the genealogies alone: the first tree,
// then along the chromosome an exponential gap on the tree in force (its
// length as the walk of the program finds it), one recombination and the
// replay that derives the next tree, until the end of the chromosome.  One
// deme of N = 20000 haploid gene copies (N0 = 10000 diploid individuals),
// so that rho = 4 N0 r (sites - 1).  Arguments: genes, rho, kilobases.
//   B  100 genes, 10 Mb, rho 4000
//   C  1000 genes, 10.5 Mb, rho 4211
//   and 1000 genes, 10 Mb, rho 400
// bench/scrm_compare.sh runs the same models with scrm and prints the ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "bench/benchModels.h"
#include "coalescent/deme.h"
#include "settings/simSettings.h"

namespace {

constexpr long kHaploidSize = 20000;

struct Chromosomes : benchModels::ModelArrays {
  std::unique_ptr<GlobalRandom> rng{new GlobalRandom()};
  TDemeCollection dc;
  TSimSettings settings;
  double sites;
  double ratePerSite;

  Chromosomes(int n, double rho, double kilobases)
      : sites(kilobases * 1000), ratePerSite(rho / (2.0 * kHaploidSize * (sites - 1))) {
    benchModels::initializeTablesOnce();
    consoleOutput = false;
    islands(1, kHaploidSize, n, 0.0);
    benchModels::createDemes(dc, *this);
    benchModels::createLineages(dc, *this, static_cast<int>(sites), n);
    benchModels::seedGenerator(dc, rng, 4242);
    dc.isRecombining = true;
    settings.demeSizes = sizes;
    settings.growthRates = zeros;
    settings.dataType = DNA;
  }

  // One chromosome; the number of trees, 0 on failure.
  long chromosome() {
    dc.reset(sizes, zeros);
    dc.recPositions.count = 0;  // one data set per chromosome
    dc.totNumRecs = 0;
    if (dc.buildFirstTreeForRecCT(0) != 1) return 0;
    long trees = 1;
    double x = 0;
    for (;;) {
      const double length = dc.tree.length();
      const double rate = length * TDemeCollection::CTTimeUnit * ratePerSite;
      x += -std::log(1.0 - 0.9999999999 * rng->uniform()) / rate;
      if (x >= sites) return trees;
      dc.tree.locateRecombinationsOnTreeC(1, length, &dc);
      if (dc.replayBuildTreeWithRecs(settings, static_cast<int>(x)) != 1) return 0;
      ++trees;
    }
  }
};

void BM_Chromosome(benchmark::State& state) {
  Chromosomes c(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)),
                static_cast<double>(state.range(2)));
  long trees = 0;
  for (auto _ : state) {
    const long t = c.chromosome();
    if (t == 0) {
      state.SkipWithError("chromosome failed");
      break;
    }
    trees += t;
  }
  state.counters["trees/s"] =
      benchmark::Counter(static_cast<double>(trees), benchmark::Counter::kIsRate);
  state.counters["trees"] =
      benchmark::Counter(static_cast<double>(trees), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Chromosome)
    ->Args({100, 4000, 10000})
    ->Args({1000, 4211, 10500})
    ->Args({1000, 400, 10000})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
