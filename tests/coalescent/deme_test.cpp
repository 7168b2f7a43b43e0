// Demes and the deme collection: construction, rate tables, sink lists, the
// active and growing lists, growth of sizes, binding of tips, reset, copies.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "coalescent/deme.h"
#include "core/public.h"
#include "demeModel.h"

using demetest::event;
using demetest::keepAll;
using demetest::Model;
using demetest::ModelSpec;

namespace {

TEST(DemeTables, InverseBinomialTableForTwoGenes) {
  TDemeCollection::calcInvNChoose2(2);
  ASSERT_EQ(TDemeCollection::invNChoose2Size, 7);
  const double want[7] = {0, 0, 1, 1.0 / 3, 1.0 / 6, 1.0 / 10, 1.0 / 15};
  for (int k = 0; k < 7; ++k) EXPECT_DOUBLE_EQ(TDemeCollection::invNChoose2[k], want[k]) << k;
}

// Deme 2 has size 0, so it is dead, yet deme 0 still has a nonzero rate towards it; only the live
// deme 1 may appear in deme 0's sink list.
TEST(DemeTables, DeadDemeLeavesRatesAndSinkLists) {
  // Row [0, 0.5, 0.25] (per CT unit) with deme 2 dead.
  ModelSpec s({10, 10, 0}, {1, 1, 0});
  // Rates are per generation; the CT unit is 10^6 generations (growthRateCT is 0.01 * 1e6 below),
  // so 0.5e-6 becomes 0.5 per CT unit.
  s.matrices = {{{0, 0.5e-6, 0.25e-6}, {0, 0, 0}, {0, 0, 0}}};
  Model m;
  // Sizes are set before the sink lists are rebuilt, as a re-read would.
  m.build(s, 1);
  // Rebuilding the sink lists after the sizes are known keeps the dead deme's 0.25 rate out of
  // them, while the first entry of deme 0's emigration table still reads 0.5.
  m.dc.buildEmigrProbaListForAllDemes(true);
  EXPECT_DOUBLE_EQ(TDemeCollection::emigrProbCT[0][0], 0.5);
  ASSERT_EQ(m.dc.demes[0].sinks.size(), 1);
  EXPECT_EQ(m.dc.demes[0].sinks.items[0].sink, 1);
  EXPECT_FLOAT_EQ(m.dc.demes[0].sinks.items[0].proba, 0.5f);
}

// Sink lists are sorted by ascending rate. Demes 2 and 3 (1e-6) come before deme 1 (2e-6), and the
// tie keeps deme order. A deme whose row is all zero gets an empty list.
TEST(DemeTables, EqualSinkRatesKeepDemeOrderAndZeroRatesGiveNoEntry) {
  ModelSpec s({10, 10, 10, 10}, {1, 0, 0, 0});
  s.matrices = {{{0, 2e-6, 1e-6, 1e-6}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
  Model m;
  m.build(s, 1);
  TSinkList const& l = m.dc.demes[0].sinks;
  ASSERT_EQ(l.size(), 3);
  EXPECT_EQ(l.items[0].sink, 2);
  EXPECT_EQ(l.items[1].sink, 3);
  EXPECT_EQ(l.items[2].sink, 1);
  EXPECT_TRUE(m.dc.demes[1].sinks.empty());
  // Later inserts of an equal rate go after the existing ones.
  TSinkList x;
  // The inserts run 1.0/5, then 0.5/7, which goes in front, then 1.0/3, which follows 5, giving
  // the order 7, 5, 3.
  x.insert(1.0f, 5);
  x.insert(0.5f, 7);
  x.insert(1.0f, 3);
  EXPECT_EQ(x.items[0].sink, 7);
  EXPECT_EQ(x.items[1].sink, 5);
  EXPECT_EQ(x.items[2].sink, 3);
}

TEST(DemeLists, RemovingFromTheActiveList) {
  Model m;
  m.build(ModelSpec({10, 10, 10}, {1, 1, 1}), 1);
  TDemeCollection& dc = m.dc;
  // The active list is emptied by hand, so the order of the adds below decides the slots; an
  // activeListPos of -1 marks a deme as unlisted.
  dc.numActiveDemes = 0;
  for (int d = 0; d < 3; ++d) dc.demes[d].activeListPos = -1;
  for (int d = 0; d < 3; ++d) dc.demes[d].addDemeToActiveList(&dc);
  dc.demes[2].addDemeToActiveList(&dc);  // never listed twice
  EXPECT_EQ(dc.numActiveDemes, 3);
  // Removing the last entry only shrinks the count and writes -1 into the freed slot.
  dc.demes[2].removeDemeFromActiveList(&dc);  // the last entry
  EXPECT_EQ(dc.numActiveDemes, 2);
  EXPECT_EQ(dc.activeDemes[0], 0);
  EXPECT_EQ(dc.activeDemes[1], 1);
  EXPECT_EQ(dc.activeDemes[2], -1);
  // Removing from the front moves the last entry (deme 1) into slot 0 and updates its
  // activeListPos, so the list stays dense without shifting the other entries.
  dc.demes[0].removeDemeFromActiveList(&dc);  // the last moves into its slot
  EXPECT_EQ(dc.activeDemes[0], 1);
  EXPECT_EQ(dc.demes[1].activeListPos, 0);
  EXPECT_EQ(dc.demes[0].activeListPos, -1);
}

// Per-generation growth rates are scaled by 10^6 into growthRateCT. A rate as small as 1e-12
// leaves the deme at constant size and out of the growing list.
TEST(DemeLists, GrowthRatesMoveDemesInAndOutOfTheGrowingList) {
  ModelSpec s({10, 10, 10}, {1, 1, 1});
  s.growth = {0.01, 0, 1e-12};
  Model m;
  m.build(s, 1);
  TDemeCollection& dc = m.dc;
  EXPECT_EQ(dc.numGrowingDemes, 1);
  EXPECT_FALSE(dc.demes[0].isConstantSize);
  EXPECT_TRUE(dc.demes[2].isConstantSize);  // below the threshold
  EXPECT_DOUBLE_EQ(dc.demes[0].growthRateCT, 0.01 * 1e6);
  // set_growth_rate adds deme 1 to the growing list and takes deme 0 out of it. growingListPos is
  // indexed by deme, and findGrowingDemes recounts the list to the same 1.
  dc.demes[1].set_growth_rate(dc, -0.5);
  dc.demes[0].set_growth_rate(dc, 0.0);
  EXPECT_EQ(dc.numGrowingDemes, 1);
  EXPECT_EQ(dc.growingDemes[0], 1);
  EXPECT_EQ(dc.growingListPos[1], 0);
  EXPECT_EQ(dc.growingListPos[0], -1);
  EXPECT_EQ(dc.findGrowingDemes(), 1);
}

// Deme 0 starts at 1e-3 with rate 100, so over 0.01 CT units it becomes 1e-3 * exp(100 * 0.01) =
// 1e-3 * e. Deme 1 grows from 1e30 past the float range and is held at MAXFLOAT.
TEST(DemeGrowth, SizesFollowTheGrowthRateAndAreClamped) {
  ModelSpec s({1000, 1000}, {1, 0});
  s.growth = {1e-4, 1.0};
  Model m;
  m.build(s, 1);
  TDemeCollection& dc = m.dc;
  dc.findGrowingDemes();
  dc.lastSizeUpdateTime = 0;
  dc.demes[0].sizeCT = 1e-3;
  dc.demes[0].growthRateCT = 100;
  dc.demes[1].sizeCT = 1e30;
  testing::internal::CaptureStderr();
  dc.adjustDemeSizesCT(0.01);
  // Clamping deme 1 prints nothing because it holds no lineage, since its sample size is 0.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no lineages in deme 1
  EXPECT_DOUBLE_EQ(dc.demes[0].sizeCT, 1e-3 * std::exp(1.0));
  EXPECT_EQ(dc.demes[1].sizeCT, MAXFLOAT);
  EXPECT_EQ(dc.lastSizeUpdateTime, 0.01);
}

// The call solves for the dt at which the integrated rate equals e. In the first case, (exp(1000
// dt) - 1) / 10 = 1 gives dt = ln 11 / 1000, about 0.0024 CT units.
TEST(DemeGrowth, CoalescenceWaitInvertsTheIntegratedRate) {
  // Integrated rate over dt: (1 - exp(-rho dt)) / (invPairs S rho exp(rho since)).
  struct Case {
    double e, invPairs, S, rho, since;
  };
  const Case cases[] = {
      {1.0, 1.0, 0.01, -1000.0, 0.0},     // smaller in the past
      {0.5, 1.0 / 3, 0.01, 50.0, 0.002},  // larger in the past, some time since the update
      {1e-12, 1.0, 1e-3, 100.0, 0.0},     // tiny draw: still a positive wait
      {2.0, 0.1, 1.0, -1e-5, 0.3},        // hardly growing
  };
  for (Case const& c : cases) {
    double dt = -1;
    ASSERT_TRUE(growingCoalescenceWait(c.e, c.invPairs, c.S, c.rho, c.since, dt));
    EXPECT_GT(dt, 0.0);
    const double rate =
        -std::expm1(-c.rho * dt) / (c.invPairs * c.S * c.rho * std::exp(c.rho * c.since));
    EXPECT_NEAR(rate, c.e, 1e-9 * c.e) << c.rho;
  }
  // With rho = 100 and since = 0, the integrated rate can never exceed 1 / (1 * 0.01 * 100) = 1,
  // so a draw of 5 has no finite wait and the call returns false.
  double dt = 0;
  // A deme ever larger in the past may never coalesce.
  EXPECT_FALSE(growingCoalescenceWait(5.0, 1.0, 0.01, 100.0, 0.0, dt));
}

// The failure is thrown, not an exit: on a worker thread it reaches the
// caller, which ends the run after the clean-up.
TEST(DemeGrowth, UnderflowWithLineagesEndsTheRun) {
  // A rate of -1 per generation is -10^6 per CT unit. Over one CT unit, 1e-300 * exp(-10^6)
  // underflows to zero while deme 0 still holds its two sampled lineages.
  ModelSpec s({1000}, {2});
  s.growth = {-1.0};
  Model m;
  m.build(s, 1);
  m.dc.findGrowingDemes();
  m.dc.demes[0].sizeCT = 1e-300;
  try {
    m.dc.adjustDemeSizesCT(1.0);
    // This line runs only if adjustDemeSizesCT returned instead of throwing.
    ADD_FAILURE() << "a deme died with its lineages and the run went on";
  } catch (TRunFailure const& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "Error: deme 0 going extinct while still having remaining lineages"),
              std::string::npos)
        << e.what();
  }
}

// With the same matrices, create_demes keeps the deme array (same pointer) but reinitialises each
// deme: the sample size goes back to 0 and the size to 1. A single 4x4 matrix yields four demes.
TEST(DemeModel, CreateDemesKeepsOrReplacesTheArray) {
  Model m;
  m.build(ModelSpec({10, 20, 30}, {1, 2, 3}), 1);
  TDeme* before = m.dc.demes;
  m.dc.demes[1].sampleSize = 7;
  EXPECT_EQ(m.dc.create_demes(&m.mats), 3);
  EXPECT_EQ(m.dc.demes, before);
  EXPECT_EQ(m.dc.demes[1].sampleSize, 0);
  EXPECT_EQ(m.dc.demes[1].size, 1.0);
  EXPECT_EQ(m.dc.demes[2].id, 2);

  MY_TArrayAsVector<TMigrationMatrix> four(0, 10);
  TMigrationMatrix mm;
  mm.size = 4;
  mm.allocate_matrix();
  four.Add(mm);
  EXPECT_EQ(m.dc.create_demes(&four), 4);
  EXPECT_EQ(m.dc.numDemes, 4);
  EXPECT_EQ(m.dc.demes[3].id, 3);
  m.dc.create_demes(&m.mats);  // back to the model's matrices before they go
}

// Each initialiser gets a one-element array for a two-deme model. Each returns 0 and leaves every
// deme value as built.
TEST(DemeModel, InitialisersRefuseArraysOfAnotherLength) {
  Model m;
  m.build(ModelSpec({10, 20}, {1, 2}), 1);
  MY_TArrayAsVector<long> sizes(0, 1);
  sizes.Add(5);
  MY_TArrayAsVector<double> d(0, 1);
  d.Add(0.5);
  MY_TArrayAsVector<int> n(0, 1);
  n.Add(9);
  EXPECT_EQ(m.dc.initialize_deme_size(sizes), 0);
  EXPECT_EQ(m.dc.initialize_growth_rates(d), 0);
  EXPECT_EQ(m.dc.initialize_samp_size(n), 0);
  EXPECT_EQ(m.dc.initialize_sample_ages(d), 0);
  EXPECT_EQ(m.dc.initialize_inbreeding_coefficients(d), 0);
  EXPECT_EQ(m.dc.demes[0].size, 10);
  EXPECT_EQ(m.dc.demes[0].growthRate, 0);
  EXPECT_EQ(m.dc.demes[0].sampleSize, 1);
  EXPECT_EQ(m.dc.demes[0].sampleAge, 0);
  EXPECT_EQ(m.dc.demes[0].inbreedingCoef, 0);
  // A sample-size array of another length still sets the site count.
  EXPECT_EQ(m.dc.create_lineagesNoRec(n, 77), 0);
  EXPECT_EQ(m.dc.numSites, 77);
}

// Size 0 marks the deme not alive and gives it a CT size of 0.
TEST(DemeModel, SizeZeroMarksTheDemeDead) {
  Model m;
  m.build(ModelSpec({10, 0}, {1, 0}), 1);
  EXPECT_TRUE(m.dc.demes[0].isAlive);
  EXPECT_FALSE(m.dc.demes[1].isAlive);
  EXPECT_EQ(m.dc.demes[1].initSizeCT, 0.0);
}

// Samples {3, 2} give five tips and 2 * 5 - 1 = 9 nodes. Tips are numbered deme by deme, and each
// deme's sampledNodes points at its tips in that order. A VNL lastIndex of 1 means two lineages.
TEST(DemeLineages, TipsAreBoundInDemeOrder) {
  Model m;
  m.build(ModelSpec({10, 10}, {3, 2}), 1);
  TTree& t = m.dc.tree;
  EXPECT_EQ(t.n, 5);
  EXPECT_EQ(t.nodes.size, 9);
  for (int i = 0; i < 5; ++i) {
    const int deme = i < 3 ? 0 : 1;
    EXPECT_EQ(t.nodes[i].sampleDeme, deme);
    EXPECT_EQ(t.nodes[i].deme, deme);
  }
  EXPECT_EQ(m.dc.demes[0].sampledNodes.items[2], &t.nodes[2]);
  EXPECT_EQ(m.dc.demes[1].sampledNodes.items[0], &t.nodes[3]);
  EXPECT_EQ(m.dc.demes[1].VNL.lastIndex, 1);
}

// The refusal is reported on stderr during build rather than by an exception.
TEST(DemeLineages, EmptySampleIsRefused) {
  Model m;
  testing::internal::CaptureStderr();
  m.build(ModelSpec({10, 10}, {0, 0}), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Error: no deme has a sample: there is no genealogy to build\n"),
            std::string::npos);
}

// Deme 1's tips get the time of 500 generations in CT units. Its lineage list stays empty
// (lastIndex -1), both after binding and after reset, until the tree reaches that time.
TEST(DemeLineages, AncientTipsWaitAfterBindingAndReset) {
  ModelSpec s({10, 10}, {2, 2});
  s.ages = {0, 500};
  Model m;
  m.build(s, 1);
  const double tt = (1.0 / TDemeCollection::CTTimeUnit) * 500.0;
  EXPECT_EQ(m.node(2).time, tt);
  EXPECT_EQ(m.node(3).time, tt);
  EXPECT_EQ(m.node(0).time, 0.0);
  EXPECT_EQ(m.dc.demes[1].VNL.lastIndex, -1);
  m.dc.reset(m.sizes, m.growth);
  EXPECT_EQ(m.dc.demes[1].VNL.lastIndex, -1);
  EXPECT_EQ(m.dc.demes[1].numLineages, 0);
}

TEST(DemeLineages, ResetPutsMigratedLineagesBack) {
  ModelSpec s({1000, 1000}, {3, 1});
  s.matrices = {{{0, 0.01}, {0.01, 0}}};
  Model m;
  m.build(s, 11);
  ASSERT_EQ(m.dc.buildTreeNoRecContinousTime(), 1);
  // The lineage list and the deme of a tip are scrambled, as migration would leave them. Reset
  // must rebuild deme 0's list from its sampled tips, in order, and restore each tip's deme.
  m.dc.demes[0].VNL.clear();
  m.dc.demes[0].VNL.Add(&m.node(3));
  m.node(0).deme = 1;
  m.dc.reset(m.sizes, m.growth);
  TDeme& d0 = m.dc.demes[0];
  ASSERT_EQ(d0.VNL.lastIndex, 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d0.VNL.items[i], &m.node(i));
    EXPECT_EQ(m.node(i).deme, 0);
  }
  EXPECT_EQ(d0.numLineages, 3);
  EXPECT_EQ(m.dc.numLineages, 4);
  EXPECT_EQ(m.dc.tree.numCoalEvents, 0);
  EXPECT_EQ(d0.sinks.size(), 1);
}

// A batch copy takes demes, sizes, growth, events and sink lists, but not lineages, tiny events or
// the 50000-site spectra.
TEST(DemeCopies, BatchCopyCarriesTheModelButNotTheLineages) {
  ModelSpec s({1000, 2000}, {2, 2});
  s.growth = {0, 0.001};
  s.matrices = {{{0, 0.001}, {0.002, 0}}};
  s.events = {keepAll(event(300, 1, 0, 1.0, 1.0))};
  Model m;
  m.build(s, 1);
  // The site properties of the last data set's spectra stay with the main
  // collection: no batch reads them.
  m.dc.minorAllele.Reallocate(50000);
  m.dc.minorAllele.count = 50000;
  m.dc.isTie.Reallocate(50000);
  m.dc.isTie.count = 50000;
  TDemeCollection copy;
  copy.copyEssentialStuffForSimulGeneticDataInThreads(m.dc);
  EXPECT_EQ(copy.minorAllele.count, 0);
  EXPECT_EQ(copy.isTie.count, 0);
  EXPECT_EQ(copy.numDemes, 2);
  EXPECT_EQ(copy.events.count, 1);
  EXPECT_EQ(copy.numEvents, 1);
  EXPECT_EQ(copy.demes[1].size, 2000);
  EXPECT_EQ(copy.demes[1].growthRateCT, 0.001 * 1e6);
  EXPECT_EQ(copy.numGrowingDemes, 1);
  EXPECT_EQ(copy.demes[0].sinks.size(), 1);
  EXPECT_EQ(copy.demes[0].VNL.lastIndex, -1);
  EXPECT_EQ(copy.tinyEvents, nullptr);
  // The copy points at the source model's first matrix instead of holding its own, so it is only
  // usable while m.mats lives.
  EXPECT_EQ(copy.curMigrMatrix, &m.mats.data[0]);

  // The copy builds genealogies of its own once bound.
  GlobalRandom g;
  g.InitializeGenerator(3);
  copy.ranGen = &g;
  ASSERT_EQ(copy.create_lineagesNoRec(m.samples, 1), 1);
  EXPECT_EQ(copy.buildTreeNoRecContinousTime(), 1);
  EXPECT_NE(copy.tree.root, m.dc.tree.root);
}

// Plain assignment copies the running state as well: spectra, rates, the update time and the
// rescaling flag. The tiny events go into a distinct array with the same count.
TEST(DemeCopies, FullCopyCarriesTheRunningState) {
  Model m;
  m.build(ModelSpec({1000}, {2}), 1);
  m.dc.totMigrProbaCT = 3.5;
  m.dc.lastSizeUpdateTime = 0.25;
  m.dc.eventsRescaled = true;
  m.dc.tinyEvents = new MY_TArrayAsVector<TTinyEvent>(1000, 5000);
  TTinyEvent e;
  e.kind = 0;
  m.dc.tinyEvents->Add(e);
  m.dc.minorAllele.Reallocate(3);
  m.dc.minorAllele.count = 3;
  m.dc.minorAllele.data[2] = 2;
  TDemeCollection copy;
  copy = m.dc;
  EXPECT_EQ(copy.minorAllele.count, 3);
  EXPECT_EQ(copy.minorAllele.data[2], 2);
  EXPECT_EQ(copy.totMigrProbaCT, 3.5);
  EXPECT_EQ(copy.lastSizeUpdateTime, 0.25);
  EXPECT_TRUE(copy.eventsRescaled);
  ASSERT_NE(copy.tinyEvents, nullptr);
  EXPECT_NE(copy.tinyEvents, m.dc.tinyEvents);
  EXPECT_EQ(copy.tinyEvents->count, 1);
}

// The printed text numbers demes and events from 1, so deme 0 appears as "Deme #1".
TEST(DemeText, CollectionListsDemesMatricesAndEvents) {
  ModelSpec s({1000}, {2});
  s.events = {keepAll(event(300, 0, 0, 0, 2.0))};
  Model m;
  m.build(s, 1);
  std::ostringstream os;
  os << m.dc;
  const std::string txt = os.str();
  EXPECT_NE(txt.find("\nDeme #1\n----------\n\n\n#Deme size   : 1000\n#Sample size : 2\n"
                     "#Growth rate : 0\n"),
            std::string::npos);
  EXPECT_NE(txt.find("\nMIGRATION MATRIX 0\n=================\n"), std::string::npos);
  EXPECT_NE(txt.find("\nHISTORICAL EVENTS\n=================\n\nEvent #1\n----------\n\n"),
            std::string::npos);
}

}  // namespace
