// Batches of spectrum simulations: the split of the simulations, the
// expected spectrum of the standard coalescent, sums that do not depend on
// the thread count, and a genealogy that cannot complete.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "settings/entry.h"
#include "settings/runWideSettings.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/spectrumBatches.h"
#include "tests/support.h"

namespace {

// The cases imply numBatches = min(n, maxBatches), perBatch = n / numBatches and lastBatch holding
// the rest; for example, n = 100 and maxBatches = 7 give 7 batches of 14 with the last taking 100
// - 6 * 14 = 16.
TEST(SpectrumBatches, SplitOfTheSimulations) {
  struct Case {
    int n, maxBatches;
    int batches, per, last;
  };
  const Case cases[] = {
      {10, 4, 4, 2, 4}, {3, 12, 3, 1, 1},    {12, 12, 12, 1, 1},
      {1, 1, 1, 1, 1},  {100, 7, 7, 14, 16}, {5, 100, 5, 1, 1},
  };
  for (Case const& c : cases) {
    TBatchSplit s = splitSimulations(c.n, c.maxBatches);
    EXPECT_EQ(s.numBatches, c.batches) << c.n << " " << c.maxBatches;
    EXPECT_EQ(s.perBatch, c.per) << c.n << " " << c.maxBatches;
    EXPECT_EQ(s.lastBatch, c.last) << c.n << " " << c.maxBatches;
    int total = 0;
    // Summing the per-batch counts checks that the batches cover exactly n simulations, none lost
    // or counted twice.
    for (int b = 0; b < s.numBatches; ++b) total += simulationsOfBatch(s, b);
    EXPECT_EQ(total, c.n);
  }
}

// What the test work leaves: per call of the driver, the DAF cells 1..n-1
// of the one-deme spectrum, and the driver's results.
struct TBatchLog {
  // Each vector holds indices 0 through AFS::sampSize[0], so n + 1 values; the tests read only
  // 1..n-1.
  std::vector<std::vector<double>> cells;
  std::vector<int> results;
};
// These are globals because runProgram takes runDriverCalls as a plain function, so the tests pass
// their settings and read the results through them.
TBatchLog g_log;
int g_calls = 1;
int g_simsPerCall = 1000;

TIterationEnd runDriverCalls(TEntryState& st) {
  TSimSettings& s = *st.settings;
  for (int r = 0; r < g_calls; ++r) {
    // Each call resets the active spectrum first, so each logged spectrum comes from that call's
    // simulations only.
    s.resetActiveSFS();
    int unused = 0;
    g_log.results.push_back(s.generateSFSPerSimulationVer2(g_simsPerCall, unused));
    std::vector<double> v;
    AFS* a = s.demes.expDAF;
    // Without a DAF spectrum an empty vector is logged, which the size checks in the tests then
    // reject.
    if (a && a->jointSFS) {
      for (int i = 0; i <= AFS::sampSize[0]; ++i) v.push_back(a->jointSFS[0][0][0][i]);
    }
    g_log.cells.push_back(v);
  }
  return ITERATION_LONG_END;
}

class BatchRuns : public ::testing::Test {
 protected:
  std::unique_ptr<brmtest::ScopedWorkDir> workDir;
  std::string out, err;

  void SetUp() override {
    // The log is global, so each test clears it before running.
    g_log = TBatchLog();
    workDir.reset(new brmtest::ScopedWorkDir("brm_batches"));
    ASSERT_TRUE(workDir->ok());
    // Each test starts from one thread with both spectrum flags off.
    TSimSettings::numThreads = 1;
    TSimSettings::compDAF = TSimSettings::compMAF = false;
  }
  // Restores the run-wide settings so the next test does not inherit this one's options.
  void TearDown() override { resetRunWideSettings(); }

  int run(std::vector<std::string> args) {
    args.insert(args.begin(), "brindlemoor");
    std::vector<char*> argv;
    // The pointers point into the strings of args, which stay alive until runProgram returns.
    for (auto& a : args) argv.push_back(&a[0]);
    // A null entry ends argv, as it does for main.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = runProgram(static_cast<int>(args.size()), argv.data(), runDriverCalls);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return status;
  }
};

char const* const kOneDeme =
    "//Number of population samples (demes)\n1\n//Population effective sizes (number of genes)\n"
    "10000\n//Sample sizes\n10\n//Growth rates\n0\n//Number of migration matrices\n0\n"
    "//historical event\n0 historical event\n//Number of independent loci [chromosome]\n1 0\n"
    "//Per chromosome: Number of linkage blocks\n1\n//per Block: data type, num loci, rec. "
    "rate and mut rate + optional parameters\nFREQ 1 0 1e-7\n";

TEST_F(BatchRuns, ExpectedSpectrumOfTheStandardCoalescent) {
  // Cell i of the expected DAF spectrum is proportional to 1/i; twenty
  // independent calls of the driver give the mean and its standard error.
  std::ofstream("m.par") << kOneDeme;
  g_calls = 20;
  g_simsPerCall = 1000;
  ASSERT_EQ(run({"-i", "m.par", "-n", "1000", "-d", "-B", "6", "-r", "3", "-q"}), 0) << err;
  ASSERT_EQ(g_log.cells.size(), 20u);
  const int n = 10;
  double an = 0;
  // an is the harmonic number of n - 1; for n = 10 it is about 2.829, so cell 1 expects about
  // 0.354 and cell 9 about 0.039.
  for (int i = 1; i < n; ++i) an += 1.0 / i;
  for (int i = 1; i < n; ++i) {
    double sum = 0, sum2 = 0;
    for (auto const& c : g_log.cells) {
      ASSERT_EQ(c.size(), static_cast<size_t>(n + 1));
      double total = 0;
      for (int j = 1; j < n; ++j) total += c[static_cast<size_t>(j)];
      // Each cell is divided by the total of cells 1..n-1, so its scale does not depend on the
      // mutation rate or the tree lengths.
      double x = c[static_cast<size_t>(i)] / total;
      sum += x;
      sum2 += x * x;
    }
    const double k = static_cast<double>(g_log.cells.size());
    const double mean = sum / k;
    // (sum2 / k - mean^2) is the variance with divisor k; dividing it by k - 1 gives the squared
    // standard error of the mean.
    const double se = std::sqrt((sum2 / k - mean * mean) / (k - 1));
    EXPECT_NEAR(mean, (1.0 / i) / an, 5 * se) << "cell " << i;
  }
  // A driver result of 1 means the call completed.
  for (int r : g_log.results) EXPECT_EQ(r, 1);
}

TEST_F(BatchRuns, SumsDoNotDependOnTheThreadCount) {
  std::ofstream("m.par") << kOneDeme;
  g_calls = 2;
  g_simsPerCall = 500;
  std::vector<std::vector<double>> first;
  // These three thread counts must all give the same sums.
  for (char const* threads : {"1", "4", "0"}) {
    g_log = TBatchLog();
    ASSERT_EQ(run({"-i", "m.par", "-n", "500", "-d", "-B", "7", "-c", threads, "-r", "3", "-q"}), 0)
        << err;
    ASSERT_EQ(g_log.cells.size(), 2u);
    // The first run becomes the reference for the later ones.
    if (first.empty()) first = g_log.cells;
    // Bit for bit: the batch spectra are added in batch order.
    EXPECT_EQ(g_log.cells, first) << threads << " threads";
    // The two calls within one run must differ, so each call draws new genealogies.
    EXPECT_NE(g_log.cells[0], g_log.cells[1]);
  }
}

TEST_F(BatchRuns, AGenealogyThatCannotCompleteFailsTheCall) {
  // Two demes without migration or events never find a common ancestor.
  std::ofstream("m.par")
      << "//Number of population samples (demes)\n2\n//Population effective sizes\n1000\n1000\n"
         "//Sample sizes\n3\n3\n//Growth rates\n0\n0\n//Number of migration matrices\n0\n"
         "//historical event\n0 historical event\n//Number of independent loci\n1 0\n"
         "//Per chromosome: Number of linkage blocks\n1\n//per Block\nFREQ 1 0 1e-7\n";
  g_calls = 1;
  g_simsPerCall = 4;
  for (char const* threads : {"1", "2"}) {
    g_log = TBatchLog();
    // The program still exits with 0; only the driver's result shows the failure.
    ASSERT_EQ(run({"-i", "m.par", "-n", "4", "-d", "-B", "2", "-c", threads, "-r", "3", "-q"}), 0)
        << err;
    ASSERT_EQ(g_log.results.size(), 1u);
    EXPECT_EQ(g_log.results[0], 0) << threads << " threads";
    // The coalescent's step message on the error stream shows why the call failed.
    EXPECT_NE(err.find("Num. steps in coalescent process: "), std::string::npos) << err;
  }
}

}  // namespace
