// The cost of taking a run's result files to disk, against the data sets
// that wrote them: the same data-set loop without any sync, with one
// syncfs of the file system of the results at the end of the run (what the
// program does), with an fsync of each result file and its folder at the
// end, and with an fsync of each file after every data set (what a commit
// of each data set on disk would cost). The counter sync_share_% is the
// time of that sync against the whole loop. Two runs: many
// small data sets (2000 data sets of one recombining chromosome of 10^4
// sites, 20 genes, project files and spectra) and few large ones (10 data
// sets of 100 genes x 1000 loci, project files, genotype tables and
// spectra). The files go to a folder under /tmp, or under BRM_BENCH_DIR when
// it is set (a disk of the kind the runs use: fsync costs nothing on tmpfs).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/outputFile.h"
#include "settings/commandLine.h"
#include "settings/dataSetLoop.h"
#include "settings/simSettings.h"
#include "tests/support.h"

namespace {

enum TSync { NO_SYNC = 0, SYNC_AT_END = 1, FSYNC_EACH_AT_END = 2, FSYNC_EACH_PER_DATA_SET = 3 };

benchmark::State* g_state = nullptr;
int g_dataSets = 1;
TSync g_sync = NO_SYNC;
// Seconds spent taking the results to disk and in the whole loop, over the
// iterations: their ratio is the cost of the sync apart from the noise of
// the data sets themselves.
double g_syncSeconds = 0;
double g_runSeconds = 0;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool timedSync(bool eachFile) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = syncResultFiles(eachFile);
  g_syncSeconds += secondsSince(start);
  return ok;
}

TIterationEnd benchWork(TEntryState& st) {
  TSimSettings& s = *st.settings;
  prepareDataSetRun(s);
  g_syncSeconds = g_runSeconds = 0;
  for (auto _ : *g_state) {
    // What other processes and the previous iteration left unwritten is
    // taken to disk first, untimed, so that the sync measured is this run's.
    g_state->PauseTiming();
    ::sync();
    g_state->ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    int counter = 0;
    bool sfs = false;
    bool ok = true;
    if (g_sync == FSYNC_EACH_PER_DATA_SET) {
      for (int i = 0; i < g_dataSets && ok; ++i) {
        ok = s.generateDataPerSimulation(1, counter, 0, 0, 0, nullptr, nullptr, sfs, 0, 0,
                                         st.korBatchFile) != 0;
        ok = ok && timedSync(true);
      }
    } else {
      ok = s.generateDataPerSimulation(g_dataSets, counter, 0, 0, 0, nullptr, nullptr, sfs, 0, 0,
                                       st.korBatchFile) != 0;
      if (ok && g_sync != NO_SYNC) ok = timedSync(g_sync == FSYNC_EACH_AT_END);
    }
    g_runSeconds += secondsSince(start);
    if (!ok) {
      g_state->SkipWithError("data-set loop failed");
      break;
    }
  }
  return ITERATION_LONG_END;
}

std::string model(std::string const& loci, std::string const& block, std::string const& sample) {
  return "//demes\n1\n//sizes\n1000\n//samples\n" + sample +
         "\n//growth\n0\n//matrices\n0\n//events\n0 historical event\n//loci\n" + loci +
         "\n//blocks\n1\n//per block\n" + block + "\n";
}

void runModel(benchmark::State& state, std::string const& par, int dataSets,
              std::vector<std::string> const& extra) {
  const char* given = std::getenv("BRM_BENCH_DIR");
  std::string folder = std::string(given ? given : "/tmp") + "/brm_durabilityXXXXXX";
  if (!mkdtemp(&folder[0])) {
    state.SkipWithError("no folder for the run");
    return;
  }
  char* cwd = getcwd(nullptr, 0);
  const std::string start = cwd ? cwd : ".";
  std::free(cwd);
  if (chdir(folder.c_str()) != 0) {
    state.SkipWithError("the folder of the run cannot be entered");
    return;
  }
  std::ofstream("m.par") << par;
  std::vector<std::string> args = {"brindlemoor", "-i", "m.par", "-n", std::to_string(dataSets),
                                   "-r", "1", "-q", "-c", "1"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  OUTPUT_KORVANEL = true;
  g_dataSets = dataSets;
  g_sync = static_cast<TSync>(state.range(0));
  g_state = &state;
  std::cout.setstate(std::ios::failbit);
  runProgram(static_cast<int>(args.size()), argv.data(), benchWork);
  std::cout.clear();
  if (chdir(start.c_str()) != 0) state.SkipWithError("cannot return");
  brmtest::removeTree(folder);
  static const char* const labels[] = {"no sync", "syncfs at the end (the program)",
                                       "fsync of each file at the end",
                                       "fsync of each file per data set"};
  state.SetLabel(labels[g_sync]);
  if (g_runSeconds > 0) state.counters["sync_share_%"] = 100 * g_syncSeconds / g_runSeconds;
}

void BM_ManySmallDataSets(benchmark::State& state) {
  runModel(state, model("1 0", "DNA 10000 1e-6 1e-6 0.33", "20"), 2000, {"-s", "0", "-d"});
}
BENCHMARK(BM_ManySmallDataSets)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FewLargeDataSets(benchmark::State& state) {
  runModel(state, model("1000 0", "DNA 1000 0 5e-6 0.33", "100"), 10, {"-s", "0", "-d", "-G"});
}
BENCHMARK(BM_FewLargeDataSets)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
