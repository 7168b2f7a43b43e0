// Cost of expected spectra: one genealogy of the spectrum-only coalescent
// with its spectrum updates, beside the same genealogy without updates and
// the full engine's bare genealogy, for one deme of 10, 100 and 1000 genes,
// for three island demes of ten genes with their joint (multidimensional)
// spectrum, and for one deme of two epochs.  Each run also reports the heap
// allocations per genealogy, which must be 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "bench/benchModels.h"
#include "coalescent/deme.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// The replacements are kept out of line, so that the compiler pairs every
// new with its delete through these functions only.
__attribute__((noinline)) void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

enum class Kind { FullBare, FreqBare, FreqWithSpectra };

// A model built through the collection's API as the program entry and the
// spectrum batches do, with the run's expected DAF spectra.
struct BenchModel : benchModels::ModelArrays {
  std::vector<int> pools;
  std::unique_ptr<GlobalRandom> rng{new GlobalRandom()};
  TDemeCollection dc;

  // With changeTime > 0, the size of deme 0 is sizeRatio times larger
  // before changeTime generations ago.
  BenchModel(int numDemes, long size, int genesPerDeme, double migrationPerGeneration, bool multi,
             int64_t changeTime = 0, double sizeRatio = 1.0) {
    benchModels::initializeTablesOnce();
    islands(numDemes, size, genesPerDeme, migrationPerGeneration);
    if (changeTime > 0) {
      THistoricalEvent e;
      e.time = changeTime;
      e.source = e.sink = 0;
      e.migrants = 0;
      e.newSize = sizeRatio;
      e.keepGrowth = true;
      e.newGrowthRate = 0;
      e.keepMigrMat = true;
      e.newMigrMat = -1;
      events.Add(e);
    }
    for (int d = 0; d < numDemes; ++d) pools.push_back(d);
    TSimSettings::sfsPools = pools.data();
    TSimSettings::compDAF = true;
    TSimSettings::compMAF = false;
    TSimSettings::isMultiSFS = multi;
    benchModels::createDemes(dc, *this);
    dc.numEvents = events.count;
    dc.isMigration = true;
    benchModels::createLineages(dc, *this, 1, numDemes * genesPerDeme);
    AFS::numDemes = numDemes;
    AFS::numSFSPools = 0;
    if (multi) {
      dc.expMultiSFSDAF = new multiSFS(dc, false);
    } else {
      dc.expDAF = new AFS(false);
      dc.expDAF->createArrays(dc);
    }
    benchModels::seedGenerator(dc, rng, 12345);
  }
  ~BenchModel() { TSimSettings::sfsPools = nullptr; }

  int genealogy(Kind k) {
    if (k == Kind::FullBare) {
      dc.reset(sizes, zeros);
      return dc.buildTreeNoRecContinousTime();
    }
    // Without updates the engine leaves the spectra to a pass after the
    // genealogy, which is not run here.
    TSimSettings::computePooledSFS = k == Kind::FreqBare;
    dc.resetIniNumLineagesAndNumGrowingDemes();
    dc.initialize_growth_rates(zeros);
    const int r = dc.buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth();
    dc.reset(sizes, zeros);
    TSimSettings::computePooledSFS = false;
    return r;
  }
};

void run(benchmark::State& state, BenchModel& m, Kind k) {
  if (m.genealogy(k) != 1) state.SkipWithError("genealogy failed");  // first-use allocations
  int64_t done = 0;
  const long before = allocations.load();
  for (auto _ : state) {
    if (m.genealogy(k) != 1) {
      state.SkipWithError("genealogy failed");
      break;
    }
    benchmark::DoNotOptimize(m.dc.tree.root);
    ++done;
  }
  state.counters["genealogies/s"] =
      benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  state.counters["allocs/genealogy"] =
      done > 0 ? static_cast<double>(allocations.load() - before) / done : 0.0;
}

void BM_OneDeme(benchmark::State& state) {
  BenchModel m(1, 10000, static_cast<int>(state.range(0)), 0.0, false);
  run(state, m, static_cast<Kind>(state.range(1)));
}
// Second argument: 0 full engine bare, 1 spectrum-only engine bare, 2 with
// its spectrum updates.
BENCHMARK(BM_OneDeme)->ArgsProduct({{10, 100, 1000}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

void BM_ThreeDemesJointSpectrum(benchmark::State& state) {
  BenchModel m(3, 1000, 10, 0.0005, true);
  run(state, m, static_cast<Kind>(state.range(0)));
}
BENCHMARK(BM_ThreeDemesJointSpectrum)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The model of an estimation of two epochs: one deme of 10000 genes, 4
// times larger before 2000 generations ago, 20 genes (arguments as for
// BM_OneDeme's second).
void BM_TwoEpochs(benchmark::State& state) {
  BenchModel m(1, 10000, 20, 0.0, false, 2000, 4.0);
  run(state, m, static_cast<Kind>(state.range(0)));
}
BENCHMARK(BM_TwoEpochs)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
