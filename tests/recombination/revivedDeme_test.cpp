// A deme without size (from the start, or since a resize to 0) that a later
// event resizes exists from that event on in every tree of a recombining
// chromosome, as it does without recombination: lineages move into it,
// migrate to it and coalesce in it.  The trees along the chromosome, and the
// second tree of the two-locus path, are marginal coalescent trees: their
// mean length equals that of the same model without recombination.  Fixed
// seeds, four standard errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../support.h"
#include "recModel.h"
#include "replayRules.h"

using demetest::event;
using demetest::keepAll;
using rectest::ModelSpec;
using rectest::Moments;
using rectest::RecModel;
using rectest::ReplayRule;
using rectest::walkChromosome;
using rectest::wholeTree;

namespace {

THistoricalEvent resizeTo(int64_t time, int deme, double size) {
  THistoricalEvent e = keepAll(event(time, deme, deme, 0, size));
  e.absoluteResize = true;
  return e;
}
THistoricalEvent moveAll(int64_t time, int source, int sink) {
  return keepAll(event(time, source, sink, 1.0, 1.0));
}

// A deme of size 0 comes into being at 1500; at 2000 every lineage of deme 0
// moves into it.
ModelSpec futureDeme() {
  ModelSpec s({20000, 0}, {10, 0});
  s.events = {resizeTo(1500, 1, 15000), moveAll(2000, 0, 1)};
  return s;
}

// The same with a third, sampled deme that joins it at 2500.
ModelSpec futureDemeOfThree() {
  ModelSpec s({20000, 0, 5000}, {10, 0, 6});
  s.events = {resizeTo(1500, 1, 15000), moveAll(2000, 0, 1), moveAll(2500, 2, 1)};
  return s;
}

// An ancient sample (age 1000) of a deme that has a size from 500 on, merged
// into deme 0 at 3000.
ModelSpec ancientSampleOfAFutureDeme() {
  ModelSpec s({1000, 0}, {10, 10});
  s.ages = {0, 1000};
  s.events = {resizeTo(500, 1, 10000), moveAll(3000, 1, 0)};
  return s;
}

// Migrants reach deme 1 once it has a size, from 1500 on.
ModelSpec migrationIntoAFutureDeme() {
  ModelSpec s({10000, 0}, {10, 0});
  s.matrices = {{{0, 0.0005}, {0.0005, 0}}};
  s.events = {resizeTo(1500, 1, 10000)};
  return s;
}

// Deme 1 sends its lineages to deme 0 and ends at 1000, and exists again,
// taking migrants, from 5000 on.
ModelSpec demeEndedAndBroughtBack() {
  ModelSpec s({10000, 10000}, {10, 0});
  s.matrices = {{{0, 0.0005}, {0.0005, 0}}};
  s.events = {moveAll(1000, 1, 0), resizeTo(1000, 1, 0), resizeTo(5000, 1, 10000)};
  return s;
}

struct RevivedCase {
  std::string name;
  std::function<ModelSpec()> model;
  long seed;
};

void PrintTo(RevivedCase const& c, std::ostream* os) { *os << c.name; }

std::vector<RevivedCase> models() {
  return {{"FutureDeme", futureDeme, 11},
          {"FutureDemeOfThree", futureDemeOfThree, 22},
          {"AncientSampleOfAFutureDeme", ancientSampleOfAFutureDeme, 33},
          {"MigrationIntoAFutureDeme", migrationIntoAFutureDeme, 44},
          {"DemeEndedAndBroughtBack", demeEndedAndBroughtBack, 55}};
}

double lengthInGenerations(TTree const& tree) {
  return tree.root->calcTreeSizeC() * TDemeCollection::CTTimeUnit;
}

// Tree lengths of the model without recombination.
Moments lengthsWithoutRecombination(ModelSpec const& s, long seed, int reps) {
  demetest::ensureTables();
  demetest::Model m;
  m.build(s, seed);
  Moments f;
  for (int r = 0; r < reps; ++r) {
    const int ok = r == 0 ? m.dc.buildTreeNoRecContinousTime() : m.next();
    EXPECT_EQ(ok, 1) << "genealogy " << r;
    if (ok != 1) break;
    f.add(lengthInGenerations(m.dc.tree));
  }
  return f;
}

// The mean tree length along chromosomes of about 100 recombinations:
// each tree weighted by the stretch of the chromosome it spans.
Moments lengthsAlongChromosomes(ModelSpec const& s, long seed, int reps, double meanLength) {
  RecModel m;
  m.buildRec(s, seed);
  // About 100 recombinations per chromosome, at 1e-8 per site.
  const double sites = 100 / (meanLength * 1e-8);
  Moments f;
  for (int k = 0; k < reps; ++k) {
    double from = 0, lastLength = 0, sum = 0;
    const int recs = walkChromosome(m, sites, 1e-8, [&](double x, int) {
      sum += lastLength * (x - from);
      from = x;
      EXPECT_TRUE(wholeTree(m.dc.tree));
      lastLength = lengthInGenerations(m.dc.tree);
    });
    EXPECT_GE(recs, 0) << "chromosome " << k;
    if (recs < 0) break;
    f.add((sum + lastLength * (sites - from)) / sites);
  }
  return f;
}

// The second tree after a Poisson number of recombinations on the first
// tree of the two-locus path: about ten, under every rule.
Moments secondTreeLengths(ModelSpec const& s, long seed, int reps, double meanLength) {
  const double recsPerTree = 10;
  rectest::TwoLocusModel m;
  m.buildTwoLocus(s, seed);
  Moments f;
  for (int k = 0; k < reps; ++k) {
    const int ok = m.secondTree(recsPerTree / meanLength);
    EXPECT_EQ(ok, 1) << "second tree " << k;
    if (ok != 1) break;
    EXPECT_TRUE(wholeTree(m.dc.tree));
    f.add(lengthInGenerations(m.dc.tree));
  }
  return f;
}

class RevivedDeme : public ::testing::TestWithParam<std::tuple<RevivedCase, ReplayRule>> {};

TEST_P(RevivedDeme, TreesKeepTheLengthOfTheModelWithoutRecombination) {
  RevivedCase const& c = std::get<0>(GetParam());
  const ReplayRule rule = std::get<1>(GetParam());
  rectest::ReplayRuleSwitches sw(rule);
  brmtest::CaptureErr err;
  const ModelSpec s = c.model();
  const Moments without = lengthsWithoutRecombination(s, c.seed, 4000);
  const Moments with = rectest::alongChromosome(rule)
                           ? lengthsAlongChromosomes(s, c.seed + 1, 200, without.mean())
                           : secondTreeLengths(s, c.seed + 2, 2000, without.mean());
  const double se = std::sqrt(with.se() * with.se() + without.se() * without.se());
  std::printf("[ figures  ] %s %s: length %.0f +- %.0f, without recombination %.0f +- %.0f\n",
              c.name.c_str(), rectest::nameOf(rule), with.mean(), with.se(), without.mean(),
              without.se());
  EXPECT_NEAR(with.mean(), without.mean(), 4 * se);
  EXPECT_EQ(err.text.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    EveryReplay, RevivedDeme,
    ::testing::Combine(::testing::ValuesIn(models()),
                       ::testing::Values(ReplayRule::Chromosome, ReplayRule::ChromosomeStrict,
                                         ReplayRule::SecondTree, ReplayRule::SecondTreeStrict,
                                         ReplayRule::SecondTreeSMC2)),
    [](::testing::TestParamInfo<std::tuple<RevivedCase, ReplayRule>> const& i) {
      return std::get<0>(i.param).name + "_" + rectest::nameOf(std::get<1>(i.param));
    });

}  // namespace
