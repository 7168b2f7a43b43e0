// Trees along recombining chromosomes of two demes that exchange migrants.
// A marginal genealogy does not depend on recombination: the mean tree
// length over a chromosome, and over its second half, equals the exact mean
// length of the structured coalescent, under SMC', strict SMC, and for the
// second tree of the two-locus path (SMC', strict SMC, --SMC2).  Fixed seeds,
// four standard errors.  Sizes are haploid gene copies: a pair coalesces at
// rate 1/N per generation; 4 N0 m = 2 N m with N0 = N / 2.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "recModel.h"

using rectest::ModelSpec;
using rectest::Moments;
using rectest::RecModel;

namespace {

const long kSize = 10000;

struct Switches {
  bool pure = TSimSettings::pureSMC, smc2 = TSimSettings::SMC2;
  Switches(bool pure_, bool smc2_) {
    TSimSettings::pureSMC = pure_;
    TSimSettings::SMC2 = smc2_;
  }
  ~Switches() {
    TSimSettings::pureSMC = pure;
    TSimSettings::SMC2 = smc2;
  }
};

// Exact mean total branch length (generations) of the coalescent of two
// demes of N haploid copies with per-lineage migration rate m each way,
// starting from n0 and n1 lineages: E(i, j) = (i + j) / R + sum over the
// moves of their share times E of the state reached, solved for each total
// k = i + j from 2 up (migrations keep k, coalescences lower it).
double expectedTreeLength(int n0, int n1, double N, double m) {
  const int n = n0 + n1;
  std::vector<std::vector<double>> E(static_cast<size_t>(n + 1));
  E[1].assign(2, 0.0);
  for (int k = 2; k <= n; ++k) {
    // Unknowns x_i = E(i, k - i), i = 0..k: a tridiagonal system.
    const int s = k + 1;
    std::vector<double> lo(s), di(s), up(s), rhs(s);
    for (int i = 0; i <= k; ++i) {
      const int j = k - i;
      const double c0 = 0.5 * i * (i - 1) / N, c1 = 0.5 * j * (j - 1) / N;
      const double R = c0 + c1 + (i + j) * m;
      double b = k;
      if (i >= 2) b += c0 * E[k - 1][i - 1];
      if (j >= 2) b += c1 * E[k - 1][i];
      di[i] = R;
      lo[i] = i > 0 ? -i * m : 0.0;  // i -> i - 1 (a lineage of deme 0 leaves)
      up[i] = j > 0 ? -j * m : 0.0;  // i -> i + 1
      rhs[i] = b;
    }
    for (int i = 1; i < s; ++i) {
      const double f = lo[i] / di[i - 1];
      di[i] -= f * up[i - 1];
      rhs[i] -= f * rhs[i - 1];
    }
    E[k].assign(static_cast<size_t>(s), 0.0);
    E[k][k] = rhs[k] / di[k];
    for (int i = k - 1; i >= 0; --i) E[k][i] = (rhs[i] - up[i] * E[k][i + 1]) / di[i];
  }
  return E[n][n0];
}

struct MigrationCase {
  std::string name;
  int perDeme;     // sample in each deme
  double M;        // 4 N0 m
  int replicates;  // chromosomes or two-locus simulations
};

ModelSpec twoDemes(MigrationCase const& c) {
  ModelSpec s({kSize, kSize}, {c.perDeme, c.perDeme});
  const double m = c.M / (2.0 * kSize);
  s.matrices = {{{0, m}, {m, 0}}};
  return s;
}

double theory(MigrationCase const& c) {
  return expectedTreeLength(c.perDeme, c.perDeme, kSize, c.M / (2.0 * kSize));
}

double lengthInGenerations(TDemeCollection& dc) {
  return dc.tree.root->calcTreeSizeC() * TDemeCollection::CTTimeUnit;
}

// Position-weighted mean tree length of a chromosome of rho = 100, over the
// whole chromosome and over its second half; one recombination per replay.
struct ChromosomeMeans {
  Moments whole, secondHalf;
};

ChromosomeMeans chromosomeMeans(MigrationCase const& c, long seed) {
  RecModel m;
  m.buildRec(twoDemes(c), seed);
  const double sites = 1.0, rho = 100;
  const double rate = rho / (2.0 * kSize);  // per generation over the chromosome
  ChromosomeMeans out;
  GlobalRandom& rg = *m.dc.ranGen;
  for (int k = 0; k < c.replicates; ++k) {
    m.dc.recPositions.count = 0;  // one data set per chromosome
    EXPECT_EQ(m.first(), 1);
    if (m.dc.tree.root == nullptr) break;
    double x = 0, sum = 0, sumHalf = 0;
    double L = lengthInGenerations(m.dc);
    for (;;) {
      const double end =
          std::min(sites, x - std::log(1.0 - rg.uniform() * 0.9999999999) / (L * rate));
      sum += L * (end - x);
      if (end > 0.5) sumHalf += L * (end - std::max(x, 0.5));
      x = end;
      if (x >= sites) break;
      const int ok = m.next(1);
      EXPECT_EQ(ok, 1);
      if (ok != 1) return out;
      L = lengthInGenerations(m.dc);
    }
    out.whole.add(sum / sites);
    out.secondHalf.add(sumHalf / (sites - 0.5));
  }
  return out;
}

std::vector<MigrationCase> chromosomeCases() {
  return {{"M0_1_Samples2and2", 2, 0.1, 1200},   {"M0_5_Samples2and2", 2, 0.5, 1200},
          {"M2_Samples2and2", 2, 2.0, 1200},     {"M0_1_Samples10and10", 10, 0.1, 200},
          {"M0_5_Samples10and10", 10, 0.5, 200}, {"M2_Samples10and10", 10, 2.0, 200}};
}

struct ModeCase {
  MigrationCase model;
  bool strict;
  bool smc2;
};

void PrintTo(ModeCase const& c, std::ostream* os) {
  *os << c.model.name << (c.smc2 ? "_SMC2" : c.strict ? "_StrictSMC" : "_SMCprime");
}

std::string modeName(::testing::TestParamInfo<ModeCase> const& i) {
  return i.param.model.name + (i.param.smc2     ? "_SMC2"
                               : i.param.strict ? "_StrictSMC"
                                                : "_SMCprime");
}

class ChromosomeWithMigration : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ChromosomeWithMigration, MeanTreeLengthIsThatOfTheCoalescent) {
  ModeCase const& c = GetParam();
  Switches sw(c.strict, false);
  consoleOutput = false;
  const double expected = theory(c.model);
  const ChromosomeMeans r = chromosomeMeans(c.model, 99);
  EXPECT_NEAR(r.whole.mean(), expected, 4 * r.whole.se());
  EXPECT_NEAR(r.secondHalf.mean(), expected, 4 * r.secondHalf.se());
}

std::vector<ModeCase> chromosomeModes() {
  std::vector<ModeCase> v;
  // Strict SMC on the models where its bias showed most.
  for (MigrationCase const& m : chromosomeCases()) {
    v.push_back({m, false, false});
    if (m.name == "M0_5_Samples2and2" || m.name == "M0_1_Samples10and10")
      v.push_back({m, true, false});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(TwoDemes, ChromosomeWithMigration, ::testing::ValuesIn(chromosomeModes()),
                         modeName);

// The two-locus path: a first tree, Poisson recombinations on it (mean 2 on
// a tree of the mean length), the second tree.  Its mean length is the
// coalescent's.
class SecondTreeWithMigration : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SecondTreeWithMigration, MeanLengthIsThatOfTheCoalescent) {
  ModeCase const& c = GetParam();
  Switches sw(c.strict, c.smc2);
  consoleOutput = false;
  const double expected = theory(c.model);
  RecModel m;
  m.buildRec(twoDemes(c.model), 4048);
  m.settings.dataType = FREQ;
  m.dc.rescaleEventsCT();
  const double perGeneration = 2.0 / expected;
  Moments second;
  for (int k = 0; k < c.model.replicates; ++k) {
    if (k > 0) m.dc.reset(m.sizes, m.growth);
    ASSERT_EQ(m.dc.buildRandomFirstTreeForRecCTFast(), 1);
    m.dc.treeLength = m.dc.tree.root->calcTreeSizeC();
    const int recs = static_cast<int>(m.rng->PoissonDistributionValue(
        m.dc.treeLength * TDemeCollection::CTTimeUnit * perGeneration));
    ASSERT_TRUE(m.dc.implementRecombinationsOnSecondTree(m.settings, recs));
    second.add(lengthInGenerations(m.dc));
  }
  EXPECT_NEAR(second.mean(), expected, 4 * second.se());
}

std::vector<ModeCase> secondTreeModes() {
  std::vector<ModeCase> v;
  for (MigrationCase m : chromosomeCases()) {
    m.replicates = m.perDeme == 2 ? 100000 : 20000;
    v.push_back({m, false, false});
    v.push_back({m, true, false});
    v.push_back({m, false, true});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(TwoDemes, SecondTreeWithMigration, ::testing::ValuesIn(secondTreeModes()),
                         modeName);

TEST(ExpectedTreeLength, MatchesClosedForms) {
  // A pair of two demes of N: 2 x 2N from the same deme, 2 (2N + 1 / (2m))
  // from different demes.
  EXPECT_NEAR(expectedTreeLength(2, 0, 1000, 0.001), 2 * 2000.0, 1e-6);
  EXPECT_NEAR(expectedTreeLength(1, 1, 1000, 0.001), 2 * (2 * 1000.0 + 1 / 0.002), 1e-6);
  // Strong migration: a panmictic deme of 2N, 2 (2N) H(n - 1).
  double h = 0;
  for (int i = 1; i < 6; ++i) h += 1.0 / i;
  EXPECT_NEAR(expectedTreeLength(3, 3, 1000, 10.0), 2 * 2000 * h, 1.0);
}

}  // namespace
