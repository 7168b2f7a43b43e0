// Trees along recombining chromosomes against coalescent theory, with fixed
// seeds and tolerances of four standard errors.  Sizes are haploid gene
// copies: a pair coalesces at rate 1/N per generation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../support.h"
#include "recModel.h"

using rectest::ModelSpec;
using rectest::Moments;
using rectest::RecModel;
using rectest::walkChromosome;
using rectest::wholeTree;

namespace {

const double N = 1000;

double harmonic(int n) {
  double a = 0;
  for (int i = 1; i < n; ++i) a += 1.0 / i;
  return a;
}

// E[T2] of a pair in one deme whose size backward in time is N0 exp(r t)
// (r < 0: smaller in the past), by Simpson's rule.
double pairTimeUnderGrowth(double N0, double r) {
  auto survival = [&](double t) { return std::exp(-(std::exp(-r * t) - 1.0) / (N0 * -r)); };
  const double end = 50000.0;
  const int steps = 100000;
  const double h = end / steps;
  double s = survival(0) + survival(end);
  for (int i = 1; i < steps; ++i) s += (i % 2 ? 4.0 : 2.0) * survival(i * h);
  return s * h / 3.0;
}

ModelSpec growing() {
  ModelSpec s({10000}, {2});
  s.growth = {-0.001};
  return s;
}

ModelSpec island() {
  ModelSpec s({1000, 1000}, {1, 1});
  s.matrices = {{{0, 0.001}, {0.001, 0}}};
  return s;
}

struct SMCMode {
  explicit SMCMode(bool strict) { TSimSettings::pureSMC = strict; }
  ~SMCMode() { TSimSettings::pureSMC = false; }
};

struct TheoryCase {
  std::string name;
  std::function<ModelSpec()> model;
  bool strict;
  double meanTmrca;   // generations
  double meanLength;  // generations
};

void PrintTo(TheoryCase const& c, std::ostream* os) { *os << c.name; }

std::vector<TheoryCase> cases() {
  return {
      {"OneDeme", [] { return ModelSpec({1000}, {4}); }, false, 2 * N * (1 - 1.0 / 4),
       2 * N * harmonic(4)},
      {"OneDemeStrictSMC", [] { return ModelSpec({1000}, {4}); }, true, 2 * N * (1 - 1.0 / 4),
       2 * N * harmonic(4)},
      {"IslandBetweenDemePair", island, false, 2 * N + 1 / (2 * 0.001),
       2 * (2 * N + 1 / (2 * 0.001))},
      {"SmallerInThePast", growing, false, pairTimeUnderGrowth(10000, -0.001),
       2 * pairTimeUnderGrowth(10000, -0.001)},
  };
}

class AlongChromosome : public ::testing::TestWithParam<TheoryCase> {};

// Breakpoints fall on the total branch length: a chromosome of total rate R
// per generation carries R x E[tree length] recombinations on average.
TEST_P(AlongChromosome, RecombinationsFollowTheTreeLength) {
  TheoryCase const& c = GetParam();
  SMCMode mode(c.strict);
  RecModel m;
  m.buildRec(c.model(), 101);
  const double sites = 1e5, rate = 2e-7;  // R = 0.02
  Moments count;
  for (int k = 0; k < 300; ++k) {
    const int recs = walkChromosome(m, sites, rate, [](double, int) {});
    ASSERT_GE(recs, 0);
    count.add(recs);
  }
  EXPECT_NEAR(count.mean(), sites * rate * c.meanLength, 4 * count.se());
}

// The tree in force at a fixed position is a coalescent tree, at the start
// of the chromosome and after about 100 and 1000 recombinations.
TEST_P(AlongChromosome, MarginalTreeIsCoalescentAlongTheChromosome) {
  TheoryCase const& c = GetParam();
  SMCMode mode(c.strict);
  RecModel m;
  m.buildRec(c.model(), 202);
  const double rate = 1e-8;
  const double perRec = 1 / (rate * c.meanLength);  // sites per expected recombination
  // Checkpoints: the start; ten positions 10 recombinations apart from the
  // 100th on, and from the 1000th on.
  std::vector<double> at = {0};
  for (int j = 0; j < 10; ++j) at.push_back((100 + 10 * j) * perRec);
  for (int j = 0; j < 10; ++j) at.push_back((1000 + 10 * j) * perRec);
  Moments start, around100, around1000;
  for (int k = 0; k < 150; ++k) {
    size_t next = 0;
    double sum100 = 0, sum1000 = 0;
    double lastRoot = 0;
    const double end = at.back() + perRec;
    const int recs = walkChromosome(m, end, rate, [&](double x, int) {
      // The previous tree held every checkpoint before x.
      for (; next < at.size() && at[next] < x; ++next) {
        if (next == 0)
          start.add(lastRoot);
        else if (next <= 10)
          sum100 += lastRoot;
        else
          sum1000 += lastRoot;
      }
      lastRoot = m.rootTime() * TDemeCollection::CTTimeUnit;
    });
    ASSERT_GE(recs, 0);
    for (; next < at.size(); ++next) {
      if (next <= 10)
        sum100 += lastRoot;
      else
        sum1000 += lastRoot;
    }
    around100.add(sum100 / 10);
    around1000.add(sum1000 / 10);
  }
  EXPECT_NEAR(start.mean(), c.meanTmrca, 4 * start.se());
  EXPECT_NEAR(around100.mean(), c.meanTmrca, 4 * around100.se());
  EXPECT_NEAR(around1000.mean(), c.meanTmrca, 4 * around1000.se());
}

INSTANTIATE_TEST_SUITE_P(Models, AlongChromosome, ::testing::ValuesIn(cases()),
                         [](::testing::TestParamInfo<TheoryCase> const& i) {
                           return i.param.name;
                         });

// For two genes under SMC' a third of the recombinations along a chromosome
// leave the TMRCA unchanged (the recombinant rejoins its own branch); under
// strict SMC none do.  Along a chromosome trees are met in proportion to
// their length: each fresh tree's outcome is weighted by its length.
TEST(TwoGenes, ShareOfRecombinationsThatKeepTheTmrca) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict SMC" : "SMC'");
    SMCMode mode(strict);
    RecModel m;
    m.buildRec(ModelSpec({1000}, {2}), 303);
    const int trials = 20000;
    double sw = 0, swi = 0, sw2 = 0, swi2 = 0, sw2i = 0;
    for (int k = 0; k < trials; ++k) {
      ASSERT_EQ(m.first(), 1);
      const double w = m.length();
      const double before = m.rootTime();
      ASSERT_EQ(m.next(1), 1);
      const double same = m.rootTime() == before ? 1 : 0;
      sw += w;
      swi += w * same;
      sw2 += w * w;
      swi2 += w * w * same;
      sw2i += w * w * same;
    }
    const double p = swi / sw;
    // Ratio estimator: Var ~ sum w^2 (I - p)^2 / (sum w)^2.
    const double var = (swi2 - 2 * p * sw2i + p * p * sw2) / (sw * sw);
    if (strict) {
      EXPECT_EQ(swi, 0);
    } else {
      EXPECT_NEAR(p, 1.0 / 3, 4 * std::sqrt(var));
    }
  }
}

// Many recombinations at once on a large tree: more than the first block of
// discarded copies, several recombinants floating together.
TEST(LongChromosome, ManyRecombinationsPerReplayGrowTheCopyPool) {
  RecModel m;
  m.buildRec(ModelSpec({1000}, {1000}), 404);
  ASSERT_EQ(m.first(), 1);
  ASSERT_EQ(m.next(20000), 1);
  EXPECT_GT(m.dc.tree.newNodes.size, 1000);
  EXPECT_TRUE(wholeTree(m.dc.tree));
}

TEST(LongChromosome, SiteBySiteWalkAtAHighRateKeepsEveryTreeWhole) {
  RecModel m;
  m.buildRec(ModelSpec({1000}, {20}), 505);
  ASSERT_EQ(m.first(), 1);
  brmtest::CaptureErr err;
  GlobalRandom& rg = *m.rng;
  const double perSite = 2e-4;  // about 1.4 recombinations per site interval
  int recs = 0;
  for (int site = 1; site < 100000 && recs < 3000; ++site) {
    const int k = static_cast<int>(
        rg.PoissonDistributionValue(perSite * m.length() * TDemeCollection::CTTimeUnit));
    if (k == 0) continue;
    ASSERT_EQ(m.next(k, site), 1);
    ASSERT_TRUE(wholeTree(m.dc.tree));
    recs += k;
  }
  EXPECT_GE(recs, 3000);
  EXPECT_EQ(m.dc.totNumRecs, recs);
  EXPECT_EQ(err.text.str(), "");
}

}  // namespace
