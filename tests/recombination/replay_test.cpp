// Scripted first trees, recombination points and replays: the draws are set
// by hand, so each test pins the records, locations and trees that result.
//
// The 4-tip tree of most tests (one deme of 1000 gene copies, CT size 0.001):
// node 4 = (tip 0, tip 2) at t1, node 5 = (tip 1, tip 3) at t2, the root
// node 6 = (4, 5) at t3, and an event at 5000 generations above the MRCA.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support.h"
#include "coalescent/deme.h"
#include "recModel.h"

using demetest::event;
using demetest::keepAll;
using rectest::ModelSpec;
using rectest::RecModel;
using rectest::wholeTree;

namespace {

const double kSizeCT = 1000 / TDemeCollection::CTTimeUnit;

struct FourTips : ::testing::Test {
  RecModel m;
  double t1 = 0, t2 = 0, t3 = 0;

  void SetUp() override {
    ModelSpec s({1000}, {4});
    s.events = {keepAll(event(5000, 0, 0, 0, 1.0))};
    m.buildRec(s, 7);
    m.script({0.1, 0.6, 0.5, 0.9}, {-0.6f, -0.3f, -1.0f});
    ASSERT_EQ(m.first(), 1);
    double const* inv = TDemeCollection::invNChoose2;
    t1 = inv[4] * kSizeCT * double(0.6f);
    t2 = t1 + inv[3] * kSizeCT * double(0.3f);
    t3 = t2 + kSizeCT * 1.0;
  }
  TNode* tip(int i) { return &m.node(i); }
  TTinyEvent const& rec(int i) { return m.dc.tinyEvents->data[i]; }
  void expectCoal(int i, double t, int p1, int p2) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rec(i).kind, TinyEventKind::Coal);
    EXPECT_DOUBLE_EQ(rec(i).time, t);
    EXPECT_EQ(rec(i).pos1, p1);
    EXPECT_EQ(rec(i).pos2, p2);
    EXPECT_EQ(rec(i).deme, 0);
  }
  void expectHistLast() {
    const int last = m.dc.tinyEvents->count - 1;
    EXPECT_EQ(rec(last).kind, TinyEventKind::Hist);
    EXPECT_DOUBLE_EQ(rec(last).time, 0.005);
    EXPECT_EQ(rec(last).histEvent, 0);
  }
  // Locates one point at fraction u of the tree length, then replays with
  // the given draws.
  int replayOne(double u, std::vector<double> uniforms, std::vector<float> logs) {
    uniforms.insert(uniforms.begin(), u);
    m.script(uniforms, logs);
    return m.next(1);
  }
};

TEST_F(FourTips, FirstTreeRecordsEveryEventInOrder) {
  ASSERT_TRUE(wholeTree(m.dc.tree));
  EXPECT_EQ(m.node(4).left, tip(0));
  EXPECT_EQ(m.node(4).right, tip(2));
  EXPECT_EQ(m.node(5).left, tip(1));
  EXPECT_EQ(m.node(5).right, tip(3));
  EXPECT_EQ(m.dc.tree.root, &m.node(6));
  EXPECT_DOUBLE_EQ(m.rootTime(), t3);
  ASSERT_EQ(m.dc.tinyEvents->count, 4);
  expectCoal(0, t1, 0, 2);
  expectCoal(1, t2, 1, 2);
  expectCoal(2, t3, 0, 1);
  expectHistLast();  // the event above the MRCA
}

TEST_F(FourTips, TwoLocusFirstTreeRecordsTheSameHistory) {
  // The spectrum-only operations draw as the full ones do.
  const std::vector<TTinyEvent> full(m.dc.tinyEvents->data, m.dc.tinyEvents->data + 4);
  m.dc.reset(m.sizes, m.growth);
  m.script({0.1, 0.6, 0.5, 0.9}, {-0.6f, -0.3f, -1.0f});
  ASSERT_EQ(m.dc.buildRandomFirstTreeForRecCTFast(), 1);
  ASSERT_TRUE(wholeTree(m.dc.tree));
  ASSERT_EQ(m.dc.tinyEvents->count, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rec(i).kind, full[i].kind);
    EXPECT_EQ(rec(i).time, full[i].time);
    EXPECT_EQ(rec(i).pos1, full[i].pos1);
    EXPECT_EQ(rec(i).pos2, full[i].pos2);
  }
  // The expected variant, one deme without events: the waits are the
  // expected ones, 1/6, 1/3 and 1 CT size.
  RecModel e;
  e.buildRec(ModelSpec({1000}, {4}), 3);
  e.dc.rescaleEventsCT();
  ASSERT_EQ(e.dc.buildExpectedFirstTreeForRecCTFast(), 1);
  EXPECT_NEAR(e.rootTime(), kSizeCT * (1.0 / 6 + 1.0 / 3 + 1), 1e-15);
  EXPECT_EQ(e.dc.tinyEvents->count, 3);
}

// Points at fractions of the tree length, walked children first: tip 0,
// tip 2, node 4, tip 1, tip 3, node 5.
struct Placement {
  std::vector<double> uniforms;
  std::vector<int> nodes;  // expected lower nodes, by time
};

TEST_F(FourTips, PointsFallOnBranchesInProportionToLength) {
  const double L = m.length();
  ASSERT_DOUBLE_EQ(L, 2 * t1 + 2 * t2 + (t3 - t1) + (t3 - t2));
  std::vector<Placement> cases = {
      {{0.5}, {1}},                  // beyond tip 2 and node 4: on tip 1
      {{0.9, 0.01}, {0, 5}},         // sorted by time
      {{1.0, 0.0, 0.5}, {0, 1, 5}},  // both ends of the length are kept
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.nodes.size());
    m.script(c.uniforms, {});
    m.dc.tree.locateRecombinationsOnTreeC(static_cast<int>(c.uniforms.size()), L, &m.dc);
    ASSERT_EQ(m.dc.tree.numRecs, static_cast<int>(c.nodes.size()));
    for (size_t k = 0; k < c.nodes.size(); ++k) {
      TRecLocation const& loc = m.dc.tree.recLocations->data[k];
      TNode& low = m.node(c.nodes[k]);
      EXPECT_EQ(loc.slot->node, &low);
      EXPECT_EQ(loc.slot, &m.dc.nodeSlots[c.nodes[k]]);
      EXPECT_DOUBLE_EQ(loc.lowerNodeTime, low.time);
      EXPECT_GT(loc.time, low.time);  // strictly above: the node's record goes first
      EXPECT_LE(loc.time, low.ancestor->time);
      if (k > 0) {
        EXPECT_LE(m.dc.tree.recLocations->data[k - 1].time, loc.time);
      }
    }
  }
  // The point at L/2 lies on tip 1's branch, L/2 - (t1 + t3) above it.
  m.script({0.5}, {});
  m.dc.tree.locateRecombinationsOnTreeC(1, L, &m.dc);
  EXPECT_NEAR(m.dc.tree.recLocations->data[0].time, 0.5 * L - (t1 + t3), 1e-15);
  // A point of exactly L goes on the top of the last branch.
  m.script({1.0}, {});
  m.dc.tree.locateRecombinationsOnTreeC(1, L, &m.dc);
  EXPECT_DOUBLE_EQ(m.dc.tree.recLocations->data[0].time, t3);
  // No point: nothing located.
  m.dc.tree.locateRecombinationsOnTreeC(0, L, &m.dc);
  EXPECT_EQ(m.dc.tree.numRecs, 0);
  EXPECT_EQ(m.dc.tree.recLocations->count, 0);
}

TEST_F(FourTips, RecombinantThatRejoinsItsOwnCopyLeavesTheTreeUnchanged) {
  const std::vector<TTinyEvent> before(m.dc.tinyEvents->data, m.dc.tinyEvents->data + 4);
  // Cut tip 1 at L/2; one clock (4 partners: D = 4) fires before t1; index
  // 1 of the recorded history is the copy of tip 1.
  ASSERT_EQ(replayOne(0.5, {0.3}, {-0.1f}), 1);
  ASSERT_TRUE(wholeTree(m.dc.tree));
  EXPECT_EQ(m.node(4).left, tip(0));
  EXPECT_EQ(m.node(4).right, tip(2));
  EXPECT_EQ(m.node(5).left, tip(1));
  EXPECT_EQ(m.node(5).right, tip(3));
  EXPECT_DOUBLE_EQ(m.rootTime(), t3);
  ASSERT_EQ(m.dc.tinyEvents->count, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rec(i).kind, before[i].kind);
    EXPECT_EQ(rec(i).time, before[i].time);
    EXPECT_EQ(rec(i).pos1, before[i].pos1);
    EXPECT_EQ(rec(i).pos2, before[i].pos2);
  }
  EXPECT_EQ(m.rng->logRanIndex, 1);
  EXPECT_EQ(m.dc.totNumRecs, 1);
  EXPECT_EQ(m.dc.recPositions.count, 1);
  EXPECT_EQ(m.dc.recPositions.data[0].locus, 1);
}

TEST_F(FourTips, RecombinantJoinsAnotherLineageAndTheRecordFollowsTheNewTree) {
  const double tc = 0.5 * m.length() - (t1 + t3) + kSizeCT * double(0.1f) / 4;
  // Index 0 of the recorded history: tip 0.
  ASSERT_EQ(replayOne(0.5, {0.1}, {-0.1f}), 1);
  ASSERT_TRUE(wholeTree(m.dc.tree));
  EXPECT_EQ(m.node(4).left, tip(1));
  EXPECT_EQ(m.node(4).right, tip(0));
  EXPECT_NEAR(m.node(4).time, tc, 1e-15);
  EXPECT_EQ(m.node(5).left, &m.node(4));
  EXPECT_EQ(m.node(5).right, tip(2));
  EXPECT_EQ(m.dc.tree.root, &m.node(6));
  EXPECT_EQ(m.node(6).left, &m.node(5));
  EXPECT_EQ(m.node(6).right, tip(3));
  EXPECT_DOUBLE_EQ(m.rootTime(), t3);
  // The copy of tip 1's old branch met tip 3 at t2: no node, no record.
  ASSERT_EQ(m.dc.tinyEvents->count, 4);
  expectCoal(0, m.node(4).time, 1, 0);
  expectCoal(1, t1, 1, 2);
  expectCoal(2, t3, 1, 0);
  expectHistLast();
}

TEST_F(FourTips, RecombinantThatOutlivesTheOldRootJoinsAboveIt) {
  // Clocks of D = 4, 3, 2 partners lose to the records; above the old root
  // (D = 1) the clock of one CT size wins before the event.
  ASSERT_EQ(replayOne(0.5, {}, {-5.f, -5.f, -5.f, -1.f}), 1);
  ASSERT_TRUE(wholeTree(m.dc.tree));
  EXPECT_DOUBLE_EQ(m.rootTime(), t3 + kSizeCT);
  EXPECT_EQ(tip(1)->ancestor, m.dc.tree.root);
  EXPECT_EQ(m.node(4).left, tip(0));
  EXPECT_EQ(m.node(5).left, &m.node(4));
  EXPECT_EQ(m.node(5).right, tip(3));
  ASSERT_EQ(m.dc.tinyEvents->count, 4);
  expectHistLast();
}

TEST_F(FourTips, StrictSMCNeverRejoinsTheCopy) {
  struct PureSMC {
    PureSMC() { TSimSettings::pureSMC = true; }
    ~PureSMC() { TSimSettings::pureSMC = false; }
  } pure;
  m.dc.reset(m.sizes, m.growth);  // SMC lists from the tips
  m.script({0.1, 0.6, 0.5, 0.9}, {-0.6f, -0.3f, -1.0f});
  ASSERT_EQ(m.dc.buildFirstTreeForRecCT(0), 1);
  const double tc = 0.5 * m.length() - (t1 + t3) + kSizeCT * double(0.1f) / 3;
  // The partners of tip 1 are the 3 other lineages (D = 3), not its copy:
  // the draw that picks the copy under SMC' picks SMC list entry 0, tip 0.
  ASSERT_EQ(replayOne(0.5, {0.3}, {-0.1f}), 1);
  ASSERT_TRUE(wholeTree(m.dc.tree));
  EXPECT_EQ(m.node(4).left, tip(1));
  EXPECT_EQ(m.node(4).right, tip(0));
  EXPECT_NEAR(m.node(4).time, tc, 1e-15);
}

TEST_F(FourTips, ReplayOfAReplayedRecordKeepsItsSlots) {
  // Join with tip 0, then a recombination on every branch of that tree in
  // turn: each replay must find its lineages where the record says.
  ASSERT_EQ(replayOne(0.5, {0.1}, {-0.1f}), 1);
  brmtest::CaptureErr err;
  for (int k = 0; k < 200; ++k) {
    ASSERT_EQ(m.next(1 + k % 3), 1);
    ASSERT_TRUE(wholeTree(m.dc.tree));
  }
  EXPECT_EQ(err.text.str(), "");
}

// Two recombinants and three lineages of the recorded history in one deme:
// a recombinant pair joins with probability 1/7, as the clock counts pairs.
struct TwoRecombinants : ::testing::Test {
  RecModel m;
  void SetUp() override { m.buildRec(ModelSpec({1000}, {5}), 11); }
  TDeme& deme() { return m.dc.demes[0]; }
  void cutTwo() {
    m.dc.reset(m.sizes, m.growth);
    m.dc.tree.numCoalEvents = 0;
    m.dc.numLineages = 5;
    if (m.dc.tinyEvents == nullptr) m.dc.tinyEvents = new MY_TArrayAsVector<TTinyEvent>(1000, 5000);
    m.dc.tinyEvents->count = 0;
    m.dc.transferLineageToRecombinantPool(&m.node(0));
    m.dc.transferLineageToRecombinantPool(&m.node(1));
  }
  bool joinedPair() {
    TNode& s = m.node(5);
    return (s.left == &m.node(0) && s.right == &m.node(1)) ||
           (s.left == &m.node(1) && s.right == &m.node(0));
  }
};

TEST_F(TwoRecombinants, ScriptedChoiceOfPairOrLineage) {
  cutTwo();
  ASSERT_EQ(deme().numRecombinants, 2);
  ASSERT_EQ(deme().VNL.numItems(), 3);
  m.script({0.1}, {});  // 0.1 x 7 < 1: the recombinant pair
  ASSERT_TRUE(deme().implementCoalEventRecCT(m.dc, 1e-4));
  EXPECT_TRUE(joinedPair());
  EXPECT_TRUE(m.node(5).isRecombinant);
  EXPECT_EQ(deme().numRecombinants, 1);
  EXPECT_EQ(deme().recombinantPool.items[0], &m.node(5));
  EXPECT_EQ(m.rng->ranIndex, 1);

  cutTwo();
  // 0.5 x 7 >= 1: recombinant 0.2 x 2 -> 0 joins lineage 0.9 x 3 -> 2 of
  // VNL = (tip 4, tip 3, tip 2).
  m.script({0.5, 0.2, 0.9}, {});
  ASSERT_TRUE(deme().implementCoalEventRecCT(m.dc, 1e-4));
  EXPECT_EQ(m.node(5).left, &m.node(0));
  EXPECT_EQ(m.node(5).right, &m.node(2));
  EXPECT_EQ(deme().VNL.items[2], &m.node(5));
  EXPECT_EQ(deme().numRecombinants, 1);
  EXPECT_EQ(deme().recombinantPool.items[0], &m.node(1));
}

TEST_F(TwoRecombinants, PairShareMatchesTheClock) {
  const int trials = 20000;
  int pairs = 0;
  for (int i = 0; i < trials; ++i) {
    cutTwo();
    ASSERT_TRUE(deme().implementCoalEventRecCT(m.dc, 1e-4));
    pairs += joinedPair();
  }
  const double p = 1.0 / (1 + 2 * 3);
  const double se = std::sqrt(p * (1 - p) / trials);
  EXPECT_NEAR(static_cast<double>(pairs) / trials, p, 4 * se);
}

TEST(ReplayFailure, NoRecombinationLeavesTheTreeAndSaysSo) {
  RecModel m;
  m.buildRec(ModelSpec({1000}, {3}), 5);
  ASSERT_EQ(m.first(), 1);
  TNode* root = m.dc.tree.root;
  brmtest::CaptureErr err;
  m.dc.tree.locateRecombinationsOnTreeC(0, m.length(), &m.dc);
  EXPECT_EQ(m.dc.replayBuildTreeWithRecs(m.settings, 4), 1);
  EXPECT_EQ(m.dc.tree.root, root);
  EXPECT_NE(err.text.str().find("no recombination on tree 5/"), std::string::npos);
}

TEST(ReplayFailure, IsolatedDemesEndTheReplayAsAFailure) {
  // Two demes that meet only through an event: a tree whose event record
  // is removed cannot converge in the replay.
  RecModel m;
  ModelSpec s({1000, 1000}, {1, 1});
  s.events = {keepAll(event(100, 1, 0, 1.0, 1.0))};
  m.buildRec(s, 9);
  ASSERT_EQ(m.first(), 1);
  // Drop the event from the record.
  auto& rec = *m.dc.tinyEvents;
  int w = 0;
  for (int i = 0; i < rec.count; ++i)
    if (rec.data[i].kind != TinyEventKind::Hist) rec.data[w++] = rec.data[i];
  rec.count = w;
  brmtest::CaptureErr err;
  EXPECT_EQ(m.next(1), 0);
  EXPECT_NE(err.text.str().find("did not converge"), std::string::npos);
}

}  // namespace

namespace {

// Migrations, a partial and two whole moves of lineages, a resize and an
// ancient sample: every replayed record finds its lineages, every tree is
// whole and every event stays in the record of every tree.
TEST(ReplayOfEvents, MigrationAndHistoricalRecordsReplayConsistently) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict SMC" : "SMC'");
    struct Mode {
      explicit Mode(bool s) { TSimSettings::pureSMC = s; }
      ~Mode() { TSimSettings::pureSMC = false; }
    } mode(strict);
    ModelSpec s({1000, 2000, 500}, {3, 2, 2});
    s.ages = {0, 0, 300};
    s.matrices = {{{0, 0.0005, 0}, {0.0005, 0, 0}, {0, 0, 0}}};
    s.events = {keepAll(event(800, 1, 0, 0.5, 1.0)), keepAll(event(1500, 2, 0, 1.0, 1.0)),
                keepAll(event(3000, 1, 0, 1.0, 1.0)), keepAll(event(4000, 0, 0, 0, 2.0))};
    RecModel m;
    m.buildRec(s, strict ? 61 : 62);
    const int numEvents = m.dc.events.count;  // the sampling event included
    brmtest::CaptureErr err;
    for (int chrom = 0; chrom < 5; ++chrom) {
      ASSERT_EQ(m.first(), 1);
      for (int k = 0; k < 200; ++k) {
        ASSERT_EQ(m.next(1 + k % 2), 1);
        ASSERT_TRUE(wholeTree(m.dc.tree));
        int hist = 0;
        for (int i = 0; i < m.dc.tinyEvents->count; ++i)
          hist += m.dc.tinyEvents->data[i].kind == TinyEventKind::Hist;
        ASSERT_EQ(hist, numEvents);
      }
    }
    EXPECT_EQ(err.text.str(), "");
    // Ancient tips never coalesce below their sampling time.
    for (int i = 5; i < 7; ++i) EXPECT_GE(m.node(i).ancestor->time, 0.0003);
  }
}

}  // namespace

namespace {

// A total migration rate that rounding left above 0 while no lineage
// emigrates fires a clock that no deme answers: the total is summed afresh
// and the time advance taken back. A pair in a deme growing backward that
// never coalesces (a chance of 0.99 here) then ends the first tree at once,
// from the time it had reached, instead of drifting on by huge steps.
TEST(FirstTreeInAGrowingDeme, MigrationResidueIsDroppedAndTheTreeEndsWithTheReason) {
  ModelSpec s({10000, 10000}, {2, 0});
  s.growth = {0.01, 0};
  s.matrices = {{{0, 0}, {0.01, 0}}};
  RecModel m;
  m.buildRec(s, 7);
  const double total = TDemeCollection::initTotMigrProbaCT;
  const bool on = TDemeCollection::initIsMigration;
  TDemeCollection::initTotMigrProbaCT = 1e-10;
  TDemeCollection::initIsMigration = true;
  testing::internal::CaptureStderr();
  const int built = m.first();
  const std::string err = testing::internal::GetCapturedStderr();
  TDemeCollection::initTotMigrProbaCT = total;
  TDemeCollection::initIsMigration = on;
  EXPECT_EQ(built, 0);
  EXPECT_NE(err.find("The lineages of the genealogy can never coalesce: deme 0, growing backward "
                     "in time at rate 0.01 per generation, holds 2 lineages from generation 0 on"),
            std::string::npos)
      << err;
  EXPECT_EQ(m.dc.totMigrProbaCT, 0.0);
}

}  // namespace
