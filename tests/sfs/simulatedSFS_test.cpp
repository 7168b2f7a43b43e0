// Spectra of simulated data: allele properties, site lists and their
// bootstrap redraw.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "coalescent/deme.h"
#include "core/UniqueRandom.h"
#include "sfs/simulatedSFS.h"

namespace {

// A generator whose next uniforms are the given values.
std::unique_ptr<GlobalRandom> scripted(std::vector<double> const& u) {
  auto g = std::make_unique<GlobalRandom>();
  for (size_t i = 0; i < u.size(); ++i) g->ranNums[i] = u[i];
  g->ranIndex = 0;
  return g;
}

}  // namespace

TEST(AlleleProperties, TableOfSites) {
  struct Case {
    int c[4];
    int minor;
    bool derived, tie, multi, single, noDer, noAnc;
  };
  // n = 6 genes in every case.
  const Case cases[] = {
      {{5, 1, 0, 0}, 1, true, false, false, false, false, false},   // derived singleton
      {{1, 5, 0, 0}, 0, false, false, false, false, false, false},  // ancestral minor
      {{3, 3, 0, 0}, 0, false, true, false, false, false, false},   // tie: lower code
      {{0, 3, 3, 0}, 1, true, true, false, false, false, true},     // tie without ancestral
      {{6, 0, 0, 0}, 0, false, false, false, true, true, false},    // only ancestral
      {{0, 0, 6, 0}, 2, true, false, false, true, false, true},     // only one derived
      {{4, 1, 1, 0}, 1, true, false, true, false, false, false},    // three alleles
      {{0, 2, 2, 2}, 1, true, false, true, false, false, true},     // three alleles, no anc
  };
  for (auto const& k : cases) {
    const TAlleleProperties p = alleleProperties(k.c, 6);
    SCOPED_TRACE(testing::Message() << k.c[0] << k.c[1] << k.c[2] << k.c[3]);
    EXPECT_EQ(p.minorAllele, k.minor);
    EXPECT_EQ(p.minorIsDerived, k.derived);
    EXPECT_EQ(p.isTie, k.tie);
    EXPECT_EQ(p.moreThan2Alleles, k.multi);
    EXPECT_EQ(p.singleAllele, k.single);
    EXPECT_EQ(p.noDerived, k.noDer);
    EXPECT_EQ(p.noAncestral, k.noAnc);
  }
  const int none[4] = {0, 0, 0, 0};
  EXPECT_EQ(alleleProperties(none, 0).minorAllele, -1);
  EXPECT_TRUE(alleleProperties(none, 0).minorIsDerived);
}

TEST(SiteLists, ChromosomesInOrderThenScriptedRedraw) {
  TDemeCollection dc;
  dc.numChromosomes = 3;
  dc.polSitesPerChrom = new int[3]{2, 0, 3};
  dc.numPolSites = 5;
  dc.createPolymPosVector(nullptr);
  ASSERT_EQ(dc.numBootPolSites, 5);
  const int want[5][2] = {{0, 0}, {0, 1}, {2, 0}, {2, 1}, {2, 2}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(dc.polPositions[i].chrom, want[i][0]);
    EXPECT_EQ(dc.polPositions[i].col, want[i][1]);
    EXPECT_EQ(dc.bootPolPositions[i].chrom, want[i][0]);
    EXPECT_EQ(dc.bootPolPositions[i].col, want[i][1]);
    EXPECT_EQ(dc.bootPolOrigin[i], i);
  }
  // One uniform per entry, in entry order, index floor(5 u); u = 1 is capped.
  auto g = scripted({0.99, 0.0, 0.41, 1.0, 0.2});
  dc.ranGen = g.get();
  dc.updateBootPolymPosVector();
  EXPECT_EQ(g->ranIndex, 5);
  const int origin[5] = {4, 0, 2, 4, 1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(dc.bootPolOrigin[i], origin[i]);
    EXPECT_EQ(dc.bootPolPositions[i].chrom, want[origin[i]][0]);
    EXPECT_EQ(dc.bootPolPositions[i].col, want[origin[i]][1]);
  }
  // The site list itself is never redrawn.
  EXPECT_EQ(dc.polPositions[0].col, 0);
  EXPECT_EQ(dc.polPositions[4].chrom, 2);
}

TEST(SiteLists, NoPolymorphicSiteLeavesBothListsEmpty) {
  TDemeCollection dc;
  dc.numChromosomes = 1;
  dc.polSitesPerChrom = new int[1]{0};
  dc.numPolSites = 0;
  dc.createPolymPosVector(nullptr);
  EXPECT_EQ(dc.numBootPolSites, 0);
  EXPECT_EQ(dc.polPositions, nullptr);
  auto g = scripted({0.5});
  dc.ranGen = g.get();
  dc.updateBootPolymPosVector();
  EXPECT_EQ(dc.bootPolPositions, nullptr);
  EXPECT_EQ(g->ranIndex, 0);
}
