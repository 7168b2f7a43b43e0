// Data sets simulated in batches of chromosomes: the split of the
// chromosomes, data that depend on the seed and the batch count but not on
// the thread count, the temporary site files of batches that spilled, failed
// genealogies, and the number of segregating sites against theory.
#include "settings/dataSetLoop.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "coalescent/deme.h"
#include "core/processEnd.h"
#include "recombination/locus.h"
#include "settings/commandLine.h"
#include "settings/entry.h"
#include "settings/runWideSettings.h"
#include "settings/simSettings.h"
#include "tests/support.h"

namespace {

using brmtest::slurp;

// ---------------------------------------------------------------------------
// The split

TEST(BatchSplit, ChromosomesPerBatch) {
  struct Row {
    int loci, batches;
    std::vector<int> sizes;  // chromosomes of every batch
  };
  const std::vector<Row> rows = {
      {10, 12, std::vector<int>(10, 1)},
      {25, 12, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3}},
      {3, 3, {1, 1, 1}},
      {3, 12, {1, 1, 1}},
      {7, 1, {7}},
      {0, 4, {}},
      {5, -3, {5}},  // a negative count is one batch
      {5, 0, {5}},
      {250, 1000,
       [] {
         std::vector<int> v(100, 2);
         v[99] = 52;
         return v;
       }()},  // at most 100
      {201, 100,
       [] {
         std::vector<int> v(100, 2);
         v[99] = 3;
         return v;
       }()},
  };
  for (Row const& r : rows) {
    const TBatchSplit split = splitLociIntoBatches(r.loci, r.batches);
    ASSERT_EQ(split.numBatches, static_cast<int>(r.sizes.size())) << r.loci << "/" << r.batches;
    int next = 0;
    for (int j = 0; j < split.numBatches; ++j) {
      EXPECT_EQ(split.first[j], next) << r.loci << "/" << r.batches << " batch " << j;
      EXPECT_EQ(split.last[j] - split.first[j], r.sizes[j]) << r.loci << "/" << r.batches;
      next = split.last[j];
    }
    if (r.loci > 0) {
      EXPECT_EQ(next, r.loci);
    }
  }
}

TEST(DataSetProgress, Step) {
  const int rows[][2] = {{1, 1},      {10, 1},      {11, 10},      {100, 10},     {250, 100},
                         {1000, 100}, {1001, 1000}, {10000, 1000}, {10001, 10000}};
  for (auto const& r : rows) EXPECT_EQ(dataSetProgressStep(r[0]), r[1]) << r[0];
}

// ---------------------------------------------------------------------------
// Whole runs in-process

std::string model(std::vector<std::string> const& sizes, std::vector<std::string> const& samples,
                  std::string const& loci, std::vector<std::string> const& blocks,
                  std::vector<std::string> const& events = {}) {
  std::ostringstream o;
  o << "//demes\n" << sizes.size() << "\n//sizes\n";
  for (auto& l : sizes) o << l << "\n";
  o << "//samples\n";
  for (auto& l : samples) o << l << "\n";
  o << "//growth\n";
  for (size_t i = 0; i < sizes.size(); ++i) o << "0\n";
  o << "//matrices\n0\n//events\n" << events.size() << " historical events\n";
  for (auto& e : events) o << e << "\n";
  o << "//loci\n" << loci << "\n//blocks\n" << blocks.size() << "\n//per block\n";
  for (auto& b : blocks) o << b << "\n";
  return o.str();
}

// What a data set left in the main collection after the merge.
struct Merged {
  int status = -1;
  std::string memory;                // per chromosome: counts, site records; per deme: states
  std::vector<std::string> files;    // temporary site files of batch 0, deme by deme, copy by copy
  std::vector<std::string> asFiles;  // the in-memory states written as those files would hold them
  bool tempFiles = false;
  int numPolSites = 0;
  int totNumSites = 0;
  std::vector<int> sitesPerChromosome;  // polymorphic sites of every chromosome
  std::vector<std::string> leftovers;   // batch directories other than garbage0
};

int g_dataSets = 1;
std::vector<Merged> g_merged;

// The codes of one gene copy over every chromosome kept in memory.
std::string codesOfCopy(TDemeCollection const& M, int d, int copy) {
  std::string out;
  MY_TIArrayAsVector<TLocusAsShortIntArray> const& loci = M.demes[d].loci;
  for (int p = 0; p < loci.count; ++p) {
    TLocusAsShortIntArray const* l = loci.data[p];
    TPolymSiteInfo const* sites = TDemeCollection::polSitesInfo[p].data;
    for (int c = 0; c < l->numSites; ++c)
      appendSiteCode(out, sites[c], l->state(copy, c), c > 0 && sites[c - 1].dataType != SNP);
  }
  return out;
}

Merged describe(TSimSettings& s, int status) {
  Merged m;
  m.status = status;
  TDemeCollection& M = s.demes;
  m.tempFiles = M.tempFilesExist;
  m.numPolSites = M.numPolSites;
  m.totNumSites = M.totNumSites;
  if (status != 1) return m;
  std::ostringstream o;
  for (int x = 0; x < s.numLoci; ++x) {
    auto const& list = TDemeCollection::polSitesInfo[x];
    o << "chrom " << x << " sites " << M.sitesPerChrom[x] << " poly " << M.polSitesPerChrom[x]
      << ":";
    for (int i = 0; i < list.count; ++i)
      o << " " << list.data[i].position << "/" << list.data[i].dataType << "/"
        << int(list.data[i].baseOrder);
    o << "\n";
    m.sitesPerChromosome.push_back(M.polSitesPerChrom[x]);
  }
  for (int d = 0; d < M.numDemes; ++d) {
    auto const& loci = M.demes[d].loci;
    o << "deme " << d << " loci " << loci.count << "\n";
    for (int p = 0; p < loci.count; ++p)
      for (int g = 0; g < loci.data[p]->numGenes; ++g) {
        for (int c = 0; c < loci.data[p]->numSites; ++c) o << loci.data[p]->state(g, c) << ",";
        o << "\n";
      }
    for (int k = 0; k < M.demes[d].sampleSize; ++k) {
      if (M.tempFilesExist)
        m.files.push_back(slurp(TDemeCollection::tempSiteFileName(
            std::string(TSimSettings::workingDirectory.str) + "garbage0/", d + 1, k + 1)));
      else
        m.asFiles.push_back(codesOfCopy(M, d, k));
    }
  }
  for (int j = 1; j < 100; ++j) {
    const std::string dir =
        std::string(TSimSettings::workingDirectory.str) + "garbage" + std::to_string(j);
    if (access(dir.c_str(), F_OK) == 0) m.leftovers.push_back(dir);
  }
  m.memory = o.str();
  return m;
}

// The data sets of an iteration one by one, each described after its merge
// and then released as the data-set loop does.
TIterationEnd mergedDataSetsWork(TEntryState& st) {
  TSimSettings& s = *st.settings;
  prepareDataSetRun(s);
  if (!startDataSetLoop(s)) return ITERATION_STOP_RUN;
  for (int i = 0; i < g_dataSets; ++i) {
    TOutputFile project, genotype;
    s.demes.numPolSites = 0;
    const int status =
        s.generateTreeAndMutationsMultiThreaded(i, project, st.korBatchFile, genotype, 0, 0);
    g_merged.push_back(describe(s, status));
    if (status != 1) return DATA_SET_LOOP_FAILED;
    s.demes.flushLoci();
    TDemeCollection::allocatePolSitesInfo(s.numLoci);
    if (s.demes.tempFilesExist) s.demes.removeTempFiles();
  }
  return ITERATION_LONG_END;
}

// The whole data-set loop, as the work of the data type runs it.
int g_loopResult = -1;
int g_counter = -1;
TIterationEnd dataSetLoopWork(TEntryState& st) {
  TSimSettings& s = *st.settings;
  prepareDataSetRun(s);
  bool sfs = false;
  g_counter = 0;
  g_loopResult = s.generateDataPerSimulation(g_dataSets, g_counter, 0, 0, 0, nullptr, nullptr, sfs,
                                             0, 0, st.korBatchFile);
  return g_loopResult ? ITERATION_LONG_END : DATA_SET_LOOP_FAILED;
}

class DataSetRun : public ::testing::Test {
 protected:
  std::unique_ptr<brmtest::ScopedWorkDir> workDir;
  std::string oldDir, out, err;

  void SetUp() override {
    g_merged.clear();
    g_dataSets = 1;
    workDir.reset(new brmtest::ScopedWorkDir("brm_datasets"));
    ASSERT_TRUE(workDir->ok());
    oldDir = workDir->oldDir();
    resetRunWideSettings();
  }
  void TearDown() override {
    resetRunWideSettings();
    EXPECT_EQ(chdir(oldDir.c_str()), 0);
    workDir.reset();
  }

  void removeTempDirs() { brmtest::removeTree("m"); }

  int run(std::string const& par, std::vector<std::string> args, TWorkOfDataType work) {
    std::ofstream("m.par") << par;
    args.insert(args.begin(), {"brindlemoor", "-i", "m.par", "-q"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = runProgram(static_cast<int>(args.size()), argv.data(), work);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return status;
  }

  // One data set of the model under these options, described after its merge.
  Merged merged(std::string const& par, std::vector<std::string> const& args) {
    g_merged.clear();
    EXPECT_EQ(run(par, args, mergedDataSetsWork), 0) << err;
    EXPECT_EQ(g_merged.size(), static_cast<size_t>(g_dataSets)) << err;
    return g_merged.empty() ? Merged() : g_merged.back();
  }
};

// Two demes that merge 500 generations ago.
const std::string kDNA =
    model({"1000", "2000"}, {"6", "4"}, "7 0", {"DNA 500 0 2e-6 0.33"}, {"500 1 0 1 1 0 0"});
const std::string kMicrosat = model({"1000"}, {"8"}, "5 0", {"MICROSAT 20 0 5e-4 0 0"});
// Recombining: a few recombinations per chromosome, a microsatellite block
// after a DNA block.
const std::string kRecombining =
    model({"1000"}, {"6"}, "5 0", {"DNA 400 1e-6 2e-6 0.33", "MICROSAT 5 1e-5 5e-4 0 0"});
const std::string kMixed =
    model({"1000"}, {"6"}, "4 0", {"DNA 200 0 1e-6 0.33", "STANDARD 5 0 1e-4"});

TEST_F(DataSetRun, SameDataForEveryThreadCount) {
  struct Row {
    const char* name;
    std::string par;
    const char* batches;
  };
  const std::vector<Row> rows = {{"dna", kDNA, "4"},
                                 {"microsat", kMicrosat, "3"},
                                 {"mixed", kMixed, "4"},
                                 {"recombining", kRecombining, "5"}};
  for (Row const& r : rows) {
    const Merged one = merged(r.par, {"-n", "1", "-r", "31", "-B", r.batches, "-c", "1"});
    ASSERT_EQ(one.status, 1) << r.name << err;
    EXPECT_GT(one.numPolSites, 0) << r.name;
    for (const char* threads : {"2", "4"}) {
      if (r.par != kDNA && std::string(threads) == "2") continue;
      const Merged many = merged(r.par, {"-n", "1", "-r", "31", "-B", r.batches, "-c", threads});
      ASSERT_EQ(many.status, 1) << r.name << err;
      EXPECT_EQ(many.memory, one.memory) << r.name << " with -c " << threads;
      EXPECT_EQ(many.numPolSites, one.numPolSites) << r.name;
      EXPECT_EQ(many.totNumSites, one.totNumSites) << r.name;
    }
  }
}

TEST_F(DataSetRun, BatchCountChangesTheDrawsNotTheShape) {
  const Merged three = merged(kDNA, {"-n", "1", "-r", "5", "-B", "3", "-c", "1"});
  const Merged twelve = merged(kDNA, {"-n", "1", "-r", "5", "-B", "12", "-c", "1"});
  ASSERT_EQ(three.status, 1);
  ASSERT_EQ(twelve.status, 1);
  EXPECT_NE(three.memory, twelve.memory);
  EXPECT_EQ(three.totNumSites, 7 * 500);
  EXPECT_EQ(twelve.totNumSites, 7 * 500);
  EXPECT_EQ(three.sitesPerChromosome.size(), 7u);
}

// Batches that spill their sites to temporary files and batches that keep
// them in memory end up in the files of batch 0 in chromosome order: the
// files hold exactly what the in-memory data would give.
TEST_F(DataSetRun, SpilledDataSetEqualsTheOneKeptInMemory) {
  struct Row {
    const char* name;
    const char* keep;
    const char* batches;
    const char* threads;
  };
  // With -k "mid", halfway between the fewest and the most sites of a
  // chromosome of the run, only the chromosomes above it spill: some
  // batches spill and others do not.
  const std::vector<Row> rows = {{"all_spill", "2", "3", "1"},
                                 {"some_spill", "mid", "7", "1"},
                                 {"some_spill_threads", "mid", "7", "4"},
                                 {"one_batch", "5", "1", "1"}};
  const Merged memory = merged(kDNA, {"-n", "1", "-r", "8", "-B", "7", "-c", "1", "-k", "100000"});
  ASSERT_EQ(memory.status, 1);
  ASSERT_FALSE(memory.tempFiles);
  ASSERT_FALSE(memory.sitesPerChromosome.empty());
  const int fewest =
      *std::min_element(memory.sitesPerChromosome.begin(), memory.sitesPerChromosome.end());
  const int most =
      *std::max_element(memory.sitesPerChromosome.begin(), memory.sitesPerChromosome.end());
  ASSERT_LT(fewest + 1, most) << "the chromosomes of the run must differ in their sites";
  const std::string mid = std::to_string((fewest + most) / 2);
  for (Row const& row : rows) {
    Row r = row;
    if (std::string(r.keep) == "mid") r.keep = mid.c_str();
    const Merged inMemory =
        std::string(r.batches) == "7"
            ? memory
            : merged(kDNA, {"-n", "1", "-r", "8", "-B", r.batches, "-c", "1", "-k", "100000"});
    const Merged spilled =
        merged(kDNA, {"-n", "1", "-r", "8", "-B", r.batches, "-c", r.threads, "-k", r.keep});
    ASSERT_EQ(spilled.status, 1) << r.name << err;
    ASSERT_TRUE(spilled.tempFiles) << r.name;
    EXPECT_EQ(spilled.numPolSites, inMemory.numPolSites) << r.name;
    ASSERT_EQ(spilled.files.size(), inMemory.asFiles.size()) << r.name;
    for (size_t k = 0; k < spilled.files.size(); ++k)
      EXPECT_EQ(spilled.files[k], inMemory.asFiles[k]) << r.name << " copy " << k;
    EXPECT_TRUE(spilled.leftovers.empty()) << r.name << " left " << spilled.leftovers[0];
  }
}

TEST_F(DataSetRun, LoopCountsItsDataSetsAndLeavesNoTemporaryFiles) {
  g_dataSets = 3;
  ASSERT_EQ(run(kDNA, {"-n", "3", "-r", "2", "-B", "3", "-c", "2", "-k", "3"}, dataSetLoopWork), 0)
      << err;
  EXPECT_EQ(g_loopResult, 1);
  EXPECT_EQ(g_counter, 3);
  for (int j = 0; j < 3; ++j)
    EXPECT_NE(access(("m/garbage" + std::to_string(j)).c_str(), F_OK), 0) << j;
  EXPECT_EQ(access("m/m_1_1.krp", F_OK), 0);
  EXPECT_EQ(access("m/m_1_3.krp", F_OK), 0);
  EXPECT_EQ(slurp("m/m_1.krb"), "m/m_1_1.krp\nm/m_1_2.krp\nm/m_1_3.krp\n");
}

// The normal end of a run leaves the settings of its last iteration and the
// site lists to the end of the process (two releases, whatever the number
// of iterations: the earlier iterations are freed as they end); the next
// run in the process releases them before it starts, so that runs never
// pile up; a run that fails leaves nothing.
TEST_F(DataSetRun, OnlyARunThatEndsWellLeavesItsLastIterationToTheProcessEnd) {
  const std::string isolated = model({"1000", "1000"}, {"3", "3"}, "4 0", {"DNA 50 0 1e-6 0.33"});
  struct Row {
    const char* name;
    std::string par;
    std::vector<std::string> args;
    int status;
    int left;
  };
  const std::vector<Row> rows = {
      {"one iteration", kDNA, {"-n", "2", "-r", "2", "-B", "3", "-c", "2"}, 0, 2},
      {"three iterations", kDNA, {"-n", "1", "-r", "2", "-B", "3", "-R", "3"}, 0, 2},
      {"the same run again", kDNA, {"-n", "1", "-r", "2", "-B", "3", "-R", "3"}, 0, 2},
      {"a failed data set", isolated, {"-n", "2", "-r", "3", "-B", "4", "-c", "4"}, 1, 0},
      {"after the failed one", kDNA, {"-n", "1", "-r", "2", "-B", "2"}, 0, 2},
  };
  for (Row const& r : rows) {
    g_dataSets = std::stoi(r.args[1]);
    EXPECT_EQ(run(r.par, r.args, dataSetLoopWork), r.status) << r.name << err;
    EXPECT_EQ(numLeftToProcessEnd(), r.left) << r.name;
    // The lists left the collection: a later run makes its own.
    EXPECT_EQ(TDemeCollection::polSitesInfo, nullptr) << r.name;
    EXPECT_EQ(TDemeCollection::numPolSitesInfo, 0) << r.name;
  }
  releaseLeftToProcessEnd();
  EXPECT_EQ(numLeftToProcessEnd(), 0);
}

// Two demes that never exchange genes cannot have a common ancestor: the
// batch fails, nothing is merged, and the loop reports the failure.
TEST_F(DataSetRun, FailingGenealogyFailsTheDataSet) {
  const std::string isolated = model({"1000", "1000"}, {"3", "3"}, "4 0", {"DNA 50 0 1e-6 0.33"});
  for (const char* threads : {"1", "4"}) {
    g_dataSets = 2;
    EXPECT_EQ(run(isolated, {"-n", "2", "-r", "3", "-B", "4", "-c", threads}, dataSetLoopWork), 1)
        << threads;
    EXPECT_EQ(g_loopResult, 0);
    EXPECT_EQ(g_counter, 0);
    EXPECT_NE(err.find("Unable to build coalescent tree for chromosome "), std::string::npos)
        << err;
    // The head of its project file is not left as a data set.
    EXPECT_NE(access("m/m_1_1.krp", F_OK), 0) << threads;
  }
}

TEST_F(DataSetRun, FreqDataNeverReachTheBatches) {
  const std::string freq = model({"1000"}, {"6"}, "1 0", {"FREQ 1 0 1e-7 OUTEXP"});
  ASSERT_EQ(run(freq, {"-n", "1", "-r", "3", "-B", "2", "-c", "1", "-d"}, mergedDataSetsWork), 1);
  ASSERT_EQ(g_merged.size(), 1u) << err;
  EXPECT_EQ(g_merged[0].status, 0);
  EXPECT_NE(err.find("FREQ data have no data sets to simulate"), std::string::npos) << err;
}

// Segregating sites of a sample of n genes from one deme of N gene copies:
// E[S] = theta a_n with theta = 2 N mu L and a_n = sum 1/i for i < n;
// Var[S] = theta a_n + theta^2 b_n with b_n = sum 1/i^2. Many sites with a
// small rate make repeated hits of one site negligible.
// A temporary site file of the merged data set that is missing or shorter
// than the data set's sites fails the data set: no project file is left
// from incomplete sites, and the message names the file.
enum TTamper { REMOVE_FILE, SHORTEN_FILE };
TTamper g_tamper = REMOVE_FILE;
int g_writeResult = 0;

TIterationEnd tamperedDataSetWork(TEntryState& st) {
  TSimSettings& s = *st.settings;
  prepareDataSetRun(s);
  if (!startDataSetLoop(s)) return ITERATION_STOP_RUN;
  TOutputFile project, genotype;
  s.demes.numPolSites = 0;
  if (s.generateTreeAndMutationsMultiThreaded(0, project, st.korBatchFile, genotype, 0, 0) != 1)
    return DATA_SET_LOOP_FAILED;
  const std::string file = "m/garbage0/Ind_1_2.tmp";
  if (g_tamper == REMOVE_FILE) {
    std::remove(file.c_str());
  } else {
    const std::string text = slurp(file);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text.substr(0, text.size() / 2);
  }
  bool sfs = false;
  g_writeResult =
      s.writeDataToOutputFiles(0, project, genotype, 0, 0, 1, nullptr, nullptr, sfs, 0, 0, 0);
  if (s.demes.tempFilesExist) s.demes.removeTempFiles();
  return ITERATION_LONG_END;
}

TEST_F(DataSetRun, MissingOrShortTemporaryFileFailsTheDataSetWithoutProjectFile) {
  for (TTamper t : {REMOVE_FILE, SHORTEN_FILE}) {
    g_tamper = t;
    g_writeResult = 0;
    ASSERT_EQ(run(kDNA, {"-n", "1", "-r", "8", "-B", "2", "-k", "2"}, tamperedDataSetWork), 0)
        << err;
    EXPECT_EQ(g_writeResult, -1) << t;
    EXPECT_NE(access("m/m_1_1.krp", F_OK), 0) << t;
    EXPECT_NE(err.find("m/garbage0/Ind_1_2.tmp"), std::string::npos) << t << err;
    EXPECT_NE(err.find("The project file m/m_1_1.krp is not written"), std::string::npos) << err;
    EXPECT_NE(access("m/garbage0", F_OK), 0) << t;
    removeTempDirs();
  }
}

// A batch that spilled must hand over a file for every sampled gene copy:
// one that is missing fails the merge instead of dropping its sites.
int g_mergeResult = -1;
TIterationEnd mergeOfIncompleteBatchWork(TEntryState& st) {
  TSimSettings& s = *st.settings;
  prepareDataSetRun(s);
  if (!startDataSetLoop(s)) return ITERATION_STOP_RUN;
  TDemeCollection B;
  B.copyEssentialStuffForSimulGeneticDataInThreads(s.demes);
  B.ReserveLoci(s.numLoci);
  B.batchIndex = 1;
  B.tempFilesExist = true;
  B.makeTempSiteFolder();
  std::ofstream("m/garbage1/Ind_1_1.tmp") << "ACGT";
  g_mergeResult = s.demes.collectSimulatedDataInBatch(B, 0, s.numLoci);
  if (s.demes.tempFilesExist) s.demes.removeTempFiles();
  return ITERATION_LONG_END;
}

TEST_F(DataSetRun, MissingTemporaryFileOfABatchFailsTheMerge) {
  ASSERT_EQ(run(kDNA, {"-n", "1", "-r", "8"}, mergeOfIncompleteBatchWork), 0) << err;
  EXPECT_EQ(g_mergeResult, 0);
  EXPECT_NE(err.find("Unable to read the temporary site file m/garbage1/Ind_1_2.tmp: No such file "
                     "or directory\n"),
            std::string::npos)
      << err;
  EXPECT_NE(access("m/garbage1", F_OK), 0);
  EXPECT_NE(access("m/garbage0", F_OK), 0);
}

// The data-set loop removes the temporary site files whatever ends it.
TEST_F(DataSetRun, FailedDataSetLeavesNoTemporaryFiles) {
  g_dataSets = 2;
  const std::string isolated = model({"1000", "1000"}, {"3", "3"}, "4 0", {"DNA 500 0 1e-5 0.33"});
  EXPECT_EQ(run(isolated, {"-n", "2", "-r", "3", "-B", "2", "-k", "2"}, dataSetLoopWork), 1);
  EXPECT_EQ(g_loopResult, 0);
  for (int j = 0; j < 2; ++j)
    EXPECT_NE(access(("m/garbage" + std::to_string(j)).c_str(), F_OK), 0) << j;
}

TEST_F(DataSetRun, SegregatingSitesMatchTheory) {
  const int n = 10, loci = 1500;
  const double N = 1000, mu = 2.5e-7, L = 10000;
  const std::string par =
      model({"1000"}, {"10"}, std::to_string(loci) + " 0", {"DNA 10000 0 2.5e-7 0.33"});
  const Merged m = merged(par, {"-n", "1", "-r", "17", "-B", "8", "-c", "4"});
  ASSERT_EQ(m.status, 1) << err;
  const double theta = 2 * N * mu * L;
  double a = 0, b = 0;
  for (int i = 1; i < n; ++i) {
    a += 1.0 / i;
    b += 1.0 / (double(i) * i);
  }
  const double mean = double(m.numPolSites) / loci;
  const double se = std::sqrt((theta * a + theta * theta * b) / loci);
  EXPECT_NEAR(mean, theta * a, 4.5 * se);
}

}  // namespace

namespace {

// The MRCA lines of a run without its header (which holds the start time).
std::string mrcaLinesAfterHeader() {
  closeMRCAFileOfDataSets();
  std::string text = slurp("m/m_mrca.txt");
  const size_t columns = text.find("Num_Mutations\n");
  return columns == std::string::npos ? std::string() : text.substr(columns);
}

TEST_F(DataSetRun, MRCALinesFollowTheChromosomesWhateverTheThreads) {
  for (std::string const& par : {kDNA, kRecombining}) {
    std::string lines[2];
    const char* threads[2] = {"1", "4"};
    for (int t = 0; t < 2; ++t) {
      g_dataSets = 2;
      ASSERT_EQ(run(par, {"-n", "2", "-r", "4", "-B", "4", "-c", threads[t], "--recordMRCA"},
                    dataSetLoopWork),
                0)
          << err;
      lines[t] = mrcaLinesAfterHeader();
      removeTempDirs();
    }
    EXPECT_EQ(lines[0], lines[1]);
    // Non-recombining chromosomes: one line each, chromosome after chromosome.
    if (par == kDNA) {
      std::istringstream in(lines[0]);
      std::string line;
      std::getline(in, line);
      for (int i = 0; i < 2 * 7; ++i) {
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line.rfind(std::to_string(i % 7) + "\t500\tdata unknown\t", 0), 0u) << line;
      }
    } else {
      EXPECT_NE(lines[0].find("\tDNA\t"), std::string::npos);
      EXPECT_NE(lines[0].find("\tMICROSAT\t"), std::string::npos);
    }
  }
  TSimSettings::recordMRCAs = false;
}

}  // namespace

namespace {

// Every file of a run's output directory, by name (sub-folders included).
std::map<std::string, std::string> outputFiles(std::string const& dir) {
  std::map<std::string, std::string> files;
  std::vector<std::string> todo = {dir};
  while (!todo.empty()) {
    const std::string d = todo.back();
    todo.pop_back();
    DIR* h = opendir(d.c_str());
    if (!h) continue;
    while (dirent* e = readdir(h)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = d + "/" + name;
      struct stat st;
      if (stat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        todo.push_back(path);
      else
        files[path] = slurp(path);
    }
    closedir(h);
  }
  return files;
}

// -k 0 keeps every site in memory: the run writes the files of a -k larger
// than any chromosome, spectra and genotype tables included, while a small
// -k spills and skips the genotype tables.
TEST_F(DataSetRun, KeepZeroNeverSpills) {
  auto runWith = [this](const char* keep) {
    removeTempDirs();
    EXPECT_EQ(
        run(kDNA, {"-n", "2", "-r", "6", "-B", "3", "-c", "2", "-s", "0", "-d", "-G", "-k", keep},
            doWorkOfDataType),
        0)
        << err;
    return outputFiles("m");
  };
  const std::map<std::string, std::string> large = runWith("100000");
  ASSERT_EQ(large.count("m/m_DAFpop0.obs"), 1u);
  ASSERT_EQ(large.count("m/m_1_1.gen"), 1u);
  const std::map<std::string, std::string> zero = runWith("0");
  EXPECT_EQ(err.find("Unable to"), std::string::npos) << err;
  ASSERT_EQ(zero.size(), large.size());
  for (auto const& [name, text] : large) {
    if (name.find(".simparam") != std::string::npos) continue;  // ends with the run time
    ASSERT_EQ(zero.count(name), 1u) << name;
    EXPECT_EQ(zero.at(name), text) << name;
  }
  const std::map<std::string, std::string> spilled = runWith("2");
  EXPECT_NE(err.find("Unable to output genotype table for very large data set"),
            std::string::npos)
      << err;
  EXPECT_EQ(spilled.at("m/m_DAFpop0.obs"), large.at("m/m_DAFpop0.obs"));
}

// A data set whose sites spilled to the temporary site files has the
// spectra, site counts and likelihoods of the same data set kept in memory:
// every kind and shape, bootstraps, -j folders, SNP ascertainment and a
// recombining chromosome; some chromosomes spill and others do not, in one
// batch or several.
TEST_F(DataSetRun, SpilledDataSetsHaveTheSpectraOfDataSetsKeptInMemory) {
  const std::string recombining = model({"1000"}, {"8"}, "4 0", {"DNA 600 1e-6 2e-6 0.33"});
  struct Row {
    std::string par;
    std::vector<std::string> options;
  };
  const std::vector<Row> rows = {
      {kDNA, {"-d", "-m", "-b", "2"}},
      {kDNA, {"-d", "-m", "-u"}},
      {kDNA, {"-d", "-m", "-P", "-b", "1"}},
      {kDNA, {"-m", "-d", "-j", "-b", "1"}},
      {kDNA, {"-d", "-m", "-a", "0", "-A", "3"}},
      {kDNA, {"-d", "--foldedSFS", "-s", "12"}},
      {recombining, {"-d", "-m", "-B", "2"}},
  };
  for (Row const& r : rows) {
    std::string name;
    for (auto const& o : r.options) name += o + " ";
    auto runWith = [&](const char* keep) {
      removeTempDirs();
      resetRunWideSettings();
      // An option is given once: a row's own -B or -s replaces the base one.
      auto given = [&](const char* o) {
        return std::find(r.options.begin(), r.options.end(), o) != r.options.end();
      };
      std::vector<std::string> args = {"-n", "3", "-r", "8", "-c", "2", "-x", "-k", keep};
      if (!given("-B")) args.insert(args.end(), {"-B", "3"});
      if (!given("-s")) args.insert(args.end(), {"-s", "0"});
      args.insert(args.end(), r.options.begin(), r.options.end());
      EXPECT_EQ(run(r.par, args, doWorkOfDataType), 0) << name << err;
      return outputFiles("m");
    };
    const std::map<std::string, std::string> kept = runWith("1000000");
    EXPECT_EQ(err.find("Unable to"), std::string::npos) << name << err;
    const std::map<std::string, std::string> spilled = runWith("3");
    EXPECT_EQ(err.find("Unable to"), std::string::npos) << name << err;
    size_t spectra = 0;
    for (auto const& [file, text] : kept) {
      if (file.find(".simparam") != std::string::npos) continue;  // ends with the run time
      spectra += file.find(".obs") != std::string::npos;
      ASSERT_EQ(spilled.count(file), 1u) << name << file;
      EXPECT_EQ(spilled.at(file), text) << name << file;
    }
    EXPECT_EQ(spilled.size(), kept.size()) << name;
    EXPECT_GE(spectra, 1u) << name;
    EXPECT_EQ(kept.count("m/m.lhoodObs"), 1u) << name;
  }
}

// The polymorphic-site count file holds one row per data set and replicate,
// with both kinds of spectra as with one.
TEST_F(DataSetRun, SiteCountFileHasOneRowPerSpectrum) {
  for (const char* kinds : {"-d", "-m -d"}) {
    removeTempDirs();
    resetRunWideSettings();
    std::vector<std::string> args = {"-n", "3", "-b", "1", "-r", "4", "-s", "0", "-x", "-d"};
    if (std::string(kinds) != "-d") args.push_back("-m");
    ASSERT_EQ(run(kDNA, args, doWorkOfDataType), 0) << err;
    std::istringstream in(slurp("m/m_numPolymSites.obs"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 12u) << kinds;  // a legend line and a row for each of 6 spectra
    EXPECT_EQ(lines[0].rfind("6 observations (tot num.", 0), 0u) << kinds;
    for (size_t i = 1; i < lines.size(); i += 2) EXPECT_EQ(lines[i].rfind("3500\t", 0), 0u);
  }
}

// The allele counts of a spilled data set come from its temporary site
// files: a file that lacks a site fails the data set with a message that
// names it.
TEST_F(DataSetRun, SiteFileThatLacksASiteFailsTheSpectra) {
  TDemeCollection dc;
  dc.numDemes = 1;
  dc.demes = new TDeme[1];
  dc.demes[0].sampleSize = 2;
  dc.demes[0].sfsPool = 0;
  dc.numChromosomes = 1;
  dc.polSitesPerChrom = new int[1]{3};
  dc.numPolSites = 3;
  dc.createPolymPosVector(nullptr);
  const std::string dir = dc.tempSiteDirectory();
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::ofstream(TDemeCollection::tempSiteFileName(dir, 1, 1)) << "012";
  std::ofstream(TDemeCollection::tempSiteFileName(dir, 1, 2)) << "10";
  brmtest::CaptureErr capture;
  EXPECT_EQ(dc.countSiteCodesFromTempFiles(), 0);
  EXPECT_NE(capture.text.str().find("Ind_1_2.tmp does not hold one code for every polymorphic "
                                    "site of the data set"),
            std::string::npos)
      << capture.text.str();
  std::ofstream(TDemeCollection::tempSiteFileName(dir, 1, 2)) << "110";
  EXPECT_EQ(dc.countSiteCodesFromTempFiles(), 1);
  int c[4];
  dc.siteCounts.total(1, c);
  EXPECT_EQ(c[1], 2);
  dc.siteCounts.total(2, c);
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(c[2], 1);
  dc.tempFilesExist = true;
  dc.removeTempFiles();
}

// The project files of a run: the same whether sites spill to temporary
// files or stay in memory, and whatever the threads (on threads the batches
// build their parts of the rows, on one thread the writer builds them): with
// two sampled demes, with a deme without a sample, with sites that are not
// DNA, and without any site.
TEST_F(DataSetRun, WrittenDataSetsIgnoreThreadsAndSpills) {
  struct Row {
    const char *keep, *threads;
  };
  const Row rows[] = {{"100000", "1"}, {"100000", "4"}, {"2", "1"}, {"2", "4"}};
  const std::string unsampledDeme =
      model({"1000", "1000"}, {"0", "5"}, "5 0", {"DNA 300 0 2e-6 0.33"}, {"500 0 1 1 1 0 0"});
  const std::string noSites = model({"1000"}, {"4"}, "5 0", {"DNA 100 0 0 0.33"});
  const std::pair<const char*, std::string> models[] = {
      {"dna", kDNA}, {"unsampled_deme", unsampledDeme}, {"mixed", kMixed}, {"no_sites", noSites}};
  for (auto const& m : models) {
    std::string first[2];
    for (Row const& r : rows) {
      g_dataSets = 2;
      ASSERT_EQ(run(m.second, {"-n", "2", "-r", "6", "-B", "3", "-c", r.threads, "-k", r.keep},
                    dataSetLoopWork),
                0)
          << m.first << err;
      for (int i = 0; i < 2; ++i) {
        const std::string krp = slurp("m/m_1_" + std::to_string(i + 1) + ".krp");
        EXPECT_NE(krp.find("[[Samples]]"), std::string::npos) << m.first;
        if (first[i].empty())
          first[i] = krp;
        else
          EXPECT_EQ(krp, first[i])
              << m.first << " -k " << r.keep << " -c " << r.threads << " data set " << i;
      }
      removeTempDirs();
    }
  }
}

// A project file that cannot be written whole (a file size limit cuts it
// after its head) ends the loop the same way whether it is written on the
// calling thread or, on threads, while the next data set is simulated: the
// message once, no data set counted, no project file left or listed.
TEST_F(DataSetRun, ProjectFileCutShortEndsTheLoopWhateverTheThreads) {
  // Project files of about 100 KB; every other file of the run is far
  // below the limit.
  const std::string large = model({"1000"}, {"20"}, "20 0", {"DNA 5000 0 5e-6 0.33"});
  const rlim_t limit = 32 * 1024;
  struct Row {
    const char *threads, *dataSets;
  };
  const Row rows[] = {{"1", "3"}, {"4", "3"}, {"1", "1"}, {"4", "1"}};
  std::string firstErr;
  for (Row const& row : rows) {
    const char* threads = row.threads;
    g_dataSets = std::stoi(row.dataSets);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    ASSERT_TRUE(old.rlim_max == RLIM_INFINITY || old.rlim_max > limit);
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit cut = old;
    cut.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
    const int status =
        run(large, {"-n", row.dataSets, "-r", "4", "-B", "4", "-c", threads}, dataSetLoopWork);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(status, 1) << threads << err;
    EXPECT_EQ(g_loopResult, 0) << threads;
    EXPECT_EQ(g_counter, 0) << threads;
    const std::string message = "Unable to write file m/m_1_1.krp: File too large\n";
    const size_t at = err.find(message);
    EXPECT_NE(at, std::string::npos) << threads << err;
    if (at != std::string::npos) {
      EXPECT_EQ(err.find(message, at + 1), std::string::npos) << "reported twice: " << err;
    }
    for (const char* f : {"m/m_1_1.krp", "m/m_1_2.krp", "m/m_1_3.krp"})
      EXPECT_NE(access(f, F_OK), 0) << threads << " left " << f;
    EXPECT_EQ(slurp("m/m_1.krb").find(".krp"), std::string::npos) << threads;
    if (firstErr.empty())
      firstErr = err;
    else
      EXPECT_EQ(err, firstErr) << "-c " << threads << " -n " << row.dataSets;
    removeTempDirs();
  }
}

// A run whose project files are written while the next data set is
// simulated leaves the files of a run on one thread, and frees the site
// matrices of every data set (no data set reads those of another).
TEST_F(DataSetRun, DataSetsWrittenBehindEqualThoseWrittenInTurn) {
  const std::string recombining = kRecombining;
  struct Row {
    const char* name;
    std::string par;
    const char *batches, *dataSets;
  };
  const std::vector<Row> rows = {{"dna", kDNA, "3", "4"},
                                 {"more batches than threads", kDNA, "7", "3"},
                                 {"recombining", recombining, "5", "3"}};
  for (Row const& r : rows) {
    std::vector<std::string> first;
    for (const char* threads : {"1", "2", "4"}) {
      g_dataSets = std::stoi(r.dataSets);
      ASSERT_EQ(run(r.par, {"-n", r.dataSets, "-r", "9", "-B", r.batches, "-c", threads},
                    dataSetLoopWork),
                0)
          << r.name << err;
      EXPECT_EQ(g_counter, g_dataSets) << r.name;
      std::string listed;
      for (int i = 0; i < g_dataSets; ++i) {
        const std::string name = "m/m_1_" + std::to_string(i + 1) + ".krp";
        listed += name + "\n";
        const std::string krp = slurp(name);
        EXPECT_NE(krp.find("[[Structure]]"), std::string::npos) << r.name << " " << name;
        if (first.size() <= static_cast<size_t>(i))
          first.push_back(krp);
        else
          EXPECT_EQ(krp, first[i]) << r.name << " -c " << threads << " data set " << i;
      }
      EXPECT_EQ(slurp("m/m_1.krb"), listed) << r.name << " -c " << threads;
      removeTempDirs();
    }
  }
}

}  // namespace
