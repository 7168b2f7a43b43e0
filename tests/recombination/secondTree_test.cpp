// The second tree of the two-locus path: a first tree of two genes, the
// recombinations of a stretch of sites on it and the replay under SMC',
// strict SMC and --SMC2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "../coalescent/demeModel.h"
#include "coalescent/deme.h"
#include "settings/simSettings.h"
#include "tests/support.h"
#include "twoLocusGraph.h"

namespace {

struct SMCSwitches {
  bool pure = TSimSettings::pureSMC, smc2 = TSimSettings::SMC2, console = consoleOutput;
  SMCSwitches(bool pure_, bool smc2_) {
    TSimSettings::pureSMC = pure_;
    TSimSettings::SMC2 = smc2_;
    consoleOutput = false;
  }
  ~SMCSwitches() {
    TSimSettings::pureSMC = pure;
    TSimSettings::SMC2 = smc2;
    consoleOutput = console;
  }
};

// A model of n genes in one deme of the given size, the settings the replay
// reads, and the first tree of the two-locus path.
struct TwoLocus {
  demetest::Model m;
  TSimSettings settings;
  TwoLocus(int n, long size, long seed) {
    demetest::ensureTables();
    m.build(demetest::ModelSpec({size}, {n}), seed);
    settings.dataType = FREQ;
    settings.demeSizes = m.sizes;
    settings.growthRates = m.growth;
    m.dc.isRecombining = true;
    m.dc.rescaleEventsCT();
  }
  // First tree (reset before every tree but the first); its length.
  double firstTree(bool reset) {
    if (reset) m.dc.reset(m.sizes, m.growth);
    if (m.dc.buildRandomFirstTreeForRecCTFast() != 1) return -1;
    m.dc.treeLength = m.dc.tree.root->calcTreeSizeC();
    return m.dc.treeLength;
  }
};

}  // namespace

TEST(SecondTree, NoRecombinationKeepsTheFirstTree) {
  SMCSwitches sw(false, false);
  TwoLocus w(5, 1000, 7);
  ASSERT_GT(w.firstTree(false), 0);
  TNode* root = w.m.dc.tree.root;
  const double t = root->time;
  EXPECT_TRUE(w.m.dc.implementRecombinationsOnSecondTree(w.settings, 0));
  EXPECT_EQ(w.m.dc.tree.root, root);
  EXPECT_EQ(root->time, t);
}

// With FREQ data the replay records nothing and prints nothing, and the
// second tree is whole: every tip below its root.
TEST(SecondTree, FreqDataBuildsAWholeTreeSilently) {
  for (int variant = 0; variant < 3; ++variant) {
    SMCSwitches sw(variant == 1, variant == 2);
    SCOPED_TRACE(variant);
    TwoLocus w(6, 1000, 17 + variant);
    consoleOutput = true;
    brmtest::CaptureErr err;
    std::ostringstream out;
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    for (int i = 0; i < 50; ++i) {
      ASSERT_GT(w.firstTree(i > 0), 0);
      ASSERT_TRUE(w.m.dc.implementRecombinationsOnSecondTree(w.settings, 3));
      EXPECT_EQ(w.m.dc.tinyEvents->count, 0);
      EXPECT_EQ(w.m.dc.tree.root->countDescNew(), 6);
      EXPECT_EQ(w.m.dc.totNumRecs, 0);
    }
    std::cout.rdbuf(old);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.text.str(), "");
  }
}

// The tree at the second site is a coalescent tree: for two genes its
// length is exponential of mean twice the deme size. Recombinations are
// rare enough (0.2 per tree on average) for a stretch to hold at most one
// in all but a few per cent of the simulations.
TEST(SecondTree, SecondTreeOfTwoGenesHasTheCoalescentMeanLength) {
  const long size = 1000;
  const int N = 20000;
  const double rate = 0.2 / (2.0 * size);  // recombinations per generation of tree length
  for (int variant = 0; variant < 3; ++variant) {
    SMCSwitches sw(variant == 1, variant == 2);
    SCOPED_TRACE(variant);
    TwoLocus w(2, size, 100 + variant);
    double sum = 0;
    int cut = 0;
    for (int i = 0; i < N; ++i) {
      const double L1 = w.firstTree(i > 0);
      ASSERT_GT(L1, 0);
      const int r = static_cast<int>(
          w.m.rng->PoissonDistributionValue(L1 * TDemeCollection::CTTimeUnit * rate));
      cut += r > 0;
      ASSERT_TRUE(w.m.dc.implementRecombinationsOnSecondTree(w.settings, r));
      sum += w.m.dc.tree.root->calcTreeSizeC() * TDemeCollection::CTTimeUnit;
    }
    const double mean = sum / N, se = 2.0 * size / std::sqrt(N);
    EXPECT_GT(cut, N / 10);
    EXPECT_NEAR(mean, 2.0 * size, 4.5 * se);
  }
}

TEST(SecondTree, CutOfADiscardedBranchUnderSMC2RaisesItsWeight) {
  SMCSwitches sw(false, true);
  TDemeCollection dc;
  dc.numDemes = 1;
  dc.demes = new TDeme[1];
  TNode copy;
  copy.isDiscarded = true;
  copy.deme = 0;
  copy.discardCount = 2;
  dc.demes[0].discardWeightSum = 2;
  TRecLocation loc;
  EXPECT_EQ(dc.implementRecombEventSMC2(&copy, 0.25, loc), 0);
  EXPECT_EQ(copy.discardCount, 3);
  EXPECT_EQ(copy.lastCutTime, 0.25);
  EXPECT_EQ(dc.demes[0].discardWeightSum, 3);
}

// The second tree is a coalescent tree whatever the number of
// recombinations on the first: ten genes, about 17 recombinations a tree, so
// that a pool event drawn before a cut and kept after it would show (the
// cut changes the rates of the pools). Its mean length is 2N sum 1/i, under
// SMC', strict SMC and --SMC2; fixed seeds, four standard errors.
TEST(SecondTree, SecondTreeAfterManyRecombinationsHasTheCoalescentMeanLength) {
  const long size = 1000;
  const int n = 10, N = 40000;
  double a = 0;
  for (int i = 1; i < n; ++i) a += 1.0 / i;
  const double expected = 2.0 * size * a;
  const double rate = 17.0 / expected;  // recombinations per generation of tree length
  for (int variant = 0; variant < 3; ++variant) {
    SMCSwitches sw(variant == 1, variant == 2);
    SCOPED_TRACE(variant == 1 ? "strict SMC" : variant == 2 ? "SMC2" : "SMC'");
    TwoLocus w(n, size, 300 + variant);
    double sum = 0, sum2 = 0, recs = 0;
    for (int i = 0; i < N; ++i) {
      const double L1 = w.firstTree(i > 0);
      ASSERT_GT(L1, 0);
      const int r = static_cast<int>(
          w.m.rng->PoissonDistributionValue(L1 * TDemeCollection::CTTimeUnit * rate));
      recs += r;
      ASSERT_TRUE(w.m.dc.implementRecombinationsOnSecondTree(w.settings, r));
      const double L2 = w.m.dc.tree.root->calcTreeSizeC() * TDemeCollection::CTTimeUnit;
      sum += L2;
      sum2 += L2 * L2;
    }
    const double mean = sum / N, se = std::sqrt((sum2 / N - mean * mean) / (N - 1));
    std::printf("[ figures  ] %s: second tree %.1f +- %.1f, 2N sum 1/i %.1f, %.1f recombinations\n",
                variant == 1 ? "strict SMC" : variant == 2 ? "SMC2" : "SMC'", mean, se, expected,
                recs / N);
    EXPECT_GT(recs / N, 15.0);
    EXPECT_NEAR(mean, expected, 4 * se);
  }
}

// Two genes at two sites rho = 2 N r apart (N copies, r the recombination
// rate between the sites): the times to their common ancestor at the two
// sites have correlation (rho + 18) / (rho^2 + 13 rho + 18), which is also
// the chance that both sites find it in the same coalescence, their trees
// then being one. The second tree is built from all the recombinations of
// the first at once: a recombinant that rejoins a branch cut before must be
// cut again by the later points on that branch, or the second tree stays
// too close to the first. Its length is still a coalescent tree's, 2N.
// Under SMC', fixed seeds, four standard errors.
TEST(SecondTree, TwoSitesApartFollowTheTwoLocusCorrelation) {
  struct RhoCase {
    double rho;
    long seed;
  };
  const std::vector<RhoCase> cases = {{2, 401}, {20, 402}, {60, 403}};
  const long size = 10000;
  // The standard error of the correlation from the spread of the
  // correlations of batches: the times are far from normal.
  const int batches = 40, perBatch = 500;
  SMCSwitches sw(false, false);
  for (RhoCase const& c : cases) {
    SCOPED_TRACE(testing::Message() << "rho " << c.rho);
    TwoLocus w(2, size, c.seed);
    const double r = c.rho / (2.0 * size);
    double all[5] = {0, 0, 0, 0, 0}, same = 0, sc = 0, scc = 0;
    auto correlation = [](double const* s, double n) {
      const double m1 = s[0] / n, m2 = s[1] / n;
      return (s[4] / n - m1 * m2) / std::sqrt((s[2] / n - m1 * m1) * (s[3] / n - m2 * m2));
    };
    for (int b = 0; b < batches; ++b) {
      double part[5] = {0, 0, 0, 0, 0};
      for (int i = 0; i < perBatch; ++i) {
        const double T1 = w.firstTree(b + i > 0) * TDemeCollection::CTTimeUnit;
        ASSERT_GT(T1, 0);
        const double root = w.m.dc.tree.root->time;
        const int k = static_cast<int>(w.m.rng->PoissonDistributionValue(T1 * r));
        ASSERT_TRUE(w.m.dc.implementRecombinationsOnSecondTree(w.settings, k));
        const double T2 = w.m.dc.tree.root->calcTreeSizeC() * TDemeCollection::CTTimeUnit;
        same += w.m.dc.tree.root->time == root;
        const double x[5] = {T1, T2, T1 * T1, T2 * T2, T1 * T2};
        for (int j = 0; j < 5; ++j) part[j] += x[j];
      }
      const double cb = correlation(part, perBatch);
      sc += cb;
      scc += cb * cb;
      for (int j = 0; j < 5; ++j) all[j] += part[j];
    }
    const double N = static_cast<double>(batches) * perBatch;
    const double corr = correlation(all, N);
    const double seCorr = std::sqrt((scc / batches - (sc / batches) * (sc / batches)) /
                                    (batches - 1));
    const double m2 = all[1] / N, se2 = std::sqrt((all[3] / N - m2 * m2) / N);
    const double p = same / N;
    const double theory = (c.rho + 18) / (c.rho * c.rho + 13 * c.rho + 18);
    const double seP = std::sqrt(theory * (1 - theory) / N);
    std::printf("[ figures  ] rho %g: corr(T1, T2) %.4f +- %.4f, P(T1 = T2) %.4f +- %.4f "
                "(theory %.4f), mean T2 %.0f +- %.0f (2N %ld)\n",
                c.rho, corr, seCorr, p, seP, theory, m2, se2, 2 * size);
    EXPECT_NEAR(corr, theory, 4 * seCorr);
    EXPECT_NEAR(p, theory, 4 * seP);
    EXPECT_NEAR(m2, 2.0 * size, 4 * se2);
  }
}

// The reference of the tests below against the correlations known for two
// genes, under both models: without it the comparisons with the engine for
// more genes would stand on nothing. Fixed seeds, 4.5 standard errors.
TEST(SecondTree, TwoLocusReferenceFollowsTheKnownCorrelationsOfTwoGenes) {
  struct ReferenceCase {
    rectest::TwoLocusGraphModel model;
    double rho;
    unsigned seed;
  };
  const std::vector<ReferenceCase> cases = {
      {rectest::TwoLocusGraphModel::ExactGraph, 0.5, 11}, {rectest::TwoLocusGraphModel::ExactGraph, 5, 12},
      {rectest::TwoLocusGraphModel::ExactGraph, 20, 13},  {rectest::TwoLocusGraphModel::StrictSMC, 0.5, 14},
      {rectest::TwoLocusGraphModel::StrictSMC, 5, 15},    {rectest::TwoLocusGraphModel::StrictSMC, 20, 16}};
  for (ReferenceCase const& c : cases) {
    const bool strict = c.model == rectest::TwoLocusGraphModel::StrictSMC;
    SCOPED_TRACE(testing::Message() << (strict ? "strict SMC" : "exact graph") << ", rho " << c.rho);
    std::mt19937_64 g(c.seed);
    rectest::BatchCorrelation corr(2500);
    for (int i = 0; i < 100000; ++i) {
      const auto L = rectest::twoLocusTreeLengths(2, c.rho, c.model, g);
      corr.add(L.first, L.second);
    }
    const double theory =
        strict ? 1 / (1 + c.rho) : (c.rho + 18) / (c.rho * c.rho + 13 * c.rho + 18);
    EXPECT_NEAR(corr.correlation(), theory, 4.5 * corr.standardError());
  }
}

// The second tree for n genes against the two-locus reference: under the
// default the exact two-locus graph, under --pureSMC the strict SMC of two
// sites. The strict SMC of two sites is not the two sites of a strict SMC run
// along a sequence: along the sequence the lineages of one site and of the
// other may meet on the sites between them, so that for ten genes and
// rho = 5 the correlation is 0.129 there against 0.108 here (0.198 under the
// exact graph); for two genes the two agree (1 / (1 + rho)). With two genes
// under strict SMC a recombinant never rejoins the branch it left, so the
// second tree is the first only when no recombination falls on it: chance
// 1 / (1 + rho) as well. Fixed seeds; the difference from the reference within
// 4.5 standard errors of the two.
struct SecondTreeModelCase {
  char const* name;
  int n;
  double rho;
  bool strict;
  long seed;
};

void PrintTo(SecondTreeModelCase const& c, std::ostream* os) { *os << c.name; }

class SecondTreeModel : public testing::TestWithParam<SecondTreeModelCase> {};

TEST_P(SecondTreeModel, CorrelationOfTheTwoTreeLengthsFollowsTheTwoLocusProcess) {
  SecondTreeModelCase const& c = GetParam();
  const long size = 10000;
  const int genealogies = 100000, references = 200000;
  SMCSwitches sw(c.strict, false);
  TwoLocus w(c.n, size, c.seed);
  rectest::BatchCorrelation engine(genealogies / 40);
  double same = 0;
  for (int i = 0; i < genealogies; ++i) {
    const double T1 = w.firstTree(i > 0) * TDemeCollection::CTTimeUnit;
    ASSERT_GT(T1, 0);
    const double root = w.m.dc.tree.root->time;
    const int k = static_cast<int>(w.m.rng->PoissonDistributionValue(T1 * c.rho / (2.0 * size)));
    ASSERT_TRUE(w.m.dc.implementRecombinationsOnSecondTree(w.settings, k));
    same += w.m.dc.tree.root->time == root;
    engine.add(T1, w.m.dc.tree.root->calcTreeSizeC() * TDemeCollection::CTTimeUnit);
  }
  const rectest::TwoLocusGraphModel model =
      c.strict ? rectest::TwoLocusGraphModel::StrictSMC : rectest::TwoLocusGraphModel::ExactGraph;
  double expected, seExpected;
  if (c.n == 2) {
    expected = c.strict ? 1 / (1 + c.rho) : (c.rho + 18) / (c.rho * c.rho + 13 * c.rho + 18);
    seExpected = 0;
  } else {
    std::mt19937_64 g(static_cast<unsigned long>(c.seed));
    rectest::BatchCorrelation reference(references / 40);
    for (int i = 0; i < references; ++i) {
      const auto L = rectest::twoLocusTreeLengths(c.n, c.rho, model, g);
      reference.add(L.first, L.second);
    }
    expected = reference.correlation();
    seExpected = reference.standardError();
  }
  const double se = std::hypot(engine.standardError(), seExpected);
  std::printf("[ figures  ] %s: corr(T1, T2) %.4f +- %.4f, two-locus process %.4f +- %.4f\n",
              c.name, engine.correlation(), engine.standardError(), expected, seExpected);
  EXPECT_NEAR(engine.correlation(), expected, 4.5 * se);
  if (c.n == 2 && c.strict) {
    const double p = 1 / (1 + c.rho);
    EXPECT_NEAR(same / genealogies, p, 4.5 * std::sqrt(p * (1 - p) / genealogies));
  }
}

INSTANTIATE_TEST_SUITE_P(
    SecondTree, SecondTreeModel,
    testing::Values(SecondTreeModelCase{"StrictTwoGenesRho0_5", 2, 0.5, true, 501},
                    SecondTreeModelCase{"StrictTwoGenesRho5", 2, 5, true, 502},
                    SecondTreeModelCase{"StrictFiveGenesRho5", 5, 5, true, 503},
                    SecondTreeModelCase{"StrictTenGenesRho0_5", 10, 0.5, true, 504},
                    SecondTreeModelCase{"StrictTenGenesRho2", 10, 2, true, 505},
                    SecondTreeModelCase{"StrictTenGenesRho5", 10, 5, true, 506},
                    SecondTreeModelCase{"ExactFiveGenesRho2", 5, 2, false, 507},
                    SecondTreeModelCase{"ExactTenGenesRho5", 10, 5, false, 508}),
    [](testing::TestParamInfo<SecondTreeModelCase> const& info) { return info.param.name; });
