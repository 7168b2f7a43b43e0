// Spectra of simulated data sets written with their bootstrap replicates:
// numbering of the replicates, one directory per replicate with -j, the
// starting directory kept on every return.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../support.h"
#include "coalescent/deme.h"
#include "core/UniqueRandom.h"
#include "recombination/locus.h"
#include "settings/commandLine.h"
#include "settings/runWideSettings.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"

namespace {

using brmtest::CaptureErr;
using brmtest::ScopedWorkDir;
using brmtest::slurp;

std::string currentDirectory() {
  char* cwd = getcwd(nullptr, 0);
  std::string s = cwd ? cwd : "";
  free(cwd);
  return s;
}

// One deme of three genes, one chromosome of ten sites of which three are
// polymorphic (derived in 1, 2 and 1 genes); DNA written as SNPs, derived
// allele spectra only, no Korvanel file.
class WriteDataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GlobalRandom::initializeLookUpTables();
    rng.InitializeGenerator(12345);
    OUTPUT_KORVANEL = false;
    OUTPUT_DNA_AS_SNP = true;
    TSimSettings::compDAF = true;
    TSimSettings::generateIndividualGenotypeTable = false;
    consoleOutput = false;
    s.dataType = DNA;
    s.numLoci = 1;
    s.genericName = "model";
    TSimSettings::workingDirectory = "model/";
    TDemeCollection& dc = s.demes;
    dc.numDemes = 1;
    dc.demes = new TDeme[1];
    dc.demes[0].sampleSize = 3;
    dc.demes[0].sfsPool = 0;
    AFS::numDemes = 1;
    auto* locus = new TLocusAsShortIntArray(3, 3);
    const short rows[3][3] = {{1, 1, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) locus->genes[r][c] = rows[r][c];
    dc.demes[0].loci.Add(locus);
    dc.numChromosomes = 1;
    dc.polSitesPerChrom = new int[1]{3};
    dc.sitesPerChrom = new int[1]{10};
    dc.numPolSites = 3;
    dc.totNumSites = 10;
    dc.ranGen = &rng;
  }
  void TearDown() override {
    s.demes.ranGen = nullptr;
    s.demes.releaseSimulatedSpectra();
    resetRunWideSettings();
    AFS::freeSampSize();
    AFS::freeTotObsNumPolymSitesArray();
    AFS::numDemes = 0;
    AFS::numSFSPools = 0;
  }
  int write(int dataSet, double* daf, int jobs, int counter) {
    TOutputFile project, genotypes;
    bool computed = false;
    const int r = s.writeDataToOutputFiles(dataSet, project, genotypes, 0, 2, 3, nullptr, daf,
                                           computed, 0, jobs, counter);
    EXPECT_EQ(computed, r == 1);
    return r;
  }
  GlobalRandom rng;
  TSimSettings s;
};

// Likelihood of the derived-allele spectrum o of three genes under its own
// relative frequencies.
double ownLikelihood(const double* o) {
  const double D = o[0] + o[1] + o[2] + o[3];
  double L = 0;
  for (int k = 1; k <= 3; ++k)
    if (o[k] >= 1) L += o[k] * std::log10(o[k] / (D - o[0]));
  return L + o[0] * std::log10(o[0] / D) + (D - o[0]) * std::log10(1 - o[0] / D);
}

TEST_F(WriteDataSetTest, ReplicatesNumberedOverTheIterationWithTheirLikelihoods) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(mkdir("model", 0755), 0);
  std::unique_ptr<double[]> daf(newLikelihoodArray(2, 3));
  // Data set 1 alone fills entries 3, 4 and 5.
  ASSERT_EQ(write(1, daf.get(), 0, 1), 1);
  for (int e = 0; e < 9; ++e) EXPECT_EQ(daf[e] != 0, e >= 3 && e <= 5) << "entry " << e;
  // The data set itself (r = 0): spectrum 7 2 1 0.
  const double o[4] = {7, 2, 1, 0};
  EXPECT_NEAR(daf[3], ownLikelihood(o), 1e-9);

  // Three data sets: one file of nine observations, readable again.
  daf.reset(newLikelihoodArray(2, 3));
  for (int d = 0; d < 3; ++d) ASSERT_EQ(write(d, daf.get(), 0, d), 1);
  for (int e = 0; e < 9; ++e) EXPECT_LT(daf[e], 0) << "entry " << e;
  const std::string text = slurp("model/model_DAFpop0.obs");
  EXPECT_EQ(text.substr(0, 15), "9 observations\n");
  TObsAFS* obs = nullptr;
  TOutputFile* lh = nullptr;
  ASSERT_EQ(chdir("model"), 0);
  EXPECT_EQ(s.readObservedSFS(false, true, obs, lh, false, false, my_string("x.lhoods"), true), 1);
  ASSERT_EQ(chdir(".."), 0);
  ASSERT_TRUE(obs);
  EXPECT_EQ(obs->numDAFObservations, 9);
  EXPECT_EQ(
      std::vector<double>(obs->obsDAF[0].jointSFS[0][0][0], obs->obsDAF[0].jointSFS[0][0][0] + 4),
      std::vector<double>(o, o + 4));
  delete obs;
  delete lh;
  TDemeCollection::releaseValidDemes();
  EXPECT_EQ(currentDirectory(), dir.path());
}

TEST_F(WriteDataSetTest, OneDirectoryPerReplicateWithJobsAndTheStartKept) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(mkdir("model", 0755), 0);
  std::unique_ptr<double[]> daf(newLikelihoodArray(2, 3));
  ASSERT_EQ(write(1, daf.get(), 1, 1), 1);
  EXPECT_EQ(currentDirectory(), dir.path());
  for (int m : {4, 5, 6}) {
    const std::string f = "model/model_" + std::to_string(m) + "/model_DAFpop0.obs";
    EXPECT_EQ(slurp(f).substr(0, 14), "1 observation\n") << f;
  }
  EXPECT_TRUE(slurp("model/model_3/model_DAFpop0.obs").empty());

  // A replicate directory that cannot be made fails the data set: a
  // message, no spectra, and the starting directory is still the current
  // one.
  {
    std::ofstream block("model/model_8");
    block << "not a directory";
  }
  CaptureErr err;
  EXPECT_EQ(write(2, daf.get(), 1, 2), -1);
  EXPECT_NE(err.text.str().find("Unable to create the directory \"model//model_8\""),
            std::string::npos)
      << err.text.str();
  EXPECT_EQ(currentDirectory(), dir.path());
}

TEST_F(WriteDataSetTest, NoSpectraWithoutDNAWrittenAsSNPs) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(mkdir("model", 0755), 0);
  OUTPUT_DNA_AS_SNP = false;
  CaptureErr err;
  TOutputFile project, genotypes;
  bool computed = false;
  EXPECT_EQ(
      s.writeDataToOutputFiles(0, project, genotypes, 0, 2, 3, nullptr, nullptr, computed, 0, 0, 0),
      1);
  EXPECT_FALSE(computed);
  EXPECT_EQ(err.text.str(), "Unable to compute SFS without -s option\n");
  EXPECT_TRUE(slurp("model/model_DAFpop0.obs").empty());
}

}  // namespace
