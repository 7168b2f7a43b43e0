// Site opening, column copying, DNA hit placement and the temporary site
// files, on the fixed 4-tip tree of siteFixture.h with scripted uniforms.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/runStop.h"
#include "siteFixture.h"

using sitetest::SiteFixture;

namespace {

TEST(SiteCodes, OneCodePerDataType) {
  struct Case {
    int type;
    unsigned char row;
    short state;
    bool prevNonSNP;
    bool asSNP;
    std::string code;
  };
  const std::vector<Case> cases = {
      {MICROSAT, 0, 1, false, false, " 501 "}, {MICROSAT, 0, -3, false, false, " 497 "},
      {DNA, 2, 3, false, false, "T"},          {DNA, 7, 1, false, false, "C"},
      {DNA, 2, 3, false, true, "3"},           {SNP, 0, 1, true, false, " 1"},
      {SNP, 0, 1, false, false, "1"},          {STANDARD, 0, 12, false, false, " 12 "},
      {RFLP, 0, 1, false, false, " 1 "},
  };
  const bool saved = OUTPUT_DNA_AS_SNP;
  for (Case const& c : cases) {
    OUTPUT_DNA_AS_SNP = c.asSNP;
    TPolymSiteInfo site;
    site.dataType = c.type;
    site.baseOrder = c.row;
    std::string out;
    EXPECT_TRUE(appendSiteCode(out, site, c.state, c.prevNonSNP));
    EXPECT_EQ(out, c.code) << "type " << c.type;
  }
  OUTPUT_DNA_AS_SNP = saved;
  TPolymSiteInfo freq;
  freq.dataType = FREQ;
  std::string out;
  EXPECT_FALSE(appendSiteCode(out, freq, 0, false));
  EXPECT_EQ(out, "");
  EXPECT_STREQ(monomorphicFiller(MICROSAT), " 500");
  EXPECT_STREQ(monomorphicFiller(STANDARD), " 0");
  EXPECT_STREQ(monomorphicFiller(DNA), "A");
}

// Two hits at one site: the first falls on the branch above tip 0 (a
// transition), the second on the branch above tip 2 (a transversion whose
// side is the raw coin). The letter row is drawn when the site opens.
TEST_F(SiteFixture, HitsFallWhereTheRunningLengthReachesTheirTime) {
  m.script({0.3, 0.1, 0.9}, {});
  m.rng->s0 = 0x8000000000000000ULL;  // first raw output 2^63: coin true
  m.rng->s1 = 0;
  auto& times = m.dc.hitTimes;
  times.count = 0;
  times.Add(0.0045);
  times.Add(0.0095);
  long position = 17, col = 0;
  int next = 0;
  double running = 0;
  const long placed = m.dc.tree.root->newAddMultipleDNAMutations(position, col, 2, next, times,
                                                                 running, 0.5, nullptr, &m.dc);
  EXPECT_EQ(placed, 2);
  EXPECT_EQ(column(0), (std::vector<int>{1, 0, 3, 0, 0, 0, 0}));
  EXPECT_EQ(numMuts(), (std::vector<int>{1, 0, 1, 0, 0, 0, 0}));
  ASSERT_EQ(m.dc.curPolSitesInfo->count, 1);
  TPolymSiteInfo const& site = m.dc.curPolSitesInfo->data[0];
  EXPECT_EQ(site.position, 17);
  EXPECT_EQ(site.dataType, DNA);
  EXPECT_EQ(site.baseOrder, 2);
  EXPECT_DOUBLE_EQ(running, 0.013);
}

// A stop of the run requested while the site lists of the chromosomes
// are made: none is left, and nothing is said (the run says it stopped).
TEST(SiteLists, StopWhileTheListsAreMadeLeavesNone) {
  TDemeCollection::releasePolSitesInfo();
  brmtest::CaptureErr err;
  requestStop(SIGTERM);
  EXPECT_FALSE(TDemeCollection::allocatePolSitesInfo(200000));
  clearStopRequest();
  EXPECT_EQ(TDemeCollection::polSitesInfo, nullptr);
  EXPECT_EQ(TDemeCollection::numPolSitesInfo, 0);
  EXPECT_EQ(err.text.str(), "");
  ASSERT_TRUE(TDemeCollection::allocatePolSitesInfo(200000));
  EXPECT_EQ(TDemeCollection::polSitesInfo[199999].count, 0);
  EXPECT_EQ(TDemeCollection::polSitesInfo[199999].lim, 11);
  TDemeCollection::releasePolSitesInfo();
}

TEST(SiteLists, GrowthStepIsNeverZero) {
  // keep, sites, divisor, step
  const std::vector<std::vector<int64_t>> cases = {
      {100000, 1000, 5, 200}, {100, 1000, 5, 100}, {3, 9, 10, 1}, {0, 50, 5, 10}, {5, 0, 5, 1}};
  for (auto const& c : cases)
    EXPECT_EQ(polymSitesGrowthStep(c[0], c[1], static_cast<int>(c[2])), c[3]);
}

// Three hits on sites 12, 15, 15 of a block of sites 10..19: one site per
// position, or one per hit with infinite sites; the columns of tips 0-3 and
// of the root.
TEST_F(SiteFixture, DNAHitsGroupBySiteUnlessInfiniteSites) {
  struct Case {
    std::string name;
    int infinite;
    std::vector<double> uniforms;
    std::vector<std::pair<long, int>> sites;  // position, letter row
    std::vector<std::vector<int>> columns;
    long first = 10, end = 20;  // the block
    double rate = 1e-7;         // the same mean of 3 hits for each block
  };
  const std::vector<double> draws = {0.999, 0.999, 0.999, 0.0,  // Poisson: 3 hits
                                     0.55,  0.25,  0.51};       // sites 15, 12, 15
  auto with = [&](std::vector<double> rest) {
    std::vector<double> u = draws;
    u.insert(u.end(), rest.begin(), rest.end());
    return u;
  };
  const std::vector<Case> cases = {
      {"FiniteSites",
       0,
       // site 12: time, row, transition; site 15: two times, row, two transitions
       with({0.4, 0.9, 0.1, 0.2, 0.8, 0.0, 0.1, 0.2}),
       {{12, 7}, {15, 0}},
       {{0, 1, 0, 0, 0}, {1, 1, 1, 0, 0}}},
      {"InfiniteSites",
       1,
       with({0.4, 0.9, 0.1, 0.2, 0.0, 0.1, 0.8, 0.5, 0.2}),
       {{12, 7}, {15, 0}, {15, 4}},
       {{0, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {0, 0, 1, 0, 0}}},
      // More hits than sites: the hits are put in site order by counting
      // them per site (sites 11, 10, 11), with the order of a sort.
      {"MoreHitsThanSites",
       0,
       with({0.4, 0.9, 0.1, 0.2, 0.8, 0.0, 0.1, 0.2}),
       {{10, 7}, {11, 0}},
       {{0, 1, 0, 0, 0}, {1, 1, 1, 0, 0}},
       10,
       12,
       5e-7},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    startChromosome(0);
    m.dc.curPolSitesInfo->count = 0;
    m.dc.numMutations = 0;
    TSimSettings::useInfiniteSiteModel = c.infinite;
    m.script(c.uniforms, {});
    EXPECT_EQ(m.dc.sprinkleDNAMutationsNoRec(c.first, c.end, c.rate, 0.5, 0.013), 3);
    EXPECT_EQ(m.dc.numMutations, 3);
    ASSERT_EQ(m.dc.curPolSitesInfo->count, static_cast<int>(c.sites.size()));
    for (size_t i = 0; i < c.sites.size(); ++i) {
      EXPECT_EQ(m.dc.curPolSitesInfo->data[i].position, c.sites[i].first);
      EXPECT_EQ(m.dc.curPolSitesInfo->data[i].baseOrder, c.sites[i].second);
      // A DNA column is kept at the tips and the root only.
      std::vector<int> kept = column(static_cast<int>(i));
      kept.erase(kept.begin() + 4, kept.begin() + 6);
      EXPECT_EQ(kept, c.columns[i]) << "site " << i;
    }
    EXPECT_EQ(m.rng->ranIndex, static_cast<int>(c.uniforms.size()));
  }
}

TEST_F(SiteFixture, ZeroSitesOrZeroRateGiveNoSite) {
  EXPECT_EQ(m.dc.sprinkleDNAMutationsNoRec(5, 5, 1e-3, 0.5, 0.013), 0);
  EXPECT_EQ(m.dc.sprinkleDNAMutationsNoRec(0, 100, 0.0, 0.5, 0.013), 0);
  EXPECT_EQ(m.dc.curPolSitesInfo->count, 0);
  EXPECT_EQ(m.dc.tree.root->polymSites->count, 0);
}

// Expected text of one gene copy's temporary file: the letters of its
// states (tip 0 carries the derived state 1 at every site).
std::string lettersOf(MY_TArrayAsVector<TPolymSiteInfo> const& sites, int state) {
  std::string s;
  for (int i = 0; i < sites.count; ++i) s += SiteFixture::letter(sites.data[i], state);
  return s;
}

// -k 3 and 7 sites: spills before sites 4 and 7, the seventh column at the
// end; every file holds all 7 codes in order.
TEST_F(SiteFixture, SpillsKeepEveryColumnInOrder) {
  TSimSettings::numPolSitesToKeepInMemory = 3;
  for (long p = 0; p < 7; ++p) {
    dnaSite(p * 10, 0.0045);
    EXPECT_EQ(m.dc.tree.root->polymSites->count, static_cast<int>(p % 3 + 1)) << "site " << p;
  }
  EXPECT_EQ(m.dc.numTempFileFlushes, 2);
  EXPECT_TRUE(m.dc.tempFilesExist);
  endChromosome();
  MY_TArrayAsVector<TPolymSiteInfo> const& sites = TDemeCollection::polSitesInfo[0];
  ASSERT_EQ(sites.count, 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(sites.data[i].position, i * 10);
  EXPECT_EQ(tempFile(1, 1), lettersOf(sites, 1));
  EXPECT_EQ(tempFile(1, 2), lettersOf(sites, 0));
  EXPECT_EQ(tempFile(2, 1), lettersOf(sites, 0));
  EXPECT_EQ(tempFile(2, 2), lettersOf(sites, 0));
  EXPECT_FALSE(m.dc.siteDataFailed);
  m.dc.removeTempFiles();
  struct stat st;
  EXPECT_NE(::stat("out/garbage0", &st), 0);
  EXPECT_FALSE(m.dc.tempFilesExist);
}

// A chromosome kept in memory, then one that spills, then one that ends in
// the files: the files hold all three, in chromosome order, and the memory
// copy is released.
TEST_F(SiteFixture, FilesHoldChromosomesKeptInMemoryBeforeTheFirstSpill) {
  TSimSettings::numPolSitesToKeepInMemory = 3;
  const int sitesPerChrom[3] = {2, 7, 1};
  for (int x = 0; x < 3; ++x) {
    startChromosome(x);
    for (long p = 0; p < sitesPerChrom[x]; ++p) dnaSite(p, x == 1 ? 0.0095 : 0.0045);
    endChromosome();
    if (x == 0) {
      EXPECT_FALSE(m.dc.tempFilesExist);
      EXPECT_EQ(m.dc.demes[0].loci.count, 1);
    }
  }
  EXPECT_EQ(m.dc.demes[0].loci.count, 0);
  EXPECT_EQ(m.dc.demes[1].loci.count, 0);
  auto* lists = TDemeCollection::polSitesInfo;
  EXPECT_EQ(tempFile(1, 1),
            lettersOf(lists[0], 1) + lettersOf(lists[1], 0) + lettersOf(lists[2], 1));
  EXPECT_EQ(tempFile(2, 1),
            lettersOf(lists[0], 0) + lettersOf(lists[1], 1) + lettersOf(lists[2], 0));
  m.dc.removeTempFiles();
}

TEST_F(SiteFixture, UnwritableSpillDirectoryFailsTheDataSet) {
  { std::ofstream blocker("blocker"); }  // a file where the directory should go
  TSimSettings::workingDirectory = "blocker/";
  TSimSettings::numPolSitesToKeepInMemory = 2;
  brmtest::CaptureErr err;
  for (long p = 0; p < 3; ++p) dnaSite(p, 0.0045);
  EXPECT_TRUE(m.dc.siteDataFailed);
  EXPECT_EQ(m.dc.writePolymLociToTempFiles(), 0);
  const std::string text = err.text.str();
  EXPECT_NE(text.find("Unable to write file blocker/garbage0/Ind_1_1.tmp: Not a directory\n"),
            std::string::npos)
      << text;
  // Reported once, not once per file or per spill.
  EXPECT_EQ(text.find("Unable to write", text.find("Unable to write") + 1), std::string::npos);
}

TEST_F(SiteFixture, InMemoryCopyHoldsTheSampledStates) {
  dnaSite(3, 0.0045);
  dnaSite(4, 0.0105);
  m.dc.writeLocusDataToArrayNew();
  ASSERT_EQ(m.dc.demes[0].loci.count, 1);
  TLocusAsShortIntArray const& d0 = *m.dc.demes[0].loci.data[0];
  TLocusAsShortIntArray const& d1 = *m.dc.demes[1].loci.data[0];
  ASSERT_EQ(d0.numGenes, 2);
  ASSERT_EQ(d0.numSites, 2);
  EXPECT_EQ(std::vector<int>(d0.genes[0], d0.genes[0] + 2), (std::vector<int>{1, 0}));
  EXPECT_EQ(std::vector<int>(d0.genes[1], d0.genes[1] + 2), (std::vector<int>{0, 0}));
  EXPECT_EQ(std::vector<int>(d1.genes[0], d1.genes[0] + 2), (std::vector<int>{0, 1}));
  m.dc.flushLoci();
  EXPECT_EQ(m.dc.demes[0].loci.count, 0);
}

// The tips' states of DNA sites in 2-bit cells when the run allows small
// cells, handed to the demes' matrices as they are; a standard locus makes
// them 8-bit, a state beyond 8 bits 16-bit, the states kept.
TEST_F(SiteFixture, TipStatesAreNarrowOnlyWhileTheStatesFit) {
  m.dc.narrowLoci = true;
  dnaSite(3, 0.0045);
  dnaSite(4, 0.0105);
  EXPECT_FALSE(m.dc.tree.tipStates.wide);
  EXPECT_TRUE(m.dc.tree.tipStates.packed);
  ASSERT_EQ(m.dc.writeLocusDataToArrayNew(), 1);
  TLocusAsShortIntArray const& narrow = *m.dc.demes[0].loci.data[0];
  ASSERT_NE(narrow.packedGenes, nullptr);
  EXPECT_EQ(narrow.genes, nullptr);
  EXPECT_EQ(narrow.narrowGenes, nullptr);
  EXPECT_EQ(narrow.numSites, 2);
  EXPECT_EQ(narrow.state(0, 0), 1);
  EXPECT_EQ(narrow.state(1, 1), 0);
  EXPECT_EQ(m.dc.demes[1].loci.data[0]->state(0, 1), 1);
  m.dc.flushLoci();
  // A standard locus after a DNA site: 8-bit cells, the DNA state kept.
  startChromosome(0);
  dnaSite(3, 0.0045);
  ASSERT_TRUE(m.dc.tree.tipStates.packed);
  TBlock standard;
  standard.dataType = STANDARD;
  standard.numMarkers = 1;
  long at = 4;
  m.dc.sprinkleStandardMutationsRec(at, standard);
  EXPECT_FALSE(m.dc.tree.tipStates.packed);
  EXPECT_FALSE(m.dc.tree.tipStates.wide);
  ASSERT_EQ(m.dc.writeLocusDataToArrayNew(), 1);
  TLocusAsShortIntArray const& eight = *m.dc.demes[0].loci.data[0];
  ASSERT_NE(eight.narrowGenes, nullptr);
  EXPECT_EQ(eight.numSites, 2);
  EXPECT_EQ(eight.state(0, 0), 1);
  EXPECT_EQ(eight.state(1, 0), 0);
  m.dc.flushLoci();
  // The next chromosome: a standard allele of 300 on tip 1.
  startChromosome(1);
  dnaSite(3, 0.0045);
  m.dc.tree.tipStates.set(1, 0, 300);
  EXPECT_TRUE(m.dc.tree.tipStates.wide);
  EXPECT_FALSE(m.dc.tree.tipStates.packed);
  ASSERT_EQ(m.dc.writeLocusDataToArrayNew(), 1);
  TLocusAsShortIntArray const& wide = *m.dc.demes[0].loci.data[0];
  ASSERT_NE(wide.genes, nullptr);
  EXPECT_EQ(wide.state(1, 0), 300);
  EXPECT_EQ(wide.state(0, 0), 1);
  // A microsatellite locus keeps 16 bits whatever its states.
  startChromosome(2);
  TBlock microsat;
  microsat.dataType = MICROSAT;
  microsat.numMarkers = 1;
  long position = 0;
  m.dc.sprinkleMicrosatMutationsRec(position, microsat);
  EXPECT_TRUE(m.dc.tree.tipStates.wide);
  ASSERT_EQ(m.dc.writeLocusDataToArrayNew(), 1);
  ASSERT_NE(m.dc.demes[1].loci.data[1]->genes, nullptr);
  EXPECT_EQ(m.dc.demes[1].loci.data[1]->numSites, 1);
  m.dc.flushLoci();
}

// The tips' rows lie in blocks of at most kRowsPerBlock rows within a deme's
// run of tips: rows that grow, cells that become 8-bit or 16-bit and
// matrices taken per deme keep every state, at the edges of the blocks, of
// the demes and of the bytes of 2-bit cells too.
TEST(TipStates, RowsKeepTheirStatesThroughGrowthWideningAndHandOver) {
  struct Case {
    std::vector<int> demeSizes;
    int columns;
    int unpackAt;  // first column of states beyond 3 (-1: never)
    int widenAt;   // column after which the cells become 16-bit (-1: never)
  };
  const int B = TTipStates::kRowsPerBlock;
  const std::vector<Case> cases = {
      // 8-bit states from the first column.
      {{1}, 1, 0, -1},
      {{3, 2}, 40, 0, -1},
      {{B}, 100, 0, 17},
      {{B + 1, 2}, 70, 0, -1},
      {{2 * B + 3}, 33, 0, 0},
      {{5, B, B + 7}, 300, 0, 150},
      // 2-bit states: whole bytes and a last byte of 1, 2 or 3 cells.
      {{1}, 1, -1, -1},
      {{3, 2}, 41, -1, -1},
      {{B + 1, 2}, 70, -1, -1},
      {{5, B, B + 7}, 303, -1, -1},
      {{2}, 16, -1, -1},
      // 2-bit states, then 8-bit or 16-bit ones.
      {{B + 1, 2}, 70, 37, -1},
      {{B}, 101, -1, 17},
      {{5, B, B + 7}, 303, 101, 202},
  };
  for (Case const& c : cases) {
    std::vector<int> demeOf;
    for (size_t d = 0; d < c.demeSizes.size(); ++d)
      demeOf.insert(demeOf.end(), static_cast<size_t>(c.demeSizes[d]), static_cast<int>(d));
    const int tips = static_cast<int>(demeOf.size());
    SCOPED_TRACE(testing::Message() << tips << " tips, " << c.columns << " columns, unpacked at "
                                    << c.unpackAt << ", widened after " << c.widenAt);
    auto wideAt = [&](int j) { return c.widenAt >= 0 && j > c.widenAt; };
    auto expected = [&](int t, int j) {
      if (wideAt(j)) return 100 * t + j;
      if (c.unpackAt >= 0 && j >= c.unpackAt) return 4 + (t * 7 + j) % 96;
      return (t * 7 + j) % 4;
    };
    TTipStates rows;
    rows.reset(tips, demeOf);
    for (int j = 0; j < c.columns; ++j) {
      if (j == c.widenAt + 1 && c.widenAt >= 0) {
        rows.widen();
        ASSERT_TRUE(rows.wide);
        ASSERT_FALSE(rows.packed);
      }
      const int col = rows.openZeroedColumn(true);
      ASSERT_EQ(col, j);
      // The first room of a run that allows small cells: 2-bit ones.
      if (j == 0) {
        ASSERT_TRUE(rows.packed);
      }
      for (int t = 0; t < tips; ++t) {
        rows.set(t, col, static_cast<short>(expected(t, j)));
        ASSERT_EQ(rows.state(t, col), expected(t, j)) << t << " " << j;
      }
      // Writing a column leaves the one before it as it was.
      if (j > 0) {
        ASSERT_EQ(rows.state(tips - 1, j - 1), expected(tips - 1, j - 1)) << j;
      }
    }
    ASSERT_GE(rows.capacity, c.columns);
    const bool wide = c.widenAt >= 0;
    const bool eightBit = !wide && c.unpackAt >= 0;
    EXPECT_EQ(rows.wide, wide);
    EXPECT_EQ(rows.packed, !wide && !eightBit);
    int first = 0;
    for (int size : c.demeSizes) {
      std::unique_ptr<TLocusAsShortIntArray> locus(rows.takeRows(first, size));
      ASSERT_EQ(locus->numGenes, size);
      ASSERT_EQ(locus->numSites, c.columns);
      EXPECT_EQ(locus->genes != nullptr, wide);
      EXPECT_EQ(locus->narrowGenes != nullptr, eightBit);
      EXPECT_EQ(locus->packedGenes != nullptr, !wide && !eightBit);
      for (int i = 0; i < size; ++i)
        for (int j = 0; j < c.columns; ++j)
          // Columns written before the cells changed keep their values.
          ASSERT_EQ(locus->state(i, j), expected(first + i, j)) << i << " " << j;
      first += size;
    }
    rows.clearRows();
    EXPECT_EQ(rows.columns, 0);
    EXPECT_EQ(rows.capacity, 0);
    EXPECT_FALSE(rows.packed);
    EXPECT_FALSE(rows.wide);
  }
}

// Zeroed columns of 2-bit rows, from and to any cell of a byte, clear their
// cells only: the cells in use before and after them keep their states,
// whether the columns lie among those in use or (the room of new sites)
// start where the columns in use end.
TEST(TipStates, ZeroedColumnsOfPackedRowsClearTheirCellsOnly) {
  struct Case {
    int from, to;
  };
  const Case cases[] = {{0, 0},  {0, 1},   {1, 2},  {1, 3},  {2, 9},   {3, 4},  {4, 8},
                        {5, 7},  {3, 13},  {0, 16}, {7, 29}, {12, 30}, {1, 31}, {6, 31},
                        {0, 31}, {17, 31}, {9, 26}, {2, 27}, {0, 131}, {5, 130}, {66, 131},
                        {3, 100}};
  const int columns = 131;
  for (Case const& c : cases) {
    for (bool atTheEnd : {false, true}) {
      SCOPED_TRACE(testing::Message() << "columns " << c.from << " to " << c.to
                                      << (atTheEnd ? " after the columns in use" : ""));
      TTipStates rows;
      rows.reset(3, {0, 0, 1});
      rows.reserve(columns, true);
      ASSERT_TRUE(rows.packed);
      rows.zeroColumns(0, columns);
      rows.columns = columns;
      for (int t = 0; t < 3; ++t)
        for (int j = 0; j < columns; ++j) rows.set(t, j, static_cast<short>(1 + (t + j) % 3));
      const int inUse = atTheEnd ? c.from : columns;
      rows.columns = inUse;
      rows.zeroColumns(c.from, c.to);
      for (int t = 0; t < 3; ++t)
        for (int j = 0; j < std::max(inUse, c.to); ++j)
          ASSERT_EQ(rows.state(t, j), j >= c.from && j < c.to ? 0 : 1 + (t + j) % 3)
              << t << " " << j;
    }
  }
}

// A standard column asked for before the first room makes the cells 8-bit;
// a run without small cells keeps 16-bit ones whatever the states.
TEST(TipStates, CellsAreChosenByTheFirstRoomOfAChromosome) {
  TTipStates rows;
  rows.reset(2, {0, 0});
  rows.unpack();
  rows.reserve(5, true);
  EXPECT_FALSE(rows.packed);
  EXPECT_FALSE(rows.wide);
  rows.clearRows();
  rows.reserve(5, false);
  EXPECT_FALSE(rows.packed);
  EXPECT_TRUE(rows.wide);
  rows.clearRows();
  rows.reserve(5, true);
  EXPECT_TRUE(rows.packed);
  // A negative state does not fit 2-bit cells.
  rows.zeroColumns(0, 5);
  rows.columns = 5;
  rows.set(1, 4, -1);
  EXPECT_FALSE(rows.packed);
  EXPECT_EQ(rows.state(1, 4), -1);
  EXPECT_EQ(rows.state(0, 4), 0);
}

TEST(LocusMatrix, MatrixFromAnArenaHasItsRowsInOneBlock) {
  TBlockArena arena;
  {
    TLocusAsShortIntArray locus(3, 5, arena);
    ASSERT_EQ(locus.numGenes, 3);
    ASSERT_EQ(locus.numSites, 5);
    EXPECT_FALSE(locus.ownsBlock);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 5; ++j) locus.genes[i][j] = static_cast<short>(10 * i + j);
    EXPECT_EQ(locus.genes[1], locus.genes[0] + 5);
    EXPECT_EQ(locus.genes[2][4], 24);
    // A deep copy owns its own block.
    TLocusAsShortIntArray copy;
    copy = locus;
    EXPECT_TRUE(copy.ownsBlock);
    EXPECT_EQ(copy.genes[2][4], 24);
    EXPECT_NE(copy.genes[0], locus.genes[0]);
  }  // the matrix goes without freeing the arena's memory
  TLocusAsShortIntArray empty(4, 0, arena);
  EXPECT_EQ(empty.numGenes, 4);
  EXPECT_EQ(empty.numSites, 0);
  EXPECT_EQ(empty.genes[3], nullptr);
}

}  // namespace
