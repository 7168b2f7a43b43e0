// A two-deme collection whose genealogy is a fixed 4-tip tree, with allele
// arrays and site lists ready, in a temporary working directory; the
// run-wide switches the mutation and output code reads are saved and put
// back.
//
//   ((0,1)4,(2,3)5)6, tips 0 and 1 sampled in deme 0, 2 and 3 in deme 1;
//   times (CT units) 4: 0.001, 5: 0.002, 6: 0.005. In pre-order the running
//   branch length reaches 0.004 (node 4), 0.005 (0), 0.006 (1), 0.009 (5),
//   0.011 (2) and 0.013 (3).
#ifndef BRM_TESTS_RECOMBINATION_SITEFIXTURE_H
#define BRM_TESTS_RECOMBINATION_SITEFIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../coalescent/demeModel.h"
#include "../coalescent/scriptedTree.h"
#include "coalescent/deme.h"
#include "settings/commandLine.h"
#include "settings/simSettings.h"
#include "tests/support.h"

namespace sitetest {

const std::vector<int> kShape = {4, 4, 5, 5, 6, 6, -1};
const std::vector<double> kTimes = {0, 0, 0, 0, 0.001, 0.002, 0.005};

// Saves and restores the switches the site and output code reads.
struct SavedSwitches {
  int keep = TSimSettings::numPolSitesToKeepInMemory;
  int infinite = TSimSettings::useInfiniteSiteModel;
  int maxSNPs = TSimSettings::maxNumSNPs;
  bool allSites = TSimSettings::printAllSites;
  bool asc = TSimSettings::SNPascertainment;
  int ascDeme = TSimSettings::ascertainedDeme;
  int ascSize = TSimSettings::ascertainedSize;
  bool asSNP = OUTPUT_DNA_AS_SNP;
  bool console = consoleOutput;
  my_string work = TSimSettings::workingDirectory;
  ~SavedSwitches() {
    TSimSettings::numPolSitesToKeepInMemory = keep;
    TSimSettings::useInfiniteSiteModel = infinite;
    TSimSettings::maxNumSNPs = maxSNPs;
    TSimSettings::printAllSites = allSites;
    TSimSettings::SNPascertainment = asc;
    TSimSettings::ascertainedDeme = ascDeme;
    TSimSettings::ascertainedSize = ascSize;
    OUTPUT_DNA_AS_SNP = asSNP;
    consoleOutput = console;
    TSimSettings::workingDirectory = work;
  }
};

struct SiteFixture : ::testing::Test {
  SavedSwitches saved;
  brmtest::ScopedWorkDir dir{"brm_sites"};
  demetest::Model m;

  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    demetest::ensureTables();
    consoleOutput = false;
    m.build(demetest::ModelSpec({1000, 1000}, {2, 2}), 5);
    demetest::shapeTree(m.dc.tree, kShape, kTimes);
    TSimSettings::workingDirectory = "out/";
    ::mkdir("out", 0755);
    ASSERT_TRUE(TDemeCollection::allocatePolSitesInfo(3));
    m.dc.ReserveLoci(3);
    startChromosome(0);
  }
  void TearDown() override { TDemeCollection::releasePolSitesInfo(); }

  // What the chromosome loop does before the mutations of chromosome x.
  void startChromosome(int x) {
    m.dc.curChrom = x;
    m.dc.curPolSitesInfo = &TDemeCollection::polSitesInfo[x];
    m.dc.tree.resetNodePolymSites();
    m.dc.numTempFileFlushes = 0;
  }
  // What it does at the chromosome's end.
  void endChromosome() {
    if (m.dc.tempFilesExist)
      m.dc.writePolymLociToTempFiles();
    else
      m.dc.writeLocusDataToArrayNew();
  }

  // One DNA site with one hit at running length t (no hit when t < 0).
  void dnaSite(long position, double t, double transitionProb = 1.0) {
    auto& times = m.dc.hitTimes;
    times.count = 0;
    if (t >= 0) times.Add(t);
    long column = m.dc.tree.root->polymSites->count;
    int next = 0;
    double running = 0;
    m.dc.tree.root->newAddMultipleDNAMutations(position, column, times.count, next, times, running,
                                               transitionProb, nullptr, &m.dc);
  }

  // States of column c of nodes 0..6.
  std::vector<int> column(int c) {
    std::vector<int> s;
    for (int i = 0; i < 7; ++i) s.push_back(m.state(i, c));
    return s;
  }
  std::vector<int> numMuts() {
    std::vector<int> s;
    for (int i = 0; i < 7; ++i) s.push_back(static_cast<int>(m.node(i).numMut));
    return s;
  }
  std::string tempFile(int deme, int copy) {
    return brmtest::slurp("out/garbage0/Ind_" + std::to_string(deme) + "_" + std::to_string(copy) +
                          ".tmp");
  }
  // Letter of state s of a site record.
  static char letter(TPolymSiteInfo const& site, int s) {
    return kDNALetterTable[4 * site.baseOrder + s];
  }
};

}  // namespace sitetest

#endif
