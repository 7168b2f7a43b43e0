// Whole recombining chromosomes: the first tree, then along 10^7 sites an
// exponential gap on the tree in force, one recombination and the replay
// that derives the next tree, until the end of the chromosome.  One deme of
// N = 20000 haploid gene copies (N0 = 10000 diploid individuals), so that
// rho = 4 N0 r (sites - 1): rho 4000 for n = 100 and rho 400 for n = 1000.
// bench/scrm_compare.sh runs the same models with scrm and prints the ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "bench/benchModels.h"
#include "coalescent/deme.h"
#include "settings/simSettings.h"

namespace {

constexpr long kHaploidSize = 20000;
constexpr double kSites = 1e7;

struct Chromosomes : benchModels::ModelArrays {
  std::unique_ptr<GlobalRandom> rng{new GlobalRandom()};
  TDemeCollection dc;
  TSimSettings settings;
  double ratePerSite;

  Chromosomes(int n, double rho) : ratePerSite(rho / (2.0 * kHaploidSize * (kSites - 1))) {
    benchModels::initializeTablesOnce();
    consoleOutput = false;
    islands(1, kHaploidSize, n, 0.0);
    benchModels::createDemes(dc, *this);
    benchModels::createLineages(dc, *this, static_cast<int>(kSites), n);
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
      const double length = dc.tree.root->calcTreeSizeC();
      const double rate = length * TDemeCollection::CTTimeUnit * ratePerSite;
      x += -std::log(1.0 - 0.9999999999 * rng->uniform()) / rate;
      if (x >= kSites) return trees;
      dc.tree.locateRecombinationsOnTreeC(1, length, &dc);
      if (dc.replayBuildTreeWithRecs(settings, static_cast<int>(x)) != 1) return 0;
      ++trees;
    }
  }
};

void BM_Chromosome(benchmark::State& state) {
  Chromosomes c(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)));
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
    ->Args({100, 4000})
    ->Args({1000, 400})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
