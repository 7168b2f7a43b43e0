// Mutation placement on a genealogy of 100 genes against the time to build
// that genealogy: a 10,000-site DNA block and 100 microsatellite loci, both
// at theta = 2 N mu = 10 per locus (one deme of N = 10,000 genes).
#include <benchmark/benchmark.h>

#include <memory>

#include "coalescent/deme.h"
#include "settings/simSettings.h"

namespace {

constexpr long kDemeSize = 10000;
constexpr int kGenes = 100;
constexpr int kDNASites = 10000;
constexpr double kDNARate = 10.0 / (2.0 * kDemeSize * kDNASites);  // per site
constexpr double kMicrosatRate = 10.0 / (2.0 * kDemeSize);          // per locus

struct BenchModel {
  MY_TArrayAsVector<TMigrationMatrix> mats{0, 10};
  MY_TArrayAsVector<long> sizes{0, 10};
  MY_TArrayAsVector<int> samples{0, 10};
  MY_TArrayAsVector<double> zeros{0, 10};
  MY_TSArrayAsVector<THistoricalEvent> events{1, 10};
  std::unique_ptr<GlobalRandom> rng{new GlobalRandom()};
  TDemeCollection dc;

  BenchModel() {
    static bool tables = false;
    if (!tables) {
      GlobalRandom::initializeLookUpTables();
      tables = true;
    }
    TMigrationMatrix m;
    m.size = 1;
    m.allocate_matrix();
    m.rows[0][0] = 0.0;
    mats.Add(m);
    sizes.Add(kDemeSize);
    samples.Add(kGenes);
    zeros.Add(0.0);
    TNode::numPop = 1;
    dc.create_demes(&mats);
    dc.initialize_deme_size(sizes);
    dc.initialize_growth_rates(zeros);
    dc.initialize_events(events);
    dc.initialize_samp_size(samples);
    dc.initialize_sample_ages(zeros);
    dc.initialize_inbreeding_coefficients(zeros);
    dc.numEvents = 0;
    TDemeCollection::isInbreeding = false;
    dc.isMigration = true;
    dc.create_lineagesNoRec(samples, kDNASites);
    TDemeCollection::calcInvNChoose2(kGenes);
    TDemeCollection::iniNumLineages = dc.count_all_lineages();
    dc.computeEmigrProbaForAllMigrMatrices(1);
    computeInitDemeSizeCT(dc);
    rng->InitializeGenerator(12345);
    dc.ranGen = rng.get();
    TDemeCollection::allocatePolSitesInfo(1);
    dc.curPolSitesInfo = &TDemeCollection::polSitesInfo[0];
    dc.curPolSitesInfo->delta = 1000;
    dc.buildTreeNoRecContinousTime();
    dc.tree.resetNodePolymSites();
    dc.tree.resetStepPolymSites(1000);
  }
  ~BenchModel() { TDemeCollection::releasePolSitesInfo(); }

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
  const double length = m.dc.tree.root->calcTreeSizeC();
  int64_t sites = 0;
  for (auto _ : state) {
    m.freshSites();
    m.dc.sprinkleDNAMutationsNoRec(0, kDNASites, kDNARate, 0.33, length);
    sites += m.dc.curPolSitesInfo->count;
  }
  state.counters["sites/chromosome"] =
      benchmark::Counter(static_cast<double>(sites), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DNABlock10000Sites)->Unit(benchmark::kMicrosecond);

void BM_Microsat100Loci(benchmark::State& state) {
  BenchModel m;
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
