// Genealogies of the engine against coalescent theory: one table of models,
// each with a fixed seed, about 10^4 genealogies and a tolerance of five
// standard errors.  Sizes are haploid gene copies: a pair coalesces at rate
// 1/N per generation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "coalescent/deme.h"
#include "demeModel.h"

using demetest::event;
using demetest::keepAll;
using demetest::Model;
using demetest::ModelSpec;

namespace {

// E[T2] of a pair in one deme whose size backward in time is
// N0 exp(r t) (r < 0: smaller in the past), by Simpson's rule.
double pairTimeUnderGrowth(double N0, double r) {
  auto survival = [&](double t) { return std::exp(-(std::exp(-r * t) - 1.0) / (N0 * -r)); };
  const double end = 50000.0;
  const int steps = 100000;
  const double h = end / steps;
  double s = survival(0) + survival(end);
  for (int i = 1; i < steps; ++i) s += (i % 2 ? 4.0 : 2.0) * survival(i * h);
  return s * h / 3.0;
}

double harmonic(int n) {
  double a = 0;
  for (int i = 1; i < n; ++i) a += 1.0 / i;
  return a;
}

enum class Stat { RootTime, TreeLength, RootAt };

struct TheoryCase {
  std::string name;
  std::function<ModelSpec()> model;
  Stat stat;
  double expected;       // mean (generations) or probability
  double atGenerations;  // RootAt: the root's time whose probability is tested
};

ModelSpec island(std::vector<int> samples) {
  ModelSpec s({1000, 1000}, std::move(samples));
  s.matrices = {{{0, 0.001}, {0.001, 0}}};
  return s;
}

std::vector<TheoryCase> cases() {
  const double N = 1000.0;
  std::vector<TheoryCase> c;
  c.push_back({"OneDemeTmrca", [] { return ModelSpec({1000}, {10}); }, Stat::RootTime,
               2 * N * (1 - 1.0 / 10), 0});
  c.push_back({"OneDemeTreeLength", [] { return ModelSpec({1000}, {10}); }, Stat::TreeLength,
               2 * N * harmonic(10), 0});
  c.push_back({"IslandWithinDemePair", [] { return island({2, 0}); }, Stat::RootTime, 2 * N, 0});
  c.push_back({"IslandBetweenDemePair",
               [] {
                 return island({1, 1});
               },
               Stat::RootTime, 2 * N + 1 / (2 * 0.001), 0});
  c.push_back({"SplitAt500",
               [] {
                 ModelSpec s({1000, 1000}, {1, 1});
                 s.events = {keepAll(event(500, 1, 0, 1.0, 1.0))};
                 return s;
               },
               Stat::RootTime, 500 + N, 0});
  c.push_back({"TenfoldLargerBefore500",
               [] {
                 ModelSpec s({1000}, {2});
                 s.events = {keepAll(event(500, 0, 0, 0, 10.0))};
                 return s;
               },
               Stat::RootTime, N * (1 - std::exp(-0.5)) + std::exp(-0.5) * 10 * N, 0});
  c.push_back({"SmallerInThePast",
               [] {
                 ModelSpec s({10000}, {2});
                 s.growth = {-0.001};
                 return s;
               },
               Stat::RootTime, pairTimeUnderGrowth(10000, -0.001), 0});
  c.push_back({"GrowthStartingAt1000",
               [] {
                 ModelSpec s({10000}, {2});
                 THistoricalEvent e = keepAll(event(1000, 0, 0, 0, 1.0));
                 e.keepGrowth = false;
                 e.newGrowthRate = -0.001;
                 s.events = {e};
                 return s;
               },
               Stat::RootTime,
               10000 * (1 - std::exp(-0.1)) + std::exp(-0.1) * pairTimeUnderGrowth(10000, -0.001),
               0});
  // Deme 2 dies at once: the three-deme island becomes a two-deme one.
  c.push_back({"IslandWithADeadDeme",
               [] {
                 ModelSpec s({1000, 1000, 1000}, {2, 0, 0});
                 s.matrices = {{{0, 0.001, 0.001}, {0.001, 0, 0.001}, {0.001, 0.001, 0}}};
                 s.events = {keepAll(event(0, 2, 2, 0, 0.0))};
                 return s;
               },
               Stat::RootTime, 2 * N, 0});
  // No migration out of deme 0; at 100 its genes move into a two-deme island.
  c.push_back({"MigrationStartsAfterAnEvent",
               [] {
                 ModelSpec s({1000, 1000, 1000}, {2, 0, 0});
                 s.matrices = {{{0, 0, 0}, {0, 0, 0.001}, {0, 0.001, 0}}};
                 s.events = {keepAll(event(100, 0, 1, 1.0, 1.0))};
                 return s;
               },
               Stat::RootTime, N * (1 - std::exp(-0.1)) + std::exp(-0.1) * 2 * N, 0});
  c.push_back({"BottleneckAt100",
               [] {
                 ModelSpec s({1000}, {2});
                 THistoricalEvent e = keepAll(event(100, 0, 0, 0, 0.5));
                 e.instBot = true;
                 s.events = {e};
                 return s;
               },
               Stat::RootAt, std::exp(-0.1) * (1 - std::exp(-0.5)), 100});
  c.push_back({"InbredPair",
               [] {
                 ModelSpec s({1000}, {2});
                 s.F = {0.3};
                 return s;
               },
               Stat::RootAt, 0.3, 0});
  c.push_back({"AncientSampleJoinsAt500",
               [] {
                 ModelSpec s({1000, 1000}, {1, 1});
                 s.ages = {0, 500};
                 s.events = {keepAll(event(500, 1, 0, 1.0, 1.0))};
                 return s;
               },
               Stat::RootTime, 500 + N, 0});
  return c;
}

void PrintTo(TheoryCase const& c, std::ostream* os) { *os << c.name; }

class Theory : public ::testing::TestWithParam<TheoryCase> {
 protected:
  void SetUp() override { demetest::ensureTables(); }
};

TEST_P(Theory, MatchesExpectation) {
  TheoryCase const& tc = GetParam();
  Model m;
  m.build(tc.model(), 20261215);
  const int reps = 10000;
  double sum = 0, sumSq = 0;
  int hits = 0;
  for (int r = 0; r < reps; ++r) {
    ASSERT_EQ(r == 0 ? m.dc.buildTreeNoRecContinousTime() : m.next(), 1);
    TNode* root = m.dc.tree.root;
    // Every parent is at least as old as its children.
    for (int k = 0; k < 2 * m.dc.tree.n - 1; ++k) {
      TNode& x = m.node(k);
      if (x.ancestor) {
        ASSERT_GE(x.ancestor->time, x.time);
      }
    }
    if (tc.stat == Stat::RootAt) {
      const double at = (1.0 / TDemeCollection::CTTimeUnit) * tc.atGenerations;
      if (root->time == at) ++hits;
      continue;
    }
    const double x = (tc.stat == Stat::RootTime ? root->time : root->calcTreeSizeC()) *
                     TDemeCollection::CTTimeUnit;
    sum += x;
    sumSq += x * x;
  }
  if (tc.stat == Stat::RootAt) {
    const double p = static_cast<double>(hits) / reps;
    const double se = std::sqrt(tc.expected * (1 - tc.expected) / reps);
    EXPECT_NEAR(p, tc.expected, 5 * se) << tc.name;
  } else {
    const double mean = sum / reps;
    const double sd = std::sqrt(std::max(0.0, sumSq / reps - mean * mean));
    EXPECT_NEAR(mean, tc.expected, 5 * sd / std::sqrt(reps)) << tc.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Models, Theory, ::testing::ValuesIn(cases()),
                         [](testing::TestParamInfo<TheoryCase> const& info) {
                           return info.param.name;
                         });

// A pair in a deme that grows backward in time, N exp(g t), coalesces at
// rate exp(-g t) / N: its integrated rate X = a (1 - exp(-g T)) never
// exceeds a = 1 / (N g), so the pair never meets with probability exp(-a)
// and X is exponential of mean 1 cut at a when it does.  The genealogies
// that cannot end must end as failures, with that probability exactly; the
// others keep their distribution.
TEST(TheoryOfGrowth, PairLargerInThePastMeetsOrNeverDoesWithTheRightChances) {
  demetest::ensureTables();
  const double N = 10000, g = 5e-5, a = 1 / (N * g);  // a = 2
  ModelSpec s({10000}, {2});
  s.growth = {g};
  Model m;
  m.build(s, 20261216);
  const int reps = 20000;
  int never = 0;
  double sum = 0, sumSq = 0;
  testing::internal::CaptureStderr();
  for (int r = 0; r < reps; ++r) {
    if ((r == 0 ? m.dc.buildTreeNoRecContinousTime() : m.next()) != 1) {
      ++never;
      continue;
    }
    const double T = m.dc.tree.root->time * TDemeCollection::CTTimeUnit;
    const double x = a * (1 - std::exp(-g * T));
    sum += x;
    sumSq += x * x;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const double pNever = std::exp(-a);
  EXPECT_NEAR(static_cast<double>(never) / reps, pNever,
              5 * std::sqrt(pNever * (1 - pNever) / reps));
  const int met = reps - never;
  const double mean = sum / met;
  const double sd = std::sqrt(std::max(0.0, sumSq / met - mean * mean));
  EXPECT_NEAR(mean, 1 - a * pNever / (1 - pNever), 5 * sd / std::sqrt(met));
  EXPECT_NE(err.find("The lineages of the genealogy can never coalesce: deme 0, growing backward "
                     "in time at rate 5e-05 per generation, holds 2 lineages from generation 0 "
                     "on, with no later event and no migration to take them out"),
            std::string::npos);
}

// Deme 0 grows backward in time at 1e-3 per generation from 10^4 gene
// copies and reaches the largest size that can be held at generation
// 93328; deme 1 keeps 10^4; each lineage migrates at 1e-4 per generation.
// Held at the cap, deme 0 coalesces nothing (its rate would be below
// 1e-44 anyway): its lineages wait until they migrate to deme 1, where
// they coalesce, so every genealogy ends, about half of them after the
// cap.  Expected values from the forward equations of the lineage counts
// of the two demes, integrated numerically (Runge-Kutta to generation
// 30000, where deme 0's coalescence rate is below 1e-17, then the
// absorption times of the constant chain); scrm (-I 2 10 10 -m 1 2 2
// -m 2 1 2 -g 1 -20, 20000 trees) gives 105197 +- 419 and 0.487.
TEST(TheoryOfGrowth, LineagesOfADemeHeldAtTheSizeCapMigrateOutAndCoalesce) {
  demetest::ensureTables();
  const double expectedMean = 105791.6;       // generations
  const double expectedBeyondCap = 0.491357;  // P(T > 93328)
  ModelSpec s({10000, 10000}, {10, 10});
  s.growth = {1e-3, 0};
  s.matrices = {{{0, 1e-4}, {1e-4, 0}}};
  Model m;
  m.build(s, 20261217);
  const int reps = 6000;
  double sum = 0, sumSq = 0;
  int beyond = 0;
  for (int r = 0; r < reps; ++r) {
    ASSERT_EQ(r == 0 ? m.dc.buildTreeNoRecContinousTime() : m.next(), 1) << "genealogy " << r;
    const double T = m.dc.tree.root->time * TDemeCollection::CTTimeUnit;
    sum += T;
    sumSq += T * T;
    beyond += T > 93328;
  }
  const double mean = sum / reps;
  const double sd = std::sqrt(std::max(0.0, sumSq / reps - mean * mean));
  EXPECT_NEAR(mean, expectedMean, 4 * sd / std::sqrt(reps));
  const double p = static_cast<double>(beyond) / reps;
  EXPECT_NEAR(p, expectedBeyondCap,
              4 * std::sqrt(expectedBeyondCap * (1 - expectedBeyondCap) / reps));
}

}  // namespace
