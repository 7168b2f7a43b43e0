// The set-up of a large sample before its first genealogy: the records of
// the genealogy with their count arrays and the binding of the tips to the
// lineage lists, for 50 islands of 10^5 genes with 2000 and 20000 genes
// each (10^5 and 10^6 genes). Counters: the memory the set-up takes per
// gene (the rise of the peak resident size of the process over the set-up,
// after the peak is reset through /proc/self/clear_refs; 0 when it cannot
// be reset) and the genes set up per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "bench/benchModels.h"
#include "coalescent/deme.h"

namespace {

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"); 0 when absent.
long statusKB(std::string const& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

// Sets the peak resident size back to the current one; false when the
// kernel does not allow it.
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.close();
  return static_cast<bool>(out);
}

void BM_SetUpOfIslands(benchmark::State& state) {
  const int genesPerDeme = static_cast<int>(state.range(0));
  constexpr int kDemes = 50;
  benchModels::initializeTablesOnce();
  double bytes = 0;
  int64_t genes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto model = std::make_unique<benchModels::ModelArrays>();
    model->islands(kDemes, 100000, genesPerDeme, 1e-5);
    auto dc = std::make_unique<TDemeCollection>();
    benchModels::createDemes(*dc, *model);
    dc->isMigration = true;
    const bool peakReset = resetPeak();
    const long before = statusKB("VmRSS");
    state.ResumeTiming();
    if (!dc->create_lineagesNoRec(model->samples, 100)) {
      state.SkipWithError("set-up failed");
      break;
    }
    state.PauseTiming();
    if (peakReset) bytes = 1024.0 * static_cast<double>(statusKB("VmHWM") - before);
    genes += static_cast<int64_t>(kDemes) * genesPerDeme;
    dc.reset();
    state.ResumeTiming();
  }
  state.counters["bytes/gene"] = bytes / (static_cast<double>(kDemes) * genesPerDeme);
  state.counters["genes/s"] =
      benchmark::Counter(static_cast<double>(genes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SetUpOfIslands)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
