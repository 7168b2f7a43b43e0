// Data sets through the data-set loop: 100 genes x 10000 independent
// non-recombining DNA loci at theta = 10 per locus, written as Korvanel
// project files or not, and eight recombining chromosomes, on 1 to 8 threads
// with the same batches; and the three cases of the data path against scrm
// (bench/scrm_compare.sh):
//   A  100 genes, 10000 loci of 1000 sites, theta = 10 per locus, -I -B 8,
//      project files               (scrm 100 10000 -t 10)
//   B  100 genes, one chromosome of 10^7 sites, rho = theta = 4000, project
//      files                       (scrm 100 1 -t 4000 -r 4000 10000000 -l 0)
//   C  2000 data sets of one chromosome of 10^4 sites, 20 genes,
//      rho = theta = 20, project files (scrm 20 2000 -t 20 -r 20 10000 -l 0)
// The counter maxRSS_MB is the peak resident size of the process so far.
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
              bool writeFiles = true, std::vector<std::string> const& extra = {},
              int dataSets = 1) {
  brmtest::ScopedWorkDir dir("brm_bench");
  std::ofstream("m.par") << par;
  const std::string threads = std::to_string(state.range(0));
  const std::string n = std::to_string(dataSets);
  std::vector<std::string> args = {"brindlemoor", "-i", "m.par", "-n",    n,    "-r",
                                   "1",           "-q", "-B",    batches, "-c", threads};
  std::vector<char*> argv;
  OUTPUT_KORVANEL = true;
  g_dataSets = dataSets;
  if (!writeFiles) args.push_back("-x");
  args.insert(args.end(), extra.begin(), extra.end());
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

std::string model(std::string const& loci, std::string const& block,
                  std::string const& size = "1000", std::string const& sample = "100") {
  return "//demes\n1\n//sizes\n" + size + "\n//samples\n" + sample +
         "\n//growth\n0\n//matrices\n0\n"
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

// Case A: theta = 10 per locus under infinite sites, 8 batches.
void BM_CaseA(benchmark::State& state) {
  runModel(state, model("10000 0", "DNA 1000 0 5e-6 0.33"), "8", true, {"-I"});
}
BENCHMARK(BM_CaseA)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Case B: N = 20000 gene copies, rho = theta = 2 N 1e-8 (10^7 - 1) = 4000.
void BM_CaseB(benchmark::State& state) {
  runModel(state, model("1 0", "DNA 10000000 1e-8 1e-8 0.33", "20000"), "1");
}
BENCHMARK(BM_CaseB)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Case C: N = 1000 gene copies, rho = theta = 2 N 1e-6 10^4 = 20.
void BM_CaseC(benchmark::State& state) {
  runModel(state, model("1 0", "DNA 10000 1e-6 1e-6 0.33", "1000", "20"), "12", true, {}, 2000);
}
BENCHMARK(BM_CaseC)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
