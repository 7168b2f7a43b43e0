// Four-gamete test of a hand-made data set, its distance classes and the
// observed distribution read back.
#include "sfs/F4GT.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support.h"
#include "demesFixture.h"
#include "recombination/locus.h"
#include "settings/simSettings.h"

namespace {

using brmtest::CaptureErr;
using brmtest::ScopedWorkDir;
using brmtest::slurp;

// Five sites at 0, 50, 100, 600 and 5000 on one chromosome of deme 0 (five
// gene copies; deme 1 has no sample). Failing pairs: (0,1), (0,3), (1,3) and
// (2,3); the row whose first code is 5 takes no part in the pairs of site 0,
// so (0,2) passes. Classes d < 100 and d < 1000: class 0 holds (0,1) and
// (1,2), class 1 holds (0,2), (0,3), (1,3), (2,3); the pairs of site 4 lie
// beyond every class.
class F4GTTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setDemes(s.demes, {5, 0}, {0, -1});
    s.numLoci = 1;
    s.f4gtFileName = "data_1.4GT";
    ASSERT_TRUE(TDemeCollection::allocatePolSitesInfo(1));
    for (long pos : {0L, 50L, 100L, 600L, 5000L}) {
      TPolymSiteInfo site;
      site.position = pos;
      site.dataType = DNA;
      TDemeCollection::polSitesInfo[0].Add(site);
    }
    const short codes[5][5] = {
        {1, 1, 1, 0, 0}, {1, 0, 1, 1, 0}, {0, 1, 1, 1, 0}, {0, 0, 0, 0, 0}, {5, 0, 0, 1, 0}};
    auto* locus = new TLocusAsShortIntArray(5, 5);
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 5; ++c) locus->genes[r][c] = codes[r][c];
    s.demes.demes[0].loci.Add(locus);
  }
  void TearDown() override {
    TDemeCollection::releasePolSitesInfo();
    TSimSettings::numThreads = 1;
    TSimSettings::numBatches = 1;
    TSimSettings::releaseF4GTDistr();
  }
  static void classes(std::string const& text) {
    std::ofstream f(F4GT_CLASS_FILE_NAME);
    f << text;
  }
  TSimSettings s;
};

const std::string kBlock =
    "Deme 0, Chromosome 0 : 10 pairs of loci compared\n100\t1000\n2\t4\n0.5\t0.75\n";

TEST_F(F4GTTest, FailingPairsPerClassSeriallyAndInBatchesOfPairs) {
  struct BatchCase {
    int threads, batches;
  };
  const std::vector<BatchCase> cases = {{1, 1}, {2, 3}, {2, 12}, {3, 10}, {0, 4}};
  for (BatchCase const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.batches << " batches");
    ScopedWorkDir dir;
    ASSERT_TRUE(dir.ok());
    classes("distance classes\n100\n\n 1 000 \n");
    TSimSettings::numThreads = c.threads;
    TSimSettings::numBatches = c.batches;
    EXPECT_EQ(s.computeF4GTstats(), 1);
    // A second data set appends its blocks.
    EXPECT_EQ(s.computeF4GTstats(), 1);
    EXPECT_EQ(slurp("data_1.4GT"), kBlock + kBlock);
  }
}

TEST_F(F4GTTest, DistanceClassFileMissingOrMalformed) {
  struct ClassCase {
    const char* label;
    const char* text;  // null: no file
    const char* message;
  };
  const std::vector<ClassCase> cases = {
      {"missing", nullptr, "Cannot open file recDist_4gt.txt containing distance classes"},
      {"empty", "", "Cannot open file recDist_4gt.txt containing distance classes"},
      {"not a number", "classes\n100\nfar\n", "recDist_4gt.txt, line 3: \"far\" is not a distance"},
  };
  for (ClassCase const& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedWorkDir dir;
    ASSERT_TRUE(dir.ok());
    if (c.text) classes(c.text);
    CaptureErr err;
    EXPECT_EQ(s.computeF4GTstats(), 1);
    EXPECT_NE(err.text.str().find(c.message), std::string::npos) << err.text.str();
    EXPECT_EQ(slurp("data_1.4GT"), "Deme 0, Chromosome 0 : 10 pairs of loci compared\n\n\n\n");
  }
}

TEST_F(F4GTTest, SitesInTemporaryFilesSkipTheTestWithAMessage) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  classes("c\n100\n");
  s.demes.tempFilesExist = true;
  CaptureErr err;
  EXPECT_EQ(s.computeF4GTstats(), 0);
  s.demes.tempFilesExist = false;
  EXPECT_NE(err.text.str().find("Unable to compute the four-gamete test"), std::string::npos);
  EXPECT_EQ(slurp("data_1.4GT"), "");
}

TEST(F4GTPairs, IndexesDecodeToTheRowMajorOrderOfPairs) {
  for (int S = 2; S <= 9; ++S) {
    int64_t q = 0;
    for (int a = 0; a < S - 1; ++a)
      for (int b = a + 1; b < S; ++b, ++q) {
        const locPair p = f4gtPairOfIndex(q, S);
        EXPECT_EQ(p.a, a) << "S " << S << " q " << q;
        EXPECT_EQ(p.b, b) << "S " << S << " q " << q;
      }
  }
  // Beyond 32 bits of pairs: the last pair of 100000 sites.
  const int S = 100000;
  const locPair last = f4gtPairOfIndex(static_cast<int64_t>(S) * (S - 1) / 2 - 1, S);
  EXPECT_EQ(last.a, S - 2);
  EXPECT_EQ(last.b, S - 1);
}

TEST(F4GTObserved, DistributionReadBackWithFailuresRoundedToNearest) {
  std::istringstream in(
      "Deme 0, Chromosome 0 : 40 pairs of loci compared\n100\t1000.9\t5000\n3\t10\t0\n"
      "0.6667\t0.29\t0\n");
  TF4GTDistr d;
  d.numPairs.Add(99);  // a second read starts afresh
  EXPECT_EQ(d.readObsFGTDistr(in), 1);
  EXPECT_EQ(d.numClasses, 3);
  EXPECT_EQ(d.maxDistance, 5000);
  ASSERT_EQ(d.numPairs.count, 3);
  EXPECT_EQ(d.numPairs.data[1], 10);
  ASSERT_EQ(d.numFailures.count, 3);
  EXPECT_EQ(d.numFailures.data[0], 2);
  EXPECT_EQ(d.numFailures.data[1], 3);
  EXPECT_EQ(d.numFailures.data[2], 0);
}

// The observed distribution of the estimation modes, "<generic>_4GT.obs" of
// the current directory, read with -4 when it is there; refused, naming the
// file and the line, when it is malformed. No likelihood uses it, so a run
// without it goes on.
TEST(F4GTObserved, EstimationReadsTheGenericFileAndRefusesBadOnes) {
  brmtest::ScopedWorkDir dir("brm_f4gt_obs");
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* label;
    const char* text;  // null: no file
    const char* message;
  };
  const char* title = "Deme 0, Chromosome 0 : 40 pairs of loci compared\n";
  const std::vector<Case> bad = {
      {"empty", "", "Observed four-gamete file \"m_4GT.obs\", line 1: the file is empty\n"},
      {"cut short", "title\n100\t1000\n3\t10\n",
       "Observed four-gamete file \"m_4GT.obs\", line 4: missing line of the failure fractions "
       "(numbers from 0 to 1)\n"},
      {"bound not a number", "title\n100\tfar\n3\t10\n0.5\t0.2\n",
       "line 2: \"far\" is not one of the distance classes"},
      {"negative bound", "title\n-100\n3\n0.5\n", "line 2: \"-100\" is not one of"},
      {"pair count with decimals", "title\n100\t1000\n3\t10.5\n0.5\t0.2\n",
       "line 3: \"10.5\" is not one of the pair counts"},
      {"negative pair count", "title\n100\n-3\n0.5\n", "line 3: \"-3\" is not one of"},
      {"fraction above 1", "title\n100\t1000\n3\t10\n0.5\t1.2\n",
       "line 4: \"1.2\" is not one of the failure fractions"},
      {"fewer counts than classes", "title\n100\t1000\n3\n0.5\t0.2\n",
       "line 3: 1 values for 2 distance classes"},
      {"more fractions than classes", "title\n100\t1000\n3\t10\n0.5\t0.2\t0.1\n",
       "line 4: 3 values for 2 distance classes"},
  };
  TSimSettings::doF4GT = true;
  for (Case const& c : bad) {
    SCOPED_TRACE(c.label);
    std::remove("m_4GT.obs");
    if (c.text) std::ofstream("m_4GT.obs") << c.text;
    TSimSettings s;
    s.genericName = "m";
    brmtest::CaptureErr err;
    EXPECT_FALSE(s.readObservedF4GTForEstimation());
    EXPECT_NE(err.text.str().find(c.message), std::string::npos) << err.text.str();
    EXPECT_STREQ(s.f4gtFileName.str, "m_4GT.obs");
  }
  std::ofstream("m_4GT.obs") << title << "100\t1000.9\t5000\n3\t10\t0\n0.6667\t0.29\t0\n";
  TSimSettings s;
  s.genericName = "m";
  {
    brmtest::CaptureErr err;
    EXPECT_TRUE(s.readObservedF4GTForEstimation());
    EXPECT_EQ(err.text.str(), "");
  }
  ASSERT_NE(TSimSettings::F4GTDistr, nullptr);
  EXPECT_EQ(TSimSettings::F4GTDistr->numClasses, 3);
  EXPECT_EQ(TSimSettings::F4GTDistr->maxDistance, 5000);
  EXPECT_EQ(TSimSettings::F4GTDistr->numFailures.data[1], 3);
  // Without the file, nothing is read and nothing is said.
  std::remove("m_4GT.obs");
  {
    TSimSettings::releaseF4GTDistr();
    brmtest::CaptureErr err;
    EXPECT_TRUE(s.readObservedF4GTForEstimation());
    EXPECT_EQ(err.text.str(), "");
    EXPECT_EQ(TSimSettings::F4GTDistr, nullptr);
  }
  // A path that is there but cannot be read as a file is refused.
  ASSERT_EQ(mkdir("m_4GT.obs", 0755), 0);
  {
    brmtest::CaptureErr err;
    EXPECT_FALSE(s.readObservedF4GTForEstimation());
    EXPECT_NE(err.text.str().find("m_4GT.obs"), std::string::npos) << err.text.str();
  }
  rmdir("m_4GT.obs");
  // Without -4 nothing is read.
  TSimSettings::doF4GT = false;
  EXPECT_TRUE(s.readObservedF4GTForEstimation());
  TSimSettings::releaseF4GTDistr();
}

}  // namespace
