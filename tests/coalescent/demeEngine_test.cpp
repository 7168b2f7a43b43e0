// Scripted runs of the coalescent engine: the draws are set by hand, so each
// test pins which draws are consumed and the times that result.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coalescent/deme.h"
#include "core/public.h"
#include "coalescent/genealogyLoop.h"
#include "demeModel.h"

using demetest::event;
using demetest::keepAll;
using demetest::Model;
using demetest::ModelSpec;

namespace {

class EngineScript : public ::testing::Test {
 protected:
  void SetUp() override { demetest::ensureTables(); }
};

TEST_F(EngineScript, TwoGenesCoalesceAfterOneLogUniform) {
  Model m;
  m.build({{1000}, {2}}, 1);
  m.script({}, {-0.5f});
  ASSERT_EQ(m.dc.buildTreeNoRecContinousTime(), 1);
  ASSERT_NE(m.dc.tree.root, nullptr);
  EXPECT_EQ(m.dc.tree.root, &m.node(2));
  EXPECT_DOUBLE_EQ(m.dc.tree.root->time, 0.001 * 0.5);
  EXPECT_EQ(m.rng->logRanIndex, 1);
  EXPECT_EQ(m.rng->ranIndex, 0);
  EXPECT_EQ(m.node(0).ancestor, m.dc.tree.root);
  EXPECT_EQ(m.node(1).ancestor, m.dc.tree.root);
}

TEST_F(EngineScript, PositiveLogUniformGivesZeroNotNegativeWait) {
  // Coarse log tables can give log-uniforms slightly above 0.
  Model m;
  m.build({{1000}, {2}}, 1);
  m.script({}, {0.00048828125f});
  ASSERT_EQ(m.dc.buildTreeNoRecContinousTime(), 1);
  EXPECT_EQ(m.dc.tree.root->time, 0.0);
}

TEST_F(EngineScript, EventBeforeTheClockIsAppliedAndClocksAreRedrawn) {
  // The first waiting time (0.003) passes the resize at 0.001: the resize
  // happens and the next clock starts from there with the doubled size.
  ModelSpec s{{1000}, {2}};
  s.events = {event(1000, 0, 0, 0, 2.0)};
  Model m;
  m.build(s, 1);
  m.script({}, {-3.0f, -1.0f});
  ASSERT_EQ(m.dc.buildTreeNoRecContinousTime(), 1);
  EXPECT_DOUBLE_EQ(m.dc.tree.root->time, 0.001 + 0.002 * 1.0);
  EXPECT_EQ(m.rng->logRanIndex, 2);
}

TEST_F(EngineScript, EventsAtTheSameTimeApplyInListOrder) {
  // Absolute size 4000, then halved: 2000. The other order would give 4000.
  ModelSpec s{{1000}, {2}};
  THistoricalEvent abs = event(1000, 0, 0, 0, 4000.0);
  abs.absoluteResize = true;
  s.events = {abs, event(1000, 0, 0, 0, 0.5)};
  Model m;
  m.build(s, 1);
  m.script({}, {-3.0f, -1.0f});
  ASSERT_EQ(m.dc.buildTreeNoRecContinousTime(), 1);
  EXPECT_DOUBLE_EQ(m.dc.tree.root->time, 0.001 + 0.002 * 1.0);
  EXPECT_DOUBLE_EQ(m.dc.demes[0].sizeCT, 0.002);
}

TEST_F(EngineScript, FailedSinkDrawTakesTheTimeBack) {
  // Two demes of one gene each, exchanging migrants at 0.001 per generation
  // (1000 per CT unit): M = 2000.
  ModelSpec s{{1000, 1000}, {1, 1}};
  s.matrices = {{{0, 0.001}, {0.001, 0}}};
  Model m;
  m.build(s, 1);
  // Iteration 1: migration clock 1/M; source u 0.25 (deme 0); sink u 1.0:
  // the running sum never exceeds the target, the advance is taken back.
  // Iteration 2: clock 2/M; source 0.25; sink 0.5: deme 0's gene moves.
  // Iteration 3: deme 1 holds both genes; two clocks, migration (M = 2000)
  // and coalescence (rate 1 / 0.001 = 1000): one waiting time 3 / 3000,
  // and u 0.9 falls in the coalescence's share (above 2000 / 3000).
  m.script({0.25, 1.0, 0.25, 0.5, 0.9}, {-1.0f, -2.0f, -3.0f});
  ASSERT_EQ(m.dc.buildTreeNoRecContinousTime(), 1);
  const double t2 = 2.0 / 2000.0;
  EXPECT_DOUBLE_EQ(m.dc.tree.root->time, t2 + 3.0 / 3000.0);
  EXPECT_EQ(m.dc.tree.root->deme, 1);
  EXPECT_EQ(m.rng->ranIndex, 5);
  EXPECT_EQ(m.rng->logRanIndex, 3);
}

TEST_F(EngineScript, FullInbreedingJoinsTheGenesOfEachIndividualAtTimeZero) {
  ModelSpec s{{1000}, {4}};
  s.F = {1.0};
  Model m;
  m.build(s, 1);
  m.script({0.3, 0.9}, {-0.5f});
  ASSERT_EQ(m.dc.buildTreeNoRecContinousTime(), 1);
  EXPECT_EQ(m.rng->ranIndex, 2);  // one uniform per individual, no pair draw
  TNode& a = m.node(4);
  TNode& b = m.node(5);
  EXPECT_EQ(a.time, 0.0);
  EXPECT_EQ(b.time, 0.0);
  EXPECT_EQ(a.left, &m.node(0));
  EXPECT_EQ(a.right, &m.node(1));
  EXPECT_EQ(b.left, &m.node(2));
  EXPECT_EQ(b.right, &m.node(3));
  // The two remaining lineages coalesce by the one clock.
  EXPECT_EQ(m.dc.tree.root, &m.node(6));
  EXPECT_DOUBLE_EQ(m.dc.tree.root->time, 0.001 * 0.5);
}

TEST_F(EngineScript, InbreedingDrawsDecideWhichIndividualsAreInbred) {
  // F = 0.5: individual 0 (u 0.7) is not inbred, individual 1 (u 0.2) is.
  ModelSpec s{{1000}, {4}};
  s.F = {0.5};
  Model m;
  m.build(s, 1);
  m.dc.reset(m.sizes, m.growth);
  m.script({0.7, 0.2}, {});
  TDeme& d = m.dc.demes[0];
  EXPECT_EQ(d.implementInbreeding(m.dc, 0.0), 1);
  EXPECT_EQ(d.numLineages, 3);
  EXPECT_EQ(m.node(4).left, &m.node(2));
  EXPECT_EQ(m.node(4).right, &m.node(3));
}

TEST_F(EngineScript, InbreedingRefusesAnOddSample) {
  ModelSpec s{{1000}, {3}};
  s.F = {1.0};
  Model m;
  m.build(s, 1);
  m.dc.reset(m.sizes, m.growth);
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.dc.demes[0].implementInbreeding(m.dc, 0.0), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Impossible to simulate inbreeding with odd number of genes in sample0"),
            std::string::npos);
  EXPECT_EQ(m.dc.demes[0].numLineages, 3);
}

TEST_F(EngineScript, BottleneckCoalescencesHappenAtTheEventTime) {
  ModelSpec s{{1000}, {3}};
  THistoricalEvent bot = keepAll(event(1000, 0, 0, 0, 1.0));
  bot.instBot = true;
  s.events = {bot};
  Model m;
  m.build(s, 1);
  // Clock -100 passes the event. Bottleneck of intensity 1: the running sum
  // 0.1 x 1e-6 x 1/3, then + 0.2 x 1e-6, stays below one generation: two
  // coalescences (the first with a pair draw of two uniforms).
  m.script({0.1, 0.9}, {-100.0f, -0.1f, -0.2f});
  ASSERT_EQ(m.dc.buildTreeNoRecContinousTime(), 1);
  EXPECT_DOUBLE_EQ(m.dc.tree.root->time, 0.001);
  EXPECT_EQ(m.node(3).time, m.dc.tree.root->time);
  EXPECT_EQ(m.node(3).left, &m.node(0));
  EXPECT_EQ(m.node(3).right, &m.node(2));
  EXPECT_EQ(m.rng->ranIndex, 2);
  EXPECT_EQ(m.rng->logRanIndex, 3);
}

TEST_F(EngineScript, BottleneckStopsOnceTheGenerationIsUsedUp) {
  ModelSpec s{{1000}, {3}};
  THistoricalEvent bot = keepAll(event(1000, 0, 0, 0, 1.0));
  bot.instBot = true;
  s.events = {bot};
  Model m;
  m.build(s, 1);
  // Sum 4 x 1e-6 / 3 exceeds 1e-6 at once: no coalescence at the event;
  // afterwards the clock -0.3 gives a coalescence at 0.001 + 0.001 x 0.3/3.
  m.script({0.1, 0.9}, {-100.0f, -4.0f, -0.3f, -0.6f});
  ASSERT_EQ(m.dc.buildTreeNoRecContinousTime(), 1);
  EXPECT_DOUBLE_EQ(m.node(3).time, 0.001 + 0.001 * static_cast<double>(0.3f) / 3.0);
  EXPECT_DOUBLE_EQ(m.node(4).time, m.node(3).time + 0.001 * static_cast<double>(0.6f));
}

TEST_F(EngineScript, BottleneckOfNoIntensityTakesOneDrawAndJoinsNothing) {
  ModelSpec s{{1000}, {3}};
  THistoricalEvent bot = keepAll(event(1000, 0, 0, 0, 0.0));
  bot.instBot = true;
  s.events = {bot};
  Model m;
  m.build(s, 1);
  // The bottleneck takes the draw 0 (an infinite step, not 0 x infinity);
  // the clock -0.3 then gives the first coalescence after the event.
  m.script({0.1, 0.9}, {-100.0f, 0.0f, -0.3f, -0.6f});
  ASSERT_EQ(m.dc.buildTreeNoRecContinousTime(), 1);
  EXPECT_DOUBLE_EQ(m.node(3).time, 0.001 + 0.001 * static_cast<double>(0.3f) / 3.0);
  EXPECT_EQ(m.rng->logRanIndex, 4);
}

TEST_F(EngineScript, MigrationRateIsTheMatrixRowInDoublePrecision) {
  // 123.4567 per CT unit has no exact single-precision value: the rate is
  // the row of the matrix, not the sum of the sinks' rounded rates.
  const double perGeneration = 0.0001234567;
  ModelSpec s{{1000, 1000}, {1, 1}};
  s.matrices = {{{0, perGeneration}, {perGeneration, 0}}};
  Model m;
  m.build(s, 1);
  // Migration clock -1 (deme 0's gene joins deme 1), then one waiting time
  // -0.5 for the total rate 2r + 1000 of migration and coalescence, with
  // u 0.99 in the coalescence's share.
  m.script({0.25, 0.5, 0.99}, {-1.0f, -0.5f});
  ASSERT_EQ(m.dc.buildTreeNoRecContinousTime(), 1);
  const double r = perGeneration * TDemeCollection::CTTimeUnit;
  const double tMigration = 1.0 / (r + r);
  EXPECT_EQ(m.rng->ranIndex, 3);
  EXPECT_DOUBLE_EQ(m.dc.tree.root->time, tMigration + 0.5 / (r + r + 1000.0));
  EXPECT_EQ(m.dc.demes[1].emigrProba, r);
}

TEST_F(EngineScript, IndexDrawOfOneNeverLeavesTheList) {
  // u = 1.0 is a possible uniform: the pair draw must stay below k.
  Model m;
  m.build({{1000}, {3}}, 1);
  m.script({1.0, 0.0}, {-0.1f, -0.2f});
  ASSERT_EQ(m.dc.buildTreeNoRecContinousTime(), 1);
  EXPECT_EQ(m.node(3).left, &m.node(2));
  EXPECT_EQ(m.node(3).right, &m.node(0));
}

TEST_F(EngineScript, PairThatStaysEqualThroughAllRedrawsDoesNotCoalesce) {
  Model m;
  m.build({{1000}, {3}}, 1);
  m.dc.reset(m.sizes, m.growth);
  std::vector<double> u(1003, 0.5);  // a, b, 1000 redraws, one more
  u.push_back(0.9);
  m.script(u, {});
  EXPECT_FALSE(m.dc.demes[0].implementCoalEventCT(m.dc, 0.001, false));
  EXPECT_EQ(m.rng->ranIndex, 1003);
  EXPECT_EQ(m.dc.demes[0].numLineages, 3);
  EXPECT_EQ(m.dc.tree.numCoalEvents, 0);
}

TEST_F(EngineScript, IsolatedDemesAreRefusedAtOnce) {
  // No migration and no event: the genes of the two demes never meet. The
  // genealogy is refused before its first draw, saying why.
  ModelSpec s{{1000, 1000}, {2, 2}};
  Model m;
  m.build(s, 7);
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.dc.buildTreeNoRecContinousTime(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "The lineages of the genealogy can never meet: they are in 2 demes (0, 1) that no "
            "migration and no later event join (4 lineages remaining)\n");
  EXPECT_EQ(m.rng->ranIndex, 0);
  EXPECT_EQ(m.rng->logRanIndex, 0);
  EXPECT_EQ(m.dc.tree.numCoalEvents, 0);
}

TEST_F(EngineScript, SingleGeneHasNoMrca) {
  Model m;
  m.build({{1000}, {1}}, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.dc.buildTreeNoRecContinousTime(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Simulations did not converge. MRCA not found!\n");
}

TEST_F(EngineScript, NoMigStaysStoppedThroughALaterSampling) {
  // Demes 0 and 1 exchange migrants until "nomig" at generation 100; the
  // ancient sample of deme 2 (whose genes would emigrate to deme 0) enters
  // at 200. Migration must stay off, so the genes never meet, which is
  // known once the sample has entered, the last event.
  ModelSpec s{{1000, 1000, 1000}, {1, 1, 1}};
  s.ages = {0, 0, 200};
  s.matrices = {{{0, 0.001, 0}, {0.001, 0, 0}, {0.001, 0, 0}}};
  THistoricalEvent stop = keepAll(event(100, 0, 0, 0, 1.0));
  stop.noMigr = true;
  stop.keepMigrMat = false;
  stop.newMigrMat = 0;
  s.events = {stop};
  Model m;
  m.build(s, 1);
  // No migration before the stop: the first clock is far beyond it.
  m.script({}, {-1e6f});
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.dc.buildTreeNoRecContinousTime(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "can never meet: they are in 3 demes (0, 1, 2) that no migration and no later "
                "event join (3 lineages remaining)"),
            std::string::npos);
  EXPECT_FALSE(m.dc.isMigration);
  EXPECT_EQ(m.dc.demes[2].numLineages, 1);
}

TEST_F(EngineScript, NoMigStaysStoppedThroughADyingDeme) {
  // "nomig" at generation 100, then deme 2 (empty) dies at 200: the
  // rates recomputed for the death must not switch migration back on.
  ModelSpec s{{1000, 1000, 1000}, {1, 1, 0}};
  s.matrices = {{{0, 0.001, 0.001}, {0.001, 0, 0.001}, {0.001, 0.001, 0}}};
  THistoricalEvent stop = keepAll(event(100, 0, 0, 0, 1.0));
  stop.noMigr = true;
  THistoricalEvent death = keepAll(event(200, 2, 2, 0, 0.0));
  death.absoluteResize = true;
  s.events = {stop, death};
  Model m;
  m.build(s, 1);
  m.script({}, {-1e6f});
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.dc.buildTreeNoRecContinousTime(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("(2 lineages remaining)"),
            std::string::npos);
  EXPECT_FALSE(m.dc.isMigration);
  EXPECT_FALSE(m.dc.demes[2].isAlive);
}

TEST_F(EngineScript, MatrixChangeTurnsMigrationBackOnAfterNoMig) {
  ModelSpec s{{1000, 1000}, {1, 1}};
  s.matrices = {{{0, 0.001}, {0.001, 0}}, {{0, 0.001}, {0.001, 0}}};
  THistoricalEvent stop = keepAll(event(0, 0, 0, 0, 1.0));
  stop.noMigr = true;
  THistoricalEvent change = keepAll(event(200, 0, 0, 0, 1.0));
  change.keepMigrMat = false;
  change.newMigrMat = 1;
  s.events = {stop, change};
  Model m;
  m.build(s, 3);
  EXPECT_EQ(m.dc.buildTreeNoRecContinousTime(), 1);
  EXPECT_GT(m.dc.tree.root->time, 0.0002);
}

TEST_F(EngineScript, AncientTipsTakeTheWholeGenerationOfTheirSamplingEvent) {
  ModelSpec s{{1000, 1000}, {1, 1}};
  s.ages = {0, 1000.5};
  s.events = {keepAll(event(1000, 1, 0, 1.0, 1.0))};
  Model m;
  m.build(s, 5);
  const double eventTime = (1.0 / TDemeCollection::CTTimeUnit) * 1000.0;
  EXPECT_EQ(m.node(1).time, eventTime);
  EXPECT_EQ(m.node(1).sampleTime, eventTime);
  EXPECT_EQ(m.dc.demes[1].VNL.lastIndex, -1);
  ASSERT_EQ(m.dc.buildTreeNoRecContinousTime(), 1);
  EXPECT_GE(m.dc.tree.root->time, m.node(1).time);
  for (int r = 0; r < 50; ++r) {
    ASSERT_EQ(m.next(), 1);
    EXPECT_GE(m.dc.tree.root->time, eventTime);
    EXPECT_EQ(m.dc.demes[1].numLineages, 0);
  }
}

TEST_F(EngineScript, SampledDemeAlreadyHoldingMigrantsIsListedOnce) {
  // Deme 1 receives deme 0's genes at 100; its own ancient sample enters at
  // 200.
  ModelSpec s{{1000, 1000}, {2, 2}};
  s.ages = {0, 200};
  s.events = {keepAll(event(100, 0, 1, 1.0, 1.0))};
  Model m;
  m.build(s, 1);
  m.dc.reset(m.sizes, m.growth);
  m.script({}, {-1e6f});
  // Apply the events by hand after the engine's set-up.
  m.dc.rescaleEventsCT();
  m.dc.eventsRescaled = true;
  m.dc.numActiveDemes = 0;
  m.dc.demes[0].activeListPos = m.dc.demes[1].activeListPos = -1;
  m.dc.demes[0].addDemeToActiveList(&m.dc);
  m.dc.implementEventCT(0, 0.0001, false);
  EXPECT_EQ(m.dc.numActiveDemes, 1);
  m.dc.implementEventCT(1, 0.0002, false);
  EXPECT_EQ(m.dc.numActiveDemes, 1);
  EXPECT_EQ(m.dc.activeDemes[0], 1);
  EXPECT_EQ(m.dc.demes[1].numLineages, 4);
}

TEST_F(EngineScript, MigrationIntoADeadDemeMovesNothing) {
  ModelSpec s({1000, 1000}, {2, 0});
  s.events = {keepAll(event(100, 1, 1, 0, 0.0)), keepAll(event(200, 0, 1, 1.0, 1.0))};
  Model m;
  m.build(s, 9);
  m.script({}, {-1e6f, -1e6f});
  testing::internal::CaptureStderr();
  ASSERT_EQ(m.dc.buildTreeNoRecContinousTime(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Migration to an inactive deme (1)\n");
  EXPECT_EQ(m.dc.tree.root->deme, 0);
  EXPECT_FALSE(m.dc.demes[1].isAlive);
}

TEST_F(EngineScript, PartialMigrationMovesTheGenesBelowTheProportion) {
  ModelSpec s{{1000, 1000}, {3, 0}};
  s.events = {keepAll(event(100, 0, 1, 0.5, 1.0))};
  Model m;
  m.build(s, 1);
  m.dc.reset(m.sizes, m.growth);
  m.dc.rescaleEventsCT();
  // Uniforms per lineage 0.2, 0.7, 0.4: two migrants; then two slot draws.
  m.script({0.2, 0.7, 0.4, 0.0, 0.99}, {});
  m.dc.implementEventCT(0, 0.0001, false);
  EXPECT_EQ(m.rng->ranIndex, 5);
  EXPECT_EQ(m.dc.demes[0].numLineages, 1);
  EXPECT_EQ(m.dc.demes[1].numLineages, 2);
  // Slot 0 (tip 0) moves; tip 2 fills it; then slot 1 of [2, 1] (tip 1).
  EXPECT_EQ(m.dc.demes[1].VNL.items[0], &m.node(0));
  EXPECT_EQ(m.dc.demes[1].VNL.items[1], &m.node(1));
  EXPECT_EQ(m.node(0).deme, 1);
}

TEST_F(EngineScript, EventRecordsFollowTheEventsOrder) {
  ModelSpec s{{1000, 1000}, {3, 0}};
  s.events = {keepAll(event(100, 0, 1, 0.5, 1.0))};
  Model m;
  m.build(s, 1);
  m.dc.reset(m.sizes, m.growth);
  m.dc.rescaleEventsCT();
  m.dc.tinyEvents = new MY_TArrayAsVector<TTinyEvent>(1000, 5000);
  m.script({0.2, 0.7, 0.4, 0.0, 0.99}, {});
  m.dc.implementEventCT(0, 0.0001, true);
  ASSERT_EQ(m.dc.tinyEvents->count, 3);
  EXPECT_EQ(m.dc.tinyEvents->data[0].kind, TinyEventKind::Migr);
  EXPECT_EQ(m.dc.tinyEvents->data[0].pos1, 0);
  EXPECT_EQ(m.dc.tinyEvents->data[1].pos1, 1);
  EXPECT_EQ(m.dc.tinyEvents->data[1].sink, 1);
  EXPECT_EQ(m.dc.tinyEvents->data[2].kind, TinyEventKind::Hist);
  EXPECT_EQ(m.dc.tinyEvents->data[2].histEvent, 0);
}

TEST_F(EngineScript, SeedReproducesTheGenealogy) {
  ModelSpec s{{1000, 2000, 500}, {5, 4, 3}};
  s.growth = {0.0, 0.0005, -0.0002};
  s.matrices = {{{0, 0.001, 0.0005}, {0.002, 0, 0.001}, {0.001, 0.001, 0}}};
  s.events = {event(300, 2, 0, 0.5, 2.0), event(800, 1, 0, 1.0, 1.0, 0.0, 0)};
  auto run = [&s](std::vector<double>& times) {
    Model m;
    m.build(s, 42);
    for (int r = 0; r < 20; ++r) {
      ASSERT_EQ(r == 0 ? m.dc.buildTreeNoRecContinousTime() : m.next(), 1);
      for (int k = 12; k < 23; ++k) times.push_back(m.node(k).time);
    }
  };
  std::vector<double> a, b;
  run(a);
  run(b);
  EXPECT_EQ(a, b);
}

TEST_F(EngineScript, DemeDyingWithLineagesEndsTheRun) {
  ModelSpec s{{1000}, {2}};
  s.events = {keepAll(event(100, 0, 0, 0, 0.0))};
  Model m;
  m.build(s, 1);
  m.script({}, {-100.0f});
  EXPECT_THROW(m.dc.buildTreeNoRecContinousTime(), TRunFailure);
}

}  // namespace

// Whether the lineages of a model can still meet, at the start of a
// genealogy: only a false is certain, so every path that may join them
// counts (migration either way, a later matrix, a later move).
TEST(LineagesCanMeet, PathsThatJoinDemesAndPathsThatDoNot) {
  using M3 = std::vector<std::vector<double>>;
  const M3 none = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  const M3 ring01 = {{0, 1e-3, 0}, {1e-3, 0, 0}, {0, 0, 0}};  // deme 2 apart
  const M3 into2 = {{0, 0, 1e-3}, {0, 0, 1e-3}, {0, 0, 0}};   // all lead to deme 2
  THistoricalEvent move2to0 = keepAll(event(500, 2, 0, 1.0, 1.0));
  THistoricalEvent toMatrix1 = keepAll(event(500, 0, 0, 0, 1.0));
  toMatrix1.keepMigrMat = false;
  toMatrix1.newMigrMat = 1;
  struct Case {
    const char* name;
    std::vector<M3> matrices;
    std::vector<THistoricalEvent> events;
    std::vector<int> samples;
    bool meet;
  };
  const std::vector<Case> cases = {
      {"NoMigration", {none}, {}, {2, 2, 2}, false},
      {"OneDemeHoldsEveryLineage", {none}, {}, {0, 4, 0}, true},
      {"TwoDemesExchangeAThirdIsApart", {ring01}, {}, {2, 2, 2}, false},
      {"TwoDemesExchangeTheThirdIsEmpty", {ring01}, {}, {2, 2, 0}, true},
      {"OneWayMigrationIntoACommonDeme", {into2}, {}, {2, 2, 0}, true},
      {"ALaterEventMovesTheApartDeme", {ring01}, {move2to0}, {2, 2, 2}, true},
      {"ALaterMatrixJoinsThem", {none, into2}, {toMatrix1}, {2, 2, 1}, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ModelSpec s({1000, 1000, 1000}, c.samples);
    s.matrices = c.matrices;
    s.events = c.events;
    Model m;
    m.build(s, 5);
    const int nEvents = std::min(m.dc.numEvents, m.dc.events.count);
    EXPECT_EQ(lineagesCanMeet(m.dc, 0, nEvents), c.meet);
  }
}

// A genealogy whose migrations never land (no sink takes the migrants, yet
// the demes emigrate) makes no progress: it stops once it has taken more
// events without a coalescence than the migrations of the model need, at
// least a million, and says which limit it reached.
TEST(GenealogyBudget, EventsWithoutCoalescenceStopAtTheMigrationBudget) {
  ModelSpec s({1000, 1000}, {1, 1});
  s.matrices = {{{0, 1e-3}, {1e-3, 0}}};
  Model m;
  m.build(s, 9);
  for (int d = 0; d < 2; ++d) {
    m.dc.demes[d].sinks.clear();
    m.dc.demes[d].initialSinks.clear();
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.dc.buildTreeNoRecContinousTime(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Simulations did not converge: more than 1000000 events between two coalescences, "
            "the most that 2 demes of up to 1000 gene copies with emigration rates up to 0.001 "
            "per generation need (100 D (1 + 2 N m), at least 1000000) (2 lineages remaining)\n");
  EXPECT_EQ(m.dc.genealogyBudget.eventsBetweenCoalescences, maxCoalescentSteps);
}

// The budget grows with the deme sizes and migration rates: 100 islands of
// 10^4 gene copies emigrating at 0.1 per generation may take
// 100 x 100 x (1 + 2 x 10^4 x 0.1) events between two coalescences.
TEST(GenealogyBudget, ScalesWithDemesSizesAndMigration) {
  const int D = 100;
  ModelSpec s(std::vector<long>(D, 10000), std::vector<int>(D, 1));
  std::vector<std::vector<double>> island(D, std::vector<double>(D, 0.1 / (D - 1)));
  for (int d = 0; d < D; ++d) island[d][d] = 0;
  s.matrices = {island};
  Model m;
  m.build(s, 11);
  // The sizes a genealogy starts from.
  for (int d = 0; d < D; ++d) m.dc.demes[d].sizeCT = m.dc.demes[d].initSizeCT;
  const TGenealogyBudget b = migrationBudget(m.dc, 0);
  EXPECT_EQ(b.demes, D);
  EXPECT_NEAR(b.largestSize, 10000, 1e-6);
  EXPECT_NEAR(b.largestEmigration, 0.1, 1e-9);
  EXPECT_NEAR(static_cast<double>(b.eventsBetweenCoalescences), 100.0 * D * (1 + 2 * 10000 * 0.1),
              1.0);
}
