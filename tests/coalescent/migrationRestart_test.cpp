// An event that names a migration matrix makes it the one in force, also
// when it was in force before a "nomig" event stopped migration: migration
// starts again, in every engine and replay.  Naming matrix 0 again gives the
// same genealogies as naming an identical matrix 1, and the coalescence time
// of two genes of two demes follows the three epochs of migration.  Fixed
// seeds, four standard errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../recombination/recModel.h"
#include "../recombination/replayRules.h"
#include "../support.h"
#include "coalescent/deme.h"
#include "demeModel.h"
#include "settings/simSettings.h"

using demetest::event;
using demetest::ModelSpec;
using rectest::Moments;
using rectest::ReplayRule;

namespace {

// The engines without records, the first tree of a chromosome, and the
// replays.
enum class Engine { Full, FreqGrowth, FreqConstant, FirstTree, Replay };

struct EngineCase {
  std::string name;
  Engine engine;
  ReplayRule rule;  // of the replays; the others run without recombination
};

void PrintTo(EngineCase const& c, std::ostream* os) { *os << c.name; }

std::vector<EngineCase> engines() {
  std::vector<EngineCase> v = {{"Full", Engine::Full, ReplayRule::Chromosome},
                               {"FreqGrowth", Engine::FreqGrowth, ReplayRule::Chromosome},
                               {"FreqConstant", Engine::FreqConstant, ReplayRule::Chromosome},
                               {"FirstTree", Engine::FirstTree, ReplayRule::Chromosome}};
  for (ReplayRule r : {ReplayRule::Chromosome, ReplayRule::ChromosomeStrict, ReplayRule::SecondTree,
                       ReplayRule::SecondTreeStrict, ReplayRule::SecondTreeSMC2})
    v.push_back({std::string("Replay") + rectest::nameOf(r), Engine::Replay, r});
  return v;
}

const double N = 1000, m = 0.001;
const int64_t stopAt = 500, restartAt = 2000;

THistoricalEvent matrixEvent(int64_t time, int matrix, bool noMigr) {
  THistoricalEvent e = event(time, 0, 0, 0, 1.0, 0.0, matrix);
  e.keepGrowth = true;
  e.noMigr = noMigr;
  return e;
}

// One gene in each of two demes exchanging migrants at m per generation;
// migration stops at 500 ("nomig") and starts again at 2000, by an event
// naming matrix 0 again or an identical matrix 1.
ModelSpec twoEpochsOfMigration(int restartMatrix) {
  ModelSpec s({1000, 1000}, {1, 1});
  const std::vector<std::vector<double>> island = {{0, m}, {m, 0}};
  s.matrices = {island};
  if (restartMatrix == 1) s.matrices.push_back(island);
  s.events = {matrixEvent(stopAt, 0, true), matrixEvent(restartAt, restartMatrix, false)};
  return s;
}

// E[T2] of the model, from the two genes in different demes: the chance of
// being apart or together and not yet coalesced, integrated in steps of one
// generation up to the restart, then the expected times left once migration
// runs again (2N together, 2N + 1/(2m) apart).
double expectedPairTime() {
  auto derivative = [](double s, double d, double rate, double& ds, double& dd) {
    ds = -(2 * rate + 1 / N) * s + 2 * rate * d;
    dd = 2 * rate * s - 2 * rate * d;
  };
  double s = 0, d = 1, sum = 0;
  for (int64_t t = 0; t < restartAt; ++t) {
    const double rate = t < stopAt ? m : 0.0;
    double s1, d1, s2, d2, s3, d3, s4, d4;
    derivative(s, d, rate, s1, d1);
    derivative(s + s1 / 2, d + d1 / 2, rate, s2, d2);
    derivative(s + s2 / 2, d + d2 / 2, rate, s3, d3);
    derivative(s + s3, d + d3, rate, s4, d4);
    const double sNext = s + (s1 + 2 * s2 + 2 * s3 + s4) / 6;
    const double dNext = d + (d1 + 2 * d2 + 2 * d3 + d4) / 6;
    sum += (s + d + sNext + dNext) / 2;
    s = sNext;
    d = dNext;
  }
  return sum + s * 2 * N + d * (2 * N + 1 / (2 * m));
}

// The TMRCAs (generations) an engine gives for `reps` genealogies: along a
// chromosome every tree of a walk of about six recombinations, the last
// one standing for the chromosome.
struct TmrcaRun {
  std::vector<double> all;  // every tree, in order
  Moments last;             // the last tree of each genealogy or chromosome
};

double tmrca(TDemeCollection const& dc) { return dc.tree.root->time * TDemeCollection::CTTimeUnit; }

TmrcaRun runEngine(EngineCase const& c, ModelSpec const& s, long seed, int reps) {
  const bool chromosome = c.engine == Engine::Replay && rectest::alongChromosome(c.rule);
  const bool twoLocus = c.engine == Engine::Replay && !chromosome;
  rectest::TwoLocusModel m;
  if (c.engine == Engine::FirstTree || chromosome)
    m.buildRec(s, seed);
  else if (twoLocus)
    m.buildTwoLocus(s, seed);
  else
    m.build(s, seed);
  TDemeCollection& dc = m.dc;
  TmrcaRun run;
  for (int r = 0; r < reps; ++r) {
    int ok = 0;
    switch (c.engine) {
      case Engine::Full:
        ok = r == 0 ? dc.buildTreeNoRecContinousTime() : m.demetest::Model::next();
        break;
      case Engine::FreqGrowth:
      case Engine::FreqConstant:
        if (r > 0) dc.reset(m.sizes, m.growth);
        dc.resetIniNumLineagesAndNumGrowingDemes();
        dc.initialize_growth_rates(m.growth);
        ok = c.engine == Engine::FreqGrowth
                 ? dc.buildTreeNoRecContinousTimeForFreqData()
                 : dc.buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth();
        break;
      case Engine::FirstTree:
        ok = m.first();
        break;
      case Engine::Replay:
        if (twoLocus) {
          ok = m.secondTree(1.0 / 2500);
        } else {
          ok = rectest::walkChromosome(m, 1e4, 1e-7,
                                       [&](double, int) { run.all.push_back(tmrca(dc)); }) >= 0;
        }
        break;
    }
    EXPECT_EQ(ok, 1) << c.name << " genealogy " << r;
    if (ok != 1) break;
    const double value = tmrca(dc);
    if (!chromosome) run.all.push_back(value);
    run.last.add(value);
  }
  return run;
}

class MigrationRestart : public ::testing::TestWithParam<EngineCase> {};

TEST_P(MigrationRestart, NamingTheMatrixInForceEqualsNamingACopyOfIt) {
  rectest::ReplayRuleSwitches sw(GetParam().rule);
  brmtest::CaptureErr err;
  const TmrcaRun same = runEngine(GetParam(), twoEpochsOfMigration(0), 71, 300);
  const TmrcaRun copy = runEngine(GetParam(), twoEpochsOfMigration(1), 71, 300);
  ASSERT_EQ(same.last.n, 300);
  EXPECT_EQ(same.all, copy.all);
  EXPECT_EQ(err.text.str(), "");
}

TEST_P(MigrationRestart, PairTimeFollowsTheEpochsOfMigration) {
  rectest::ReplayRuleSwitches sw(GetParam().rule);
  brmtest::CaptureErr err;
  const bool chromosome =
      GetParam().engine == Engine::Replay && rectest::alongChromosome(GetParam().rule);
  const int reps = chromosome ? 2000 : 6000;
  const TmrcaRun run = runEngine(GetParam(), twoEpochsOfMigration(0), 83, reps);
  const double expected = expectedPairTime();
  std::printf("[ figures  ] %s: TMRCA %.1f +- %.1f, theory %.1f\n", GetParam().name.c_str(),
              run.last.mean(), run.last.se(), expected);
  EXPECT_NEAR(run.last.mean(), expected, 4 * run.last.se());
  EXPECT_EQ(err.text.str(), "");
}

INSTANTIATE_TEST_SUITE_P(EveryEngine, MigrationRestart, ::testing::ValuesIn(engines()),
                         [](::testing::TestParamInfo<EngineCase> const& i) {
                           return i.param.name;
                         });

}  // namespace
