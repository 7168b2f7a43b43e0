// The loop of iterations run in-process, with test work in place of the work
// of the data type.
#include "settings/entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <memory>
#include <vector>

#include "core/runStop.h"
#include "settings/runWideSettings.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"
#include "tests/support.h"

namespace {

const char* kModel =
    "//Number of population samples (demes)\n"
    "1\n"
    "//Population effective sizes (number of genes)\n"
    "10000\n"
    "//Sample sizes\n"
    "10\n"
    "//Growth rates\t: negative growth implies population expansion\n"
    "0\n"
    "//Number of migration matrices : 0 implies no migration between demes\n"
    "0\n"
    "//historical event: time, source, sink, migrants, new size, new growth rate, migr. matrix\n"
    "0 historical event\n"
    "//Number of independent loci [chromosome]\n"
    "1 0\n"
    "//Per chromosome: Number of linkage blocks\n"
    "1\n"
    "//per Block: data type, num loci, rec. rate and mut rate + optional parameters\n"
    "DNA 100 0 1e-7 0.33\n";

using brmtest::slurp;

// What the test work saw and what it answers.
struct WorkLog {
  int calls = 0;
  int failAt = -1;  // 0-based iteration whose data-set loop fails
  TIterationEnd end = ITERATION_LONG_END;
  std::vector<int> iterations;
  std::vector<std::string> runNames;
  bool batchSeedsMatch = true;
  bool entrySeedMatches = false;  // the entry's generator is stream 0
  int64_t seed = -1;
  std::string spectra;  // the expected spectra of the last iteration
  // Observed polymorphic-site counts each iteration found when its work
  // started (the work marks them afterwards).
  std::vector<double> siteCountsSeen;
};
WorkLog g_log;

TIterationEnd testWork(TEntryState& st) {
  ++g_log.calls;
  g_log.iterations.push_back(st.iteration);
  g_log.runNames.push_back(st.settings->korBatchFileName.str);
  g_log.seed = st.seed;
  // The entry's generator, untouched before the first iteration's work, holds
  // the buffers of a generator seeded with the stream seed of stream 0.
  if (g_log.calls == 1) {
    GlobalRandom fresh;
    fresh.InitializeGenerator(
        static_cast<long>(streamSeed(static_cast<uint64_t>(st.seed), ENTRY_STREAM)));
    g_log.entrySeedMatches = st.ranGen && st.ranGen->ranNums[0] == fresh.ranNums[0] &&
                             st.ranGen->logRanNums[0] == fresh.logRanNums[0] &&
                             st.ranGen->s0 == fresh.s0 && st.ranGen->s1 == fresh.s1;
  }
  // Every batch generator gives the draws of a generator seeded with the
  // stream seed of its batch.
  for (int b = 0; b < TSimSettings::numBatches; ++b) {
    GlobalRandom fresh;
    fresh.InitializeGenerator(
        static_cast<long>(streamSeed(static_cast<uint64_t>(st.seed), batchStream(b))));
    if (!ranGenArray || !ranGenArray[b] || ranGenArray[b]->uniform() != fresh.uniform())
      g_log.batchSeedsMatch = false;
  }
  // Describes the expected spectra built for the iteration: kind, shape.
  TDemeCollection const& dc = st.settings->demes;
  std::ostringstream sp;
  auto one = [&sp](const char* slot, AFS const* a) {
    if (!a) return;
    sp << slot << (a->isMAF ? ":maf" : ":daf") << ":pools" << AFS::numSFSPools << ":n"
       << a->totSampSize << (a->jointSFS ? "" : ":nocells") << " ";
  };
  auto multi = [&sp](const char* slot, multiSFS const* m) {
    if (!m) return;
    sp << slot << (m->isMAF ? ":maf" : ":daf") << ":cells" << m->totSFSEntries << " ";
  };
  one("expMAF", dc.expMAF);
  one("expDAF", dc.expDAF);
  multi("multiMAF", dc.expMultiSFSMAF);
  multi("multiDAF", dc.expMultiSFSDAF);
  if (dc.sfsCoord) sp << "coords";
  g_log.spectra = sp.str();
  if (AFS::totObsNumPolymSites) {
    g_log.siteCountsSeen.push_back(AFS::totObsNumPolymSites[0][0]);
    AFS::totObsNumPolymSites[0][0] = 77.0;  // left behind by this iteration
  }
  if (st.iteration == g_log.failAt) return DATA_SET_LOOP_FAILED;
  return g_log.end;
}

class EntryLoop : public ::testing::Test {
 protected:
  std::unique_ptr<brmtest::ScopedWorkDir> workDir;
  std::string dir, oldDir;
  std::string out, err;

  void SetUp() override {
    g_log = WorkLog();
    workDir.reset();  // a test may set up again inside its body
    workDir.reset(new brmtest::ScopedWorkDir("brm_entry"));
    ASSERT_TRUE(workDir->ok());
    dir = workDir->path();
    oldDir = workDir->oldDir();
    std::ofstream("model.par") << kModel;
    resetRunWideSettings();
  }
  void TearDown() override {
    EXPECT_EQ(chdir(oldDir.c_str()), 0);
    workDir.reset();
  }

  int run(std::vector<std::string> args, TWorkOfDataType work = testWork) {
    args.insert(args.begin(), "brindlemoor");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = runProgram(static_cast<int>(args.size()), argv.data(), work);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return status;
  }
};

TEST_F(EntryLoop, RepetitionsRunOneIterationEachWithGrowingTimingLines) {
  ASSERT_EQ(run({"-i", "model.par", "-n", "1", "-R", "3", "-r", "5"}), 0) << err;
  EXPECT_EQ(g_log.calls, 3);
  EXPECT_EQ(g_log.iterations, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(g_log.runNames.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(g_log.runNames[i].find("model_" + std::to_string(i + 1) + ".krb"), std::string::npos)
        << g_log.runNames[i];
  // Lines "\nIteration i/3 done in S.sss secs\n", in order.
  std::vector<double> times;
  const std::string head = "\nIteration ";
  for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    int i = 0, used = 0;
    char secs[32] = {0};
    if (std::sscanf(out.c_str() + at + head.size(), "%d/3 done in %31[0-9.] secs\n%n", &i, secs,
                    &used) < 2 ||
        used == 0)
      continue;
    const std::string text(secs);
    const size_t dot = text.find('.');
    EXPECT_TRUE(dot != std::string::npos && text.size() - dot == 4) << text;
    EXPECT_EQ(i, static_cast<int>(times.size()) + 1);
    times.push_back(std::stod(text));
  }
  ASSERT_EQ(times.size(), 3u) << out;
  EXPECT_LE(times[0], times[1]);
  EXPECT_LE(times[1], times[2]);
  EXPECT_NE(out.find("\nProgram total execution time: "), std::string::npos);
  // Each iteration's echo file ends with its timing line.
  for (int i = 1; i <= 3; ++i) {
    std::string echo = slurp("model/model_" + std::to_string(i) + ".simparam");
    EXPECT_NE(echo.find("\n\ndone in "), std::string::npos) << i;
  }
}

TEST_F(EntryLoop, SeedFromTheClockIsWrittenAndPrintedAlike) {
  ASSERT_EQ(run({"-i", "model.par", "-n", "1", "-B", "3"}), 0) << err;
  std::string file = slurp("seed.txt");
  const std::string head = "Random generator seed :";
  ASSERT_EQ(file.rfind(head, 0), 0u) << file;
  ASSERT_GT(file.size(), head.size() + 1) << file;
  ASSERT_EQ(file.back(), '\n') << file;
  const std::string digits = file.substr(head.size(), file.size() - head.size() - 1);
  ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << file;
  const long seed = std::stol(digits);
  EXPECT_GE(seed, 0);
  EXPECT_LE(seed, 999999);
  EXPECT_NE(out.find("\nRandom generator seed : " + std::to_string(seed) + "\n"),
            std::string::npos);
  EXPECT_EQ(g_log.seed, seed);
  EXPECT_TRUE(g_log.batchSeedsMatch);
}

TEST_F(EntryLoop, BatchGeneratorsAreSeededFromTheRunSeed) {
  ASSERT_EQ(run({"-i", "model.par", "-n", "1", "-r", "-42", "-B", "4", "-c", "2"}), 0) << err;
  EXPECT_EQ(g_log.seed, 42);
  EXPECT_EQ(TSimSettings::numBatches, 4);
  EXPECT_TRUE(g_log.batchSeedsMatch);
  EXPECT_TRUE(g_log.entrySeedMatches);
  EXPECT_EQ(ranGenArray, nullptr);  // released at shut-down
  EXPECT_EQ(slurp("seed.txt"), "Random generator seed :42\n");
}

TEST_F(EntryLoop, FailedDataSetLoopStopsTheRunAfterTheShutDownWithStatusOne) {
  g_log.failAt = 1;
  EXPECT_EQ(run({"-i", "model.par", "-n", "1", "-R", "3", "-r", "1"}), 1);
  EXPECT_EQ(g_log.calls, 2);  // the third iteration does not run
  EXPECT_NE(out.find("\nIteration 1/3 done in "), std::string::npos);
  EXPECT_EQ(out.find("\nIteration 2/3"), std::string::npos);
  EXPECT_NE(out.find("\nProgram total execution time: "), std::string::npos);
  EXPECT_NE(err.find("the simulation of a data set failed in iteration 2"), std::string::npos)
      << err;
}

TEST_F(EntryLoop, ShortEndsPrintNoTimingLine) {
  g_log.end = ITERATION_SHORT_END;
  EXPECT_EQ(run({"-i", "model.par", "-n", "1", "-R", "2", "-r", "1"}), 0) << err;
  EXPECT_EQ(g_log.calls, 2);
  EXPECT_EQ(out.find("\nIteration "), std::string::npos);
  EXPECT_NE(out.find("\nProgram total execution time: "), std::string::npos);
}

// Both ends of an iteration release what the iteration built: the next
// iteration starts from fresh observed polymorphic-site counts.
TEST_F(EntryLoop, BothEndsReleaseTheObservedSiteCounts) {
  for (TIterationEnd end : {ITERATION_LONG_END, ITERATION_SHORT_END}) {
    SetUp();
    g_log.end = end;
    EXPECT_EQ(run({"-i", "model.par", "-n", "1", "-R", "2", "-r", "1", "-q"}), 0) << err;
    EXPECT_EQ(g_log.siteCountsSeen, (std::vector<double>{0.0, 0.0})) << end;
    EXPECT_EQ(AFS::totObsNumPolymSites, nullptr);
    TearDown();
  }
  SetUp();
}

// The real work of the data type: every iteration simulates its data sets
// and writes their project files, and the run ends without any message.
TEST_F(EntryLoop, EveryIterationSimulatesItsDataSets) {
  const int status = run({"-i", "model.par", "-n", "2", "-R", "2", "-r", "1"}, doWorkOfDataType);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(out.find("\nIteration 2/2 done in "), std::string::npos) << out;
  EXPECT_EQ(err, "");
  for (char const* f :
       {"model/model_1_1.krp", "model/model_1_2.krp", "model/model_2_1.krp", "model/model_2_2.krp"})
    EXPECT_TRUE(std::ifstream(f).good()) << f;
}

// A stop requested (as SIGTERM does) during the second iteration: its data
// sets stop before the first, the third iteration does not run, and the
// status is 128 + the signal number.
TIterationEnd workStoppedInTheSecondIteration(TEntryState& st) {
  if (st.iteration == 1) requestStop(SIGTERM);
  return doWorkOfDataType(st);
}

TEST_F(EntryLoop, StopRequestedBySignalEndsTheRunWith128PlusTheSignal) {
  const int status =
      run({"-i", "model.par", "-n", "2", "-R", "3", "-r", "1"}, workStoppedInTheSecondIteration);
  clearStopRequest();
  EXPECT_EQ(status, 128 + SIGTERM) << err;
  EXPECT_TRUE(std::ifstream("model/model_1_2.krp").good());
  EXPECT_FALSE(std::ifstream("model/model_2_1.krp").good());
  EXPECT_FALSE(std::ifstream("model/model_3.krb").good());
  EXPECT_NE(err.find("Stopped by signal 15 (SIGTERM) after 0 of 2 data sets"), std::string::npos)
      << err;
  EXPECT_NE(err.find("the run was stopped by signal 15 (SIGTERM) before its end"),
            std::string::npos);
}

// A stop while the run waits for the writer of a named pipe (its parameter
// file) is the stop: its status and message, not a file that cannot be
// read.
TEST_F(EntryLoop, StopWhileWaitingForANamedPipeIsTheStop) {
  ASSERT_EQ(mkfifo("wait.par", 0600), 0);
  installStopHandlers();
  const pthread_t runner = pthread_self();
  std::atomic<bool> finished(false);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pthread_kill(runner, SIGTERM);
    // Should the signal come before the run opened the pipe, a writer
    // that gives it no text lets the run end all the same.
    while (!finished.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const int fd = ::open("wait.par", O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
    }
  });
  const int status = run({"-i", "wait.par", "-n", "1", "-r", "1"});
  finished = true;
  stopper.join();
  clearStopRequest();
  std::signal(SIGTERM, SIG_DFL);
  EXPECT_EQ(status, 128 + SIGTERM) << err;
  EXPECT_NE(err.find("the run was stopped by signal 15 (SIGTERM) before its end"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("Unable to read"), std::string::npos) << err;
}

TEST_F(EntryLoop, StopOfTheRunGivesStatusOneWithoutTotalTime) {
  g_log.end = ITERATION_STOP_RUN;
  EXPECT_EQ(run({"-i", "model.par", "-n", "1", "-R", "2", "-r", "1"}), 1);
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(out.find("Program total execution time"), std::string::npos);
}

TEST_F(EntryLoop, ExpectedSpectraAskedFor) {
  const char* twoDemes =
      "//demes\n2\n//sizes\n1000\n1000\n//samples\n4\n6\n//growth\n0\n0\n"
      "//matrices\n0\n//events\n0 historical event\n//loci\n1 0\n//blocks\n1\n"
      "//block\nDNA 10 0 1e-7 0.33\n";
  std::ofstream("two.par") << twoDemes;
  struct Row {
    std::vector<std::string> options;
    std::string spectra;
  };
  const Row rows[] = {
      {{}, ""},
      {{"-d", "-m"}, "expMAF:maf:pools2:n10 expDAF:daf:pools2:n10 "},
      {{"-P", "-m"}, "expMAF:maf:pools1:n10 "},
      {{"-P", "-d"}, "expDAF:daf:pools1:n10 "},
      {{"-u", "-d"}, "multiDAF:daf:cells35 coords"},
      {{"-u", "-d", "-m"}, "multiMAF:maf:cells35 multiDAF:daf:cells35 coords"},
  };
  for (const Row& r : rows) {
    SetUp();
    std::ofstream("two.par") << twoDemes;
    std::vector<std::string> args = {"-i", "two.par", "-n", "1", "-r", "2", "-q", "-s", "0"};
    args.insert(args.end(), r.options.begin(), r.options.end());
    ASSERT_EQ(run(args), 0) << err;
    EXPECT_EQ(g_log.spectra, r.spectra) << r.options.size();
    TearDown();
  }
  SetUp();
}

TEST(EntrySeed, GivenSeedIsItsAbsoluteValue) {
  struct Row {
    int64_t given;
    int64_t seed;
  };
  const Row rows[] = {{-42, 42}, {0, 0}, {7, 7}, {-2147483648LL, 2147483648LL}};
  for (const Row& r : rows) {
    TRunOptions run;
    run.seedGiven = true;
    run.seed = r.given;
    EXPECT_EQ(drawRunSeed(run), r.seed);
  }
  TRunOptions clock;
  for (int k = 0; k < 20; ++k) {
    const int64_t s = drawRunSeed(clock);
    EXPECT_GE(s, 0);
    EXPECT_LE(s, 999999);
  }
}

}  // namespace
