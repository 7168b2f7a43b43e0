// The spectrum of data simulated under the standard neutral model matches
// theory: the proportion of polymorphic sites with i derived copies in a
// sample of n is (1/i) / a_n, a_n = sum_{j<n} 1/j.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../coalescent/demeModel.h"
#include "coalescent/deme.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"

// Simulates R = 4000 independent genealogies of n = 10 genes in one deme, puts infinite-site
// mutations on each, and checks every cell of the observed derived spectrum against (1/i)/a_n
// within 4.5 cluster standard errors.
TEST(SimulatedSpectraTheory, OneDemeDerivedSpectrumIsOneOverI) {
  demetest::ensureTables();
  const int n = 10, R = 4000, sites = 10;
  const double size = 1000, mu = 1.0 / (2 * size * sites);  // theta = 1 per chromosome
  // Saved copies the run-wide switches when it is built. Its destructor puts them back and
  // releases the site-info table, so they are restored even when an ASSERT ends the test early.
  struct Saved {
    int keep = TSimSettings::numPolSitesToKeepInMemory, inf = TSimSettings::useInfiniteSiteModel;
    bool maf = TSimSettings::compMAF, daf = TSimSettings::compDAF;
    bool multi = TSimSettings::isMultiSFS, pooled = TSimSettings::computePooledSFS;
    bool asc = TSimSettings::SNPascertainment;
    int afsDemes = AFS::numDemes;
    int* pools = TSimSettings::sfsPools;
    ~Saved() {
      TSimSettings::sfsPools = pools;
      TSimSettings::numPolSitesToKeepInMemory = keep;
      TSimSettings::useInfiniteSiteModel = inf;
      TSimSettings::compMAF = maf;
      TSimSettings::compDAF = daf;
      TSimSettings::isMultiSFS = multi;
      TSimSettings::computePooledSFS = pooled;
      TSimSettings::SNPascertainment = asc;
      AFS::numDemes = afsDemes;
      TDemeCollection::releasePolSitesInfo();
    }
  } saved;
  TSimSettings::numPolSitesToKeepInMemory = 0;
  TSimSettings::useInfiniteSiteModel = 1;
  TSimSettings::compMAF = false;
  TSimSettings::compDAF = true;
  // Only the per-pool derived spectrum is computed, with the single deme mapped to pool 0.
  TSimSettings::isMultiSFS = TSimSettings::computePooledSFS = false;
  TSimSettings::SNPascertainment = false;
  AFS::numDemes = 1;
  int onePool[1] = {0};
  TSimSettings::sfsPools = onePool;

  demetest::Model m;
  m.build(demetest::ModelSpec({static_cast<long>(size)}, {n}), 1234);
  TDemeCollection& dc = m.dc;
  ASSERT_TRUE(TDemeCollection::allocatePolSitesInfo(R));
  dc.ReserveLoci(R);
  dc.numChromosomes = R;
  dc.polSitesPerChrom = new int[R]();
  dc.numPolSites = 0;
  dc.totNumSites = R * sites;
  for (int x = 0; x < R; ++x) {
    // The first chromosome's tree is built directly and the later ones come from the model's
    // next(). Each call must return 1.
    ASSERT_EQ(x == 0 ? dc.buildTreeNoRecContinousTime() : m.next(), 1);
    dc.curChrom = x;
    dc.curPolSitesInfo = &TDemeCollection::polSitesInfo[x];
    dc.tree.resetNodePolymSites();
    dc.sprinkleDNAMutationsNoRec(0, sites, mu, 0.333, dc.tree.root->calcTreeSizeC());
    ASSERT_EQ(dc.writeLocusDataToArrayNew(), 1);
    // The site-info entry of chromosome x gives its polymorphic-site count, so polSitesPerChrom
    // and the running numPolSites match what was written.
    dc.polSitesPerChrom[x] = TDemeCollection::polSitesInfo[x].count;
    dc.numPolSites += dc.polSitesPerChrom[x];
  }
  // The position list needs the per-chromosome counts and numPolSites filled in, so it is built
  // after the loop.
  dc.createPolymPosVector(nullptr);
  dc.computeObsMAFSandDAFS(0);
  ASSERT_NE(dc.obsDAF, nullptr);
  double const* cells = dc.obsDAF->jointSFS[0][0][0];

  // Derived copies per site and chromosome, for a standard error that allows
  // for sites of one genealogy being correlated.
  std::vector<std::vector<double>> perChrom(R, std::vector<double>(n, 0.0));
  // A gene counts as derived when its code is non-zero. Each site adds 1 to the cell of its
  // derived count on its chromosome.
  for (int x = 0; x < R; ++x) {
    TLocusAsShortIntArray const* loc = dc.demes[0].loci.data[x];
    for (int s = 0; s < loc->numSites; ++s) {
      int derived = 0;
      for (int k = 0; k < n; ++k) derived += loc->genes[k][s] != 0;
      perChrom[x][derived] += 1;
    }
  }
  const double S = dc.numPolSites;
  // Cell 0 holds every site that is not polymorphic.
  EXPECT_EQ(cells[0], dc.totNumSites - S);
  double a = 0;
  // a sums 1/j for j = 1..9, about 2.829.
  for (int i = 1; i < n; ++i) a += 1.0 / i;
  for (int i = 1; i < n; ++i) {
    const double p = (1.0 / i) / a, obs = cells[i] / S;
    double ss = 0;
    // Residuals are taken per chromosome rather than per site, because sites sharing one genealogy
    // are correlated.
    for (int x = 0; x < R; ++x) {
      const double sx = dc.polSitesPerChrom[x], r = perChrom[x][i] - p * sx;
      ss += r * r;
    }
    const double se = std::sqrt(ss) / S;
    EXPECT_NEAR(obs, p, 4.5 * se) << "cell " << i;
  }
  // Under infinite sites no site is derived in all n genes, so cell n stays empty.
  EXPECT_EQ(cells[n], 0.0);
}
