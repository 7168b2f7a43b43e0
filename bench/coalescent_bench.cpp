// Whole genealogies per second of the continuous-time coalescent: one deme
// of 10 to 10000 genes, and ten demes of ten genes under island migration.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "coalescent/deme.h"

namespace {

// A model built through the collection's API as the program entry does.
struct BenchModel {
  MY_TArrayAsVector<TMigrationMatrix> mats{0, 10};
  MY_TArrayAsVector<long> sizes{0, 10};
  MY_TArrayAsVector<int> samples{0, 10};
  MY_TArrayAsVector<double> zeros{0, 10};
  MY_TSArrayAsVector<THistoricalEvent> events{1, 10};
  std::unique_ptr<GlobalRandom> rng{new GlobalRandom()};
  TDemeCollection dc;

  BenchModel(int numDemes, long size, int genesPerDeme, double migrationPerGeneration) {
    static bool tables = false;
    if (!tables) {
      GlobalRandom::initializeLookUpTables();
      tables = true;
    }
    TMigrationMatrix m;
    m.size = numDemes;
    m.allocate_matrix();
    for (int a = 0; a < numDemes; ++a)
      for (int b = 0; b < numDemes; ++b)
        m.rows[a][b] = a == b ? 0.0 : migrationPerGeneration * TDemeCollection::CTTimeUnit;
    mats.Add(m);
    for (int d = 0; d < numDemes; ++d) {
      sizes.Add(size);
      samples.Add(genesPerDeme);
      zeros.Add(0.0);
    }
    TNode::numPop = numDemes;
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
    dc.create_lineagesNoRec(samples, 1);
    TDemeCollection::calcInvNChoose2(numDemes * genesPerDeme);
    TDemeCollection::iniNumLineages = dc.count_all_lineages();
    dc.computeEmigrProbaForAllMigrMatrices(1);
    computeInitDemeSizeCT(dc);
    rng->InitializeGenerator(12345);
    dc.ranGen = rng.get();
  }

  int genealogy() {
    dc.reset(sizes, zeros);
    return dc.buildTreeNoRecContinousTime();
  }
};

void run(benchmark::State& state, BenchModel& m) {
  int64_t done = 0;
  for (auto _ : state) {
    if (m.genealogy() != 1) {
      state.SkipWithError("genealogy failed");
      break;
    }
    benchmark::DoNotOptimize(m.dc.tree.root);
    ++done;
  }
  state.counters["genealogies/s"] =
      benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}

void BM_OneDeme(benchmark::State& state) {
  BenchModel m(1, 10000, static_cast<int>(state.range(0)), 0.0);
  run(state, m);
}
BENCHMARK(BM_OneDeme)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_IslandTenDemesOfTen(benchmark::State& state) {
  BenchModel m(10, 1000, 10, 0.001);
  run(state, m);
}
BENCHMARK(BM_IslandTenDemesOfTen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
