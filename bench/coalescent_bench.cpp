// Whole genealogies per second of the continuous-time coalescent: one deme
// of 10 to 10000 genes, and ten demes of ten genes under island migration;
// and one genealogy of a sample of 1.2 x 10^6 genes, more coalescences than
// a fixed budget of a million events allowed.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/benchModels.h"
#include "coalescent/deme.h"

namespace {

// A model built through the collection's API as the program entry does.
struct BenchModel : benchModels::ModelArrays {
  std::unique_ptr<GlobalRandom> rng{new GlobalRandom()};
  TDemeCollection dc;

  BenchModel(int numDemes, long size, int genesPerDeme, double migrationPerGeneration) {
    benchModels::initializeTablesOnce();
    islands(numDemes, size, genesPerDeme, migrationPerGeneration);
    benchModels::createDemes(dc, *this);
    dc.isMigration = true;
    benchModels::createLineages(dc, *this, 1, numDemes * genesPerDeme);
    benchModels::seedGenerator(dc, rng, 12345);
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
BENCHMARK(BM_OneDeme)->Arg(1200000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IslandTenDemesOfTen(benchmark::State& state) {
  BenchModel m(10, 1000, 10, 0.001);
  run(state, m);
}
BENCHMARK(BM_IslandTenDemesOfTen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
