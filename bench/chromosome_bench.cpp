// Whole recombining chromosomes: n = 100 genes in one deme, one DNA block of
// 10^7 sites, rho = theta = 4000 (in units of twice the deme size in gene
// copies, the mean coalescence time of a pair). The walk with its mutations
// against the bare replays of the same walk (geometric gaps and replays,
// nothing else).
//
// The same model in scrm's units (N0 = deme size / 2, SMC' for -l 0):
//   scrm 100 1 -t 4000 -r 4000 10000000 -l 0
#include <benchmark/benchmark.h>

#include <memory>

#include "coalescent/deme.h"
#include "recombination/chromosomeWalk.h"
#include "bench/benchModels.h"
#include "settings/simSettings.h"

namespace {

constexpr int kGenes = 100;
constexpr long kSize = 20000;
constexpr int64_t kSites = 10000000;
constexpr double kTheta = 4000, kRho = 4000;

struct ChromModel : benchModels::ModelArrays {
  std::unique_ptr<GlobalRandom> rng{new GlobalRandom()};
  TSimSettings settings;
  TBlock block;

  int64_t sites;

  explicit ChromModel(int64_t sites_ = kSites, double theta = kTheta, double rho = kRho)
      : sites(sites_) {
    benchModels::initializeTablesOnce();
    consoleOutput = false;
    TSimSettings::numPolSitesToKeepInMemory = 0;
    TSimSettings::recordMRCAs = false;
    TSimSettings::outputTree = false;
    TDemeCollection& dc = settings.demes;
    islands(1, kSize, kGenes, 0.0);
    settings.demeSizes = sizes;
    settings.growthRates = zeros;
    settings.dataType = DNA;
    benchModels::createDemes(dc, *this);
    dc.isMigration = true;
    benchModels::createLineages(dc, *this, 1, kGenes);
    benchModels::seedGenerator(dc, rng, 12345);
    dc.numSites = sites;
    dc.isRecombining = true;
    TDemeCollection::allocatePolSitesInfo(1);
    dc.curPolSitesInfo = &TDemeCollection::polSitesInfo[0];

    block.dataType = DNA;
    block.firstMarker = 0;
    block.numMarkers = sites;
    block.lastMarker = sites - 1;
    block.mutRate = theta / (2.0 * kSize * sites);
    block.recRate = rho / (2.0 * kSize * (sites - 1));
    settings.createNewChromStructures(1);
    settings.blocks[0].Add(block);
    settings.numBlocks[0] = 1;
    settings.numSitesPerStructure[0] = sites;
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
    int64_t P = 0, left = sites;
    dc.treeLength = dc.tree.root->calcTreeSizeC();
    while (left > 1) {
      const double l =
          static_cast<double>(static_cast<long>(dc.treeLength * TDemeCollection::CTTimeUnit)) *
          block.recRate;
      const int64_t gap = geometricGap(dc.ranGen->logUniform(), l, left);
      if (gap >= left) break;
      P += gap;
      left -= gap;
      dc.tree.locateRecombinationsOnTreeC(1, dc.treeLength, &dc);
      if (dc.replayBuildTreeWithRecs(settings, static_cast<int>(P)) != 1) return false;
      dc.treeLength = dc.tree.root->calcTreeSizeC();
    }
    return true;
  }
};

void BM_ChromosomeWithMutations(benchmark::State& state) {
  ChromModel m;
  int64_t sites = 0, recs = 0;
  for (auto _ : state) {
    if (!m.firstTree() || m.settings.demes.sprinkleMutationsRec(m.settings, 0) != 1) {
      state.SkipWithError("chromosome failed");
      break;
    }
    m.settings.demes.flushWalkOutput(nullptr, nullptr, nullptr);
    sites += TDemeCollection::polSitesInfo[0].count;
    recs += m.settings.demes.totNumRecs;
  }
  state.counters["segregating sites"] =
      benchmark::Counter(static_cast<double>(sites), benchmark::Counter::kAvgIterations);
  state.counters["recombinations"] =
      benchmark::Counter(static_cast<double>(recs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ChromosomeWithMutations)->Unit(benchmark::kMillisecond);

void BM_ChromosomeBareReplays(benchmark::State& state) {
  ChromModel m;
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
  ChromModel m(200, 10, static_cast<double>(state.range(0)));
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
