// Mutation models on genealogies of the engine against population-genetics
// theory; fixed seeds, tolerance five standard errors. One deme of N = 1000
// haploid genes (a pair coalesces at rate 1/N per generation).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "siteFixture.h"

using demetest::Model;
using demetest::ModelSpec;

namespace {

struct Theory : ::testing::Test {
  sitetest::SavedSwitches saved;
  Model m;
  bool built = false;
  void start(int sample, long seed) {
    demetest::ensureTables();
    consoleOutput = false;
    m.build(ModelSpec({1000}, {sample}), seed);
    ASSERT_TRUE(TDemeCollection::allocatePolSitesInfo(1));
    m.dc.curPolSitesInfo = &TDemeCollection::polSitesInfo[0];
    m.dc.curPolSitesInfo->delta = 1000;
  }
  void TearDown() override { TDemeCollection::releasePolSitesInfo(); }
  void nextTree() {
    ASSERT_TRUE(built ? m.next() : m.dc.buildTreeNoRecContinousTime());
    built = true;
    m.dc.tree.resetNodePolymSites();
    m.dc.curPolSitesInfo->count = 0;
  }
  int lastState(TNode const& n) { return m.lastState(n.position); }
};

// Infinite sites: E[S] = theta a_n with theta = 2 N mu L, Var[S] = theta a_n
// + theta^2 b_n; the share of transitions among the derived states is the
// block's transition rate.
TEST_F(Theory, SegregatingSitesAndTransitions) {
  TSimSettings::useInfiniteSiteModel = 1;
  const int n = 10, trees = 2000, L = 1000;
  const double mu = 1e-6, theta = 2 * 1000 * mu * L, transition = 0.3;
  start(n, 2024);
  double a = 0, b = 0;
  for (int i = 1; i < n; ++i) a += 1.0 / i, b += 1.0 / (double(i) * i);
  double S = 0;
  long transitions = 0, sites = 0;
  for (int t = 0; t < trees; ++t) {
    nextTree();
    m.dc.sprinkleDNAMutationsNoRec(0, L, mu, transition, m.dc.tree.root->calcTreeSizeC());
    const int s = m.dc.curPolSitesInfo->count;
    S += s;
    for (int c = 0; c < s; ++c) {
      int derived = 0;
      for (int i = 0; i < n; ++i) derived = std::max(derived, m.state(i, c));
      if (derived == 0) continue;  // hit on no sampled lineage cannot happen
      ++sites;
      transitions += derived == 1;
    }
  }
  const double meanS = theta * a, se = std::sqrt((theta * a + theta * theta * b) / trees);
  EXPECT_NEAR(S / trees, meanS, 5 * se);
  const double share = double(transitions) / sites;
  EXPECT_NEAR(share, transition, 5 * std::sqrt(transition * (1 - transition) / sites));
}

// Stepwise microsatellite without bounds: E[(x_1 - x_2)^2] = 2 N mu, the
// expected number of mutations between two genes; Var = 22 for 2 N mu = 2.
// Standard markers: the allele is the number of mutations from the root, of
// mean mu E[T_2] = mu N and variance 2 for mu N = 1.
TEST_F(Theory, MicrosatelliteDistanceAndStandardAllele) {
  start(2, 99);
  TBlock micro;
  micro.dataType = MICROSAT;
  micro.numMarkers = 1;
  micro.mutRate = 1e-3;
  TBlock standard = micro;
  standard.dataType = STANDARD;
  const int trees = 20000;
  double d2 = 0, allele = 0;
  for (int t = 0; t < trees; ++t) {
    nextTree();
    m.dc.sprinkleMicrosatMutationsNoRec(micro);
    const int d = lastState(m.node(0)) - lastState(m.node(1));
    d2 += d * d;
    m.dc.sprinkleStandardMutationsNoRec(standard);
    allele += lastState(m.node(0));
  }
  EXPECT_NEAR(d2 / trees, 2.0, 5 * std::sqrt(22.0 / trees));
  EXPECT_NEAR(allele / trees, 1.0, 5 * std::sqrt(2.0 / trees));
}

}  // namespace
