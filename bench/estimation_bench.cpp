// Time of one likelihood evaluation of an estimation (values into the
// template, the text re-read, the demes rebuilt, 10^5 expected-spectrum
// genealogies of 20 genes in batches, normalisation and likelihood), one
// deme of 10000 genes, on 1 and 8 threads. Run the program's start-up on a
// template and an estimation file in a temporary directory, then time the
// evaluations inside the iteration.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "inference/demogInference.h"
#include "settings/entry.h"
#include "settings/simSettings.h"
#include "tests/support.h"

namespace {

benchmark::State* g_state = nullptr;
// false: whole evaluations of a trial value; true: the likelihood of the
// model as it stands (batches, normalisation, likelihood), without the
// template, the re-read and the demes.
bool g_batchesOnly = false;

TIterationEnd timeEvaluations(TEntryState& st) {
  TSimSettings& s = *st.settings;
  TBrentMinimization brent;
  TObsAFS* none = nullptr;
  brent.setupBrenMinimizationSettings(st.run.numSims, st.run.numSims, nullptr, none, &s);
  if (chdir(s.genericName.str) != 0) {
    g_state->SkipWithError("no output directory");
    return ITERATION_STOP_RUN;
  }
  TOutputFile* stream = nullptr;
  my_string name = s.genericName + ".bench_lhoods";
  if (!s.readObservedSFS(true, true, brent.obsSFS, stream, true, false, name, true)) {
    g_state->SkipWithError("observed spectrum not read");
    return ITERATION_STOP_RUN;
  }
  brent.writeEachLhood = false;
  brent.curParams = &s.sampleParameters;
  double x = 9000;
  for (auto _ : *g_state) {
    benchmark::DoNotOptimize(g_batchesOnly ? brent.computeLhoodBySimulationNoRec(false)
                                           : brent.computeLhoodForParameterNew(0, x));
    x = x < 11000 ? x + 100 : 9000;
  }
  if (brent.numFailedLhoods > 0) g_state->SkipWithError("an evaluation failed");
  delete stream;
  if (chdir("..") != 0) g_state->SkipWithError("cannot change back");
  return ITERATION_SHORT_END;
}

void writeInputs() {
  std::ofstream("m.tpl") << "//Number of population samples (demes)\n1\n"
                            "//Population effective sizes (number of genes)\nNPOP\n"
                            "//Sample sizes\n20\n//Growth rates\n0\n"
                            "//Number of migration matrices\n0\n"
                            "//historical event\n0 historical event\n"
                            "//Number of independent loci [chromosome]\n1 0\n"
                            "//Per chromosome: Number of linkage blocks\n1\n"
                            "//per Block: data type, num loci, rec. rate and mut rate\n"
                            "FREQ 1 0 1e-7\n";
  std::ofstream("m.est") << "[PARAMETERS]\n1 NPOP unif 1000 100000 output\n";
  std::ofstream obs("m_DAFpop0.obs");
  obs << "1 observations\n";
  for (int i = 0; i <= 20; ++i) obs << "\td" << i;
  obs << "\n";
  double poly = 0;
  std::vector<double> cells(21, 0);
  for (int i = 1; i < 20; ++i) poly += cells[static_cast<size_t>(i)] = std::round(2000.0 / i);
  cells[0] = 1e6 - poly;
  for (int i = 0; i <= 20; ++i) obs << (i ? "\t" : "") << cells[static_cast<size_t>(i)];
  obs << "\n";
}

void runEvaluations(benchmark::State& state, bool batchesOnly) {
  g_batchesOnly = batchesOnly;
  char tmpl[] = "/tmp/brm_bench_estimXXXXXX";
  char* dir = mkdtemp(tmpl);
  char* old = getcwd(nullptr, 0);
  if (!dir || !old || chdir(dir) != 0) {
    state.SkipWithError("no temporary directory");
    free(old);
    return;
  }
  writeInputs();
  std::string threads = std::to_string(state.range(0));
  std::vector<std::string> args = {"brindlemoor", "-t", "m.tpl", "-e", "m.est", "-n",
                                   "100000",      "-d", "-Z",    "-B", "24",    "-c",
                                   threads,       "-r", "1",     "-q"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  g_state = &state;
  runProgram(static_cast<int>(args.size()), argv.data(), timeEvaluations);
  if (chdir(old) != 0) state.SkipWithError("cannot return");
  free(old);
  brmtest::removeTree(dir);
}

}  // namespace

void BM_LikelihoodEvaluation(benchmark::State& state) { runEvaluations(state, false); }
void BM_SpectrumBatchesOnly(benchmark::State& state) { runEvaluations(state, true); }

BENCHMARK(BM_LikelihoodEvaluation)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectrumBatchesOnly)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
