// Mutation placement on a genealogy of 100 genes against the time to build
// that genealogy: a 10,000-site DNA block and 100 microsatellite loci, both
// at theta = 2 N mu = 10 per locus (one deme of N = 10,000 genes).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/benchModels.h"
#include "coalescent/deme.h"
#include "settings/simSettings.h"

namespace {

constexpr long kDemeSize = 10000;
constexpr int kGenes = 100;
constexpr int kDNASites = 10000;
// Spreads a per-locus theta of 10 over the block: 10 / (2 x 10,000 x 10,000) = 5e-8 per site, so 2
// N mu summed over the 10,000 sites is 10.
constexpr double kDNARate = 10.0 / (2.0 * kDemeSize * kDNASites);  // per site
// Each microsatellite locus takes the whole theta of 10: 10 / (2 x 10,000) = 5e-4 per locus.
constexpr double kMicrosatRate = 10.0 / (2.0 * kDemeSize);         // per locus

struct BenchModel : benchModels::ModelArrays {
  std::unique_ptr<GlobalRandom> rng{new GlobalRandom()};
  TDemeCollection dc;

  // The order matters: the tables and demes come first, then the lineages and the seeded
  // generator, and the site-record array is allocated before the first tree is built. Each
  // mutation benchmark then sprinkles onto this one tree.
  BenchModel() {
    benchModels::initializeTablesOnce();
    islands(1, kDemeSize, kGenes, 0.0);
    benchModels::createDemes(dc, *this);
    dc.isMigration = true;
    benchModels::createLineages(dc, *this, kDNASites, kGenes);
    benchModels::seedGenerator(dc, rng, 12345);
    TDemeCollection::allocatePolSitesInfo(1);
    dc.curPolSitesInfo = &TDemeCollection::polSitesInfo[0];
    dc.curPolSitesInfo->delta = 1000;
    dc.buildTreeNoRecContinousTime();
    dc.tree.resetNodePolymSites();
    dc.tree.resetStepPolymSites(1000);
  }
  ~BenchModel() { TDemeCollection::releasePolSitesInfo(); }

  // Restores the model sizes with zero growth before each build; a return of 1 means the genealogy
  // finished, which the benchmark checks.
  int genealogy() {
    dc.reset(sizes, zeros);
    return dc.buildTreeNoRecContinousTime();
  }
  // Allele arrays and site list emptied for the next chromosome.
  void freshSites() {
    dc.tree.resetNodePolymSites();
    dc.curPolSitesInfo->count = 0;
    dc.numMutations = 0;
  }
};

void BM_Genealogy100Genes(benchmark::State& state) {
  BenchModel m;
  for (auto _ : state) {
    if (m.genealogy() != 1) {
      state.SkipWithError("genealogy failed");
      break;
    }
    benchmark::DoNotOptimize(m.dc.tree.root);
  }
}
BENCHMARK(BM_Genealogy100Genes)->Unit(benchmark::kMicrosecond);

void BM_DNABlock10000Sites(benchmark::State& state) {
  BenchModel m;
  // The tree length is measured once, outside the timed loop, because every iteration sprinkles
  // onto the same tree; only the placement of mutations is timed.
  const double length = m.dc.tree.root->calcTreeSizeC();
  int64_t sites = 0;
  for (auto _ : state) {
    m.freshSites();
    m.dc.sprinkleDNAMutationsNoRec(0, kDNASites, kDNARate, 0.33, length);
    sites += m.dc.curPolSitesInfo->count;
  }
  // kAvgIterations divides the summed site counts by the number of iterations, which gives the
  // mean number of polymorphic sites per chromosome.
  state.counters["sites/chromosome"] =
      benchmark::Counter(static_cast<double>(sites), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DNABlock10000Sites)->Unit(benchmark::kMicrosecond);

void BM_Microsat100Loci(benchmark::State& state) {
  BenchModel m;
  // One block of 100 loci, indexed 0 to 99, so lastMarker is numMarkers - 1.
  TBlock b;
  b.dataType = MICROSAT;
  b.numMarkers = 100;
  b.lastMarker = 99;
  b.mutRate = kMicrosatRate;
  int64_t mutations = 0;
  for (auto _ : state) {
    m.freshSites();
    mutations += m.dc.sprinkleMicrosatMutationsNoRec(b);
  }
  state.counters["mutations/chromosome"] =
      benchmark::Counter(static_cast<double>(mutations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Microsat100Loci)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
