// Data sets through the data-set loop: 100 genes x 10000 independent
// non-recombining DNA loci at theta = 10 per locus, written as Korvanel
// project files or not, and eight recombining chromosomes, on 1 to 8 threads
// with the same batches. The counter
// maxRSS_MB is the peak resident size of the process so far.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "settings/commandLine.h"
#include "settings/dataSetLoop.h"
#include "settings/simSettings.h"
#include "tests/support.h"

namespace {

benchmark::State* g_state = nullptr;
int g_dataSets = 1;

// Runs the benchmark loop inside the program's work of the data type, on
// the model the program built.
TIterationEnd benchWork(TEntryState& st) {
  TSimSettings& s = *st.settings;
  prepareDataSetRun(s);
  for (auto _ : *g_state) {
    int counter = 0;
    bool sfs = false;
    if (!s.generateDataPerSimulation(g_dataSets, counter, 0, 0, 0, nullptr, nullptr, sfs, 0, 0,
                                     st.korBatchFile)) {
      g_state->SkipWithError("data-set loop failed");
      break;
    }
  }
  return ITERATION_LONG_END;
}

void runModel(benchmark::State& state, std::string const& par, char const* batches,
              bool writeFiles = true) {
  brmtest::ScopedWorkDir dir("brm_bench");
  std::ofstream("m.par") << par;
  const std::string threads = std::to_string(state.range(0));
  std::vector<std::string> args = {"brindlemoor", "-i", "m.par", "-n",    "1",  "-r",
                                   "1",           "-q", "-B",    batches, "-c", threads};
  std::vector<char*> argv;
  OUTPUT_KORVANEL = true;
  if (!writeFiles) args.push_back("-x");
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  g_state = &state;
  std::cout.setstate(std::ios::failbit);  // the program's own lines
  runProgram(static_cast<int>(args.size()), argv.data(), benchWork);
  std::cout.clear();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["maxRSS_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

std::string model(std::string const& loci, std::string const& block) {
  return "//demes\n1\n//sizes\n1000\n//samples\n100\n//growth\n0\n//matrices\n0\n"
         "//events\n0 historical event\n//loci\n" +
         loci + "\n//blocks\n1\n//per block\n" + block + "\n";
}

// theta = 2 N mu L = 2 x 1000 x 5e-6 x 1000 = 10 per locus.
void BM_NoRecDNALoci(benchmark::State& state) {
  runModel(state, model("10000 0", "DNA 1000 0 5e-6 0.33"), "16");
}
BENCHMARK(BM_NoRecDNALoci)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same without the project files (-x): the simulation and the merge.
void BM_NoRecDNALociNoFiles(benchmark::State& state) {
  runModel(state, model("10000 0", "DNA 1000 0 5e-6 0.33"), "16", false);
}
BENCHMARK(BM_NoRecDNALociNoFiles)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Eight recombining chromosomes of 100000 sites, rho = theta = 20 each.
void BM_RecombiningChromosomes(benchmark::State& state) {
  runModel(state, model("8 0", "DNA 100000 1e-7 1e-7 0.33"), "8");
}
BENCHMARK(BM_RecombiningChromosomes)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
