// Whole chromosomes: n genes in one deme, one DNA block, rho and theta in
// units of twice the deme size in gene copies (the mean coalescence time of
// a pair). The walk with its mutations and site records, and the bare
// replays of the same walk (geometric gaps and replays, nothing else), for
// the three cases of the data path:
//   A  100 genes, chromosomes of 1000 sites, theta = 10, no recombination
//      (10000 per data set)         scrm 100 10000 -t 10
//   B  100 genes, 10^7 sites, rho = theta = 4000
//                                   scrm 100 1 -t 4000 -r 4000 10000000 -l 0
//   C  20 genes, 10^4 sites, rho = theta = 20 (2000 data sets)
//                                   scrm 20 2000 -t 20 -r 20 10000 -l 0
// and a Drosophila-like arm (10^6 gene copies, 2.3 x 10^7 sites at r = 2e-8
// and mu = 1e-10: rho = 920000, theta = 4600), about 2.6 million
// recombinations at 10 genes, more than a fixed budget of two million:
//   Arm  10 genes                   scrm 10 1 -t 4600 -r 920000 23000000 -l 0
// (scrm's N0 is the deme size / 2, its -l 0 is SMC'.)
#include <benchmark/benchmark.h>

#include <memory>

#include "coalescent/deme.h"
#include "recombination/chromosomeWalk.h"
#include "bench/benchModels.h"
#include "settings/simSettings.h"

namespace {

constexpr long kSize = 20000;

struct ChromCase {
  int genes;
  int64_t sites;
  double theta, rho;
};
constexpr ChromCase kCaseA{100, 1000, 10, 0};
constexpr ChromCase kCaseB{100, 10000000, 4000, 4000};
constexpr ChromCase kCaseC{20, 10000, 20, 20};
constexpr ChromCase kCaseArm{10, 23000000, 4600, 920000};

struct ChromModel : benchModels::ModelArrays {
  std::unique_ptr<GlobalRandom> rng{new GlobalRandom()};
  TSimSettings settings;
  TBlock block;
  const int nGenes;
  const int64_t nSites;

  explicit ChromModel(ChromCase const& c) : nGenes(c.genes), nSites(c.sites) {
    const double theta = c.theta, rho = c.rho;
    benchModels::initializeTablesOnce();
    consoleOutput = false;
    TSimSettings::numPolSitesToKeepInMemory = 0;
    TSimSettings::recordMRCAs = false;
    TSimSettings::outputTree = false;
    TDemeCollection& dc = settings.demes;
    islands(1, kSize, nGenes, 0.0);
    settings.demeSizes = sizes;
    settings.growthRates = zeros;
    settings.dataType = DNA;
    benchModels::createDemes(dc, *this);
    dc.isMigration = true;
    benchModels::createLineages(dc, *this, 1, nGenes);
    benchModels::seedGenerator(dc, rng, 12345);
    dc.numSites = nSites;
    dc.isRecombining = true;
    TDemeCollection::allocatePolSitesInfo(1);
    dc.curPolSitesInfo = &TDemeCollection::polSitesInfo[0];

    block.dataType = DNA;
    block.firstMarker = 0;
    block.numMarkers = nSites;
    block.lastMarker = nSites - 1;
    block.mutRate = theta / (2.0 * kSize * nSites);
    block.recRate = rho / (2.0 * kSize * (nSites - 1));
    settings.createNewChromStructures(1);
    settings.blocks[0].Add(block);
    settings.numBlocks[0] = 1;
    settings.numSitesPerStructure[0] = nSites;
  }

  bool firstTree() {
    TDemeCollection& dc = settings.demes;
    dc.reset(sizes, zeros);
    TDemeCollection::polSitesInfo[0].count = 0;
    dc.recPositions.count = 0;
    dc.totNumRecs = 0;
    if (dc.buildFirstTreeForRecCT(0) != 1) return false;
    dc.tree.resetNodePolymSites();
    return true;
  }

  // The walk's segments and replays without mutations or output.
  bool bareReplays() {
    TDemeCollection& dc = settings.demes;
    int64_t P = 0, left = nSites;
    dc.treeLength = dc.tree.root->calcTreeSizeC();
    while (left > 1) {
      const double l =
          static_cast<double>(static_cast<long>(dc.treeLength * TDemeCollection::CTTimeUnit)) *
          block.recRate;
      const SegmentEnd seg = geometricGap(dc.ranGen->logUniform(), l, left);
      if (seg.sites >= left) break;
      const int n = 1 + static_cast<int>(dc.ranGen->PoissonDistributionValue(l * seg.rest));
      P += seg.sites;
      left -= seg.sites;
      dc.tree.locateRecombinationsOnTreeC(n, dc.treeLength, &dc);
      if (dc.replayBuildTreeWithRecs(settings, static_cast<int>(P)) != 1) return false;
      dc.treeLength = dc.tree.root->calcTreeSizeC();
    }
    return true;
  }
};

// `count` chromosomes of the case per iteration.
void runWithMutations(benchmark::State& state, ChromCase const& c, int count) {
  ChromModel m(c);
  int64_t sites = 0, recs = 0;
  for (auto _ : state) {
    for (int k = 0; k < count; ++k) {
      if (!m.firstTree() || m.settings.demes.sprinkleMutationsRec(m.settings, 0) != 1) {
        state.SkipWithError("chromosome failed");
        return;
      }
      m.settings.demes.flushWalkOutput(nullptr, nullptr, nullptr);
      sites += TDemeCollection::polSitesInfo[0].count;
      recs += m.settings.demes.totNumRecs;
    }
  }
  state.counters["segregating sites"] =
      benchmark::Counter(static_cast<double>(sites), benchmark::Counter::kAvgIterations);
  state.counters["recombinations"] =
      benchmark::Counter(static_cast<double>(recs), benchmark::Counter::kAvgIterations);
}

void BM_ChromosomeWithMutations(benchmark::State& state) { runWithMutations(state, kCaseB, 1); }
BENCHMARK(BM_ChromosomeWithMutations)->Unit(benchmark::kMillisecond);

void BM_CaseAChromosomes(benchmark::State& state) { runWithMutations(state, kCaseA, 10000); }
BENCHMARK(BM_CaseAChromosomes)->Unit(benchmark::kMillisecond);

void BM_CaseCChromosomes(benchmark::State& state) { runWithMutations(state, kCaseC, 2000); }
BENCHMARK(BM_CaseCChromosomes)->Unit(benchmark::kMillisecond);

void BM_DrosophilaArm(benchmark::State& state) { runWithMutations(state, kCaseArm, 1); }
BENCHMARK(BM_DrosophilaArm)->Unit(benchmark::kMillisecond);

void BM_ChromosomeBareReplays(benchmark::State& state) {
  ChromModel m(kCaseB);
  int64_t recs = 0;
  for (auto _ : state) {
    if (!m.firstTree() || !m.bareReplays()) {
      state.SkipWithError("chromosome failed");
      break;
    }
    recs += m.settings.demes.totNumRecs;
  }
  state.counters["recombinations"] =
      benchmark::Counter(static_cast<double>(recs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ChromosomeBareReplays)->Unit(benchmark::kMillisecond);

// A short chromosome of 200 sites at a high per-site rate: many
// recombinations at every site boundary.  The argument is rho over the
// chromosome; the time should grow linearly with it.
void BM_ShortChromosomeHighRate(benchmark::State& state) {
  ChromModel m(ChromCase{100, 200, 10, static_cast<double>(state.range(0))});
  int64_t recs = 0;
  for (auto _ : state) {
    if (!m.firstTree() || m.settings.demes.sprinkleMutationsRec(m.settings, 0) != 1) {
      state.SkipWithError("chromosome failed");
      break;
    }
    m.settings.demes.flushWalkOutput(nullptr, nullptr, nullptr);
    recs += m.settings.demes.totNumRecs;
  }
  state.counters["recombinations"] =
      benchmark::Counter(static_cast<double>(recs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ShortChromosomeHighRate)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
