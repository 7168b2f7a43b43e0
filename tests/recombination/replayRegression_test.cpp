// Exact output of the replays for fixed seeds: a checksum of every tree, of
// its record and of where the streams of draws stand, along a chromosome
// (SMC' and strict SMC) and for the second tree of the two-locus path (SMC',
// strict SMC, --SMC2).  Any change to the order or the values of the draws,
// or to the arithmetic of the clocks, changes these numbers; a change made
// only for structure or speed must not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "../support.h"
#include "recModel.h"

using demetest::event;
using demetest::keepAll;
using rectest::ModelSpec;
using rectest::RecModel;

namespace {

using brmtest::Hash;

void hashTree(Hash& h, TDemeCollection& dc, GlobalRandom& rg) {
  TTree& t = dc.tree;
  const int nodes = t.n + t.numCoalEvents;
  h.add(nodes);
  for (int k = 0; k < nodes; ++k) {
    TNode& x = t.nodes[k];
    h.add(x.time);
    h.add(static_cast<int>(x.ancestor ? x.ancestor - &t.nodes[0] : -1));
    h.add(x.deme);
  }
  h.add(static_cast<int>(t.root ? t.root - &t.nodes[0] : -1));
  if (dc.tinyEvents != nullptr) {
    h.add(dc.tinyEvents->count);
    for (int i = 0; i < dc.tinyEvents->count; ++i) {
      TTinyEvent const& e = dc.tinyEvents->data[i];
      h.add(e.kind);
      h.add(e.time);
      h.add(e.pos1);
      h.add(e.pos2);
      h.add(e.deme);
      h.add(e.sink);
      h.add(e.histEvent);
    }
  }
  h.add(rg.ranIndex);
  h.add(rg.logRanIndex);
}

struct Modes {
  bool pure = TSimSettings::pureSMC, smc2 = TSimSettings::SMC2;
  Modes(bool pure_, bool smc2_) {
    TSimSettings::pureSMC = pure_;
    TSimSettings::SMC2 = smc2_;
    consoleOutput = false;
  }
  ~Modes() {
    TSimSettings::pureSMC = pure;
    TSimSettings::SMC2 = smc2;
  }
};

enum class Replay { Chromosome, SecondTree };

struct PinnedReplay {
  std::string name;
  std::function<ModelSpec()> model;
  Replay replay;
  bool strict, smc2;
  long seed;
  uint64_t checksum;
};

void PrintTo(PinnedReplay const& c, std::ostream* os) { *os << c.name; }

// Along a chromosome: the first tree, then 150 replays of 1 to 4
// recombinations each, a new chromosome every 50 trees.
uint64_t chromosomeChecksum(PinnedReplay const& c) {
  RecModel m;
  m.buildRec(c.model(), c.seed);
  Hash h;
  for (int i = 0; i < 150; ++i) {
    int ok;
    if (i % 50 == 0) {
      m.dc.recPositions.count = 0;
      ok = m.first();
    } else {
      ok = m.next(1 + i % 4, i);
    }
    EXPECT_EQ(ok, 1) << "tree " << i;
    if (ok != 1) break;
    hashTree(h, m.dc, *m.rng);
  }
  h.add(m.dc.totNumRecs);
  return h.h;
}

// The two-locus path: 200 first trees, each followed by a second tree of 0
// to 3 recombinations.
uint64_t secondTreeChecksum(PinnedReplay const& c) {
  RecModel m;
  m.buildRec(c.model(), c.seed);
  m.settings.dataType = FREQ;
  m.dc.rescaleEventsCT();
  Hash h;
  for (int i = 0; i < 200; ++i) {
    if (i > 0) m.dc.reset(m.sizes, m.growth);
    const int first = m.dc.buildRandomFirstTreeForRecCTFast();
    EXPECT_EQ(first, 1) << "first tree " << i;
    if (first != 1) break;
    m.dc.treeLength = m.dc.tree.root->calcTreeSizeC();
    const bool ok = m.dc.implementRecombinationsOnSecondTree(m.settings, i % 4);
    EXPECT_TRUE(ok) << "second tree " << i;
    if (!ok) break;
    hashTree(h, m.dc, *m.rng);
  }
  return h.h;
}

uint64_t checksumOf(PinnedReplay const& c) {
  Modes modes(c.strict, c.smc2);
  brmtest::CaptureErr err;
  const uint64_t v = c.replay == Replay::Chromosome ? chromosomeChecksum(c) : secondTreeChecksum(c);
  EXPECT_EQ(err.text.str(), "");
  return v;
}

class PinnedReplays : public ::testing::TestWithParam<PinnedReplay> {};

TEST_P(PinnedReplays, ChecksumOfTreesRecordsAndDraws) {
  PinnedReplay const& c = GetParam();
  const uint64_t v = checksumOf(c);
  EXPECT_EQ(v, c.checksum) << "0x" << std::hex << v;
}

// Three demes with growth, migration under two matrices, an ancient sample,
// a partial and a full migration of lineages, a resize that starts growth
// and a matrix change.
ModelSpec eventsAndGrowth() {
  ModelSpec s({1000, 2000, 500}, {6, 4, 4});
  s.growth = {0.0, 0.0005, -0.0002};
  s.ages = {0, 0, 150};
  s.matrices = {{{0, 0.00123, 0.0005}, {0.002, 0, 0.001}, {0.001, 0.0007, 0}},
                {{0, 0.0001, 0.0001}, {0.0001, 0, 0}, {0.0001, 0, 0}}};
  THistoricalEvent grow = event(400, 1, 1, 0, 1.5, -0.0003, 1);
  s.events = {keepAll(event(300, 2, 0, 0.5, 2.0)), grow, event(2500, 1, 0, 1.0, 1.0, 0.0, 1)};
  return s;
}

// Two islands with events above most MRCAs.
ModelSpec islandsWithOldEvents() {
  ModelSpec s({2000, 2000}, {5, 5});
  s.matrices = {{{0, 0.0005}, {0.0005, 0}}};
  s.events = {keepAll(event(20000, 0, 0, 0, 0.5)), keepAll(event(40000, 1, 0, 0.3, 1.0))};
  return s;
}

ModelSpec oneDeme() {
  ModelSpec s({1000}, {8});
  s.events = {keepAll(event(3000, 0, 0, 0, 2.0))};
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Replays, PinnedReplays,
    ::testing::Values(PinnedReplay{"ChromosomeOneDeme", oneDeme, Replay::Chromosome, false, false,
                                   5, 0xd7c1afe47e510a24ull},
                      PinnedReplay{"ChromosomeEventsAndGrowth", eventsAndGrowth, Replay::Chromosome,
                                   false, false, 33, 0x5405c6147e774468ull},
                      PinnedReplay{"ChromosomeIslands", islandsWithOldEvents, Replay::Chromosome,
                                   false, false, 44, 0x2f11c3470cd91eeeull},
                      PinnedReplay{"ChromosomeStrictEventsAndGrowth", eventsAndGrowth,
                                   Replay::Chromosome, true, false, 55, 0xeff890fec4f4a023ull},
                      PinnedReplay{"ChromosomeStrictIslands", islandsWithOldEvents,
                                   Replay::Chromosome, true, false, 66, 0x80d0774bbc6a2064ull},
                      PinnedReplay{"SecondTreeEventsAndGrowth", eventsAndGrowth, Replay::SecondTree,
                                   false, false, 77, 0xcc6d737c8e46a93aull},
                      PinnedReplay{"SecondTreeStrictEventsAndGrowth", eventsAndGrowth,
                                   Replay::SecondTree, true, false, 88, 0x76cbf980a9ada9cfull},
                      PinnedReplay{"SecondTreeSMC2EventsAndGrowth", eventsAndGrowth,
                                   Replay::SecondTree, false, true, 99, 0xedb2eb15189adffcull},
                      PinnedReplay{"SecondTreeStrictIslands", islandsWithOldEvents,
                                   Replay::SecondTree, true, false, 111, 0xd8bf3befcab4218cull},
                      PinnedReplay{"SecondTreeSMC2Islands", islandsWithOldEvents,
                                   Replay::SecondTree, false, true, 122, 0x07b1c88ae9b74c55ull}),
    [](::testing::TestParamInfo<PinnedReplay> const& i) { return i.param.name; });

// The tree length of the walk, which takes the subtrees a replay kept below
// its first break from the tree before, is the full sum to the last bit: it
// feeds the recombination draws.  Trees along chromosomes of the pinned
// models (SMC'), a new chromosome every 100 trees.
class ReplayedTreeLength : public ::testing::TestWithParam<PinnedReplay> {};

TEST_P(ReplayedTreeLength, IsTheFullSumToTheLastBit) {
  PinnedReplay const& c = GetParam();
  Modes modes(false, false);
  RecModel m;
  m.buildRec(c.model(), c.seed);
  int kept = 0;
  for (int i = 0; i < 300; ++i) {
    const int ok = i % 100 == 0 ? m.first() : m.next(1 + i % 4, i);
    ASSERT_EQ(ok, 1) << "tree " << i;
    if (m.dc.tree.keptNodes > 0) ++kept;
    const double taken = m.dc.tree.length();
    const double summed = m.dc.tree.root->calcTreeSizeC();
    EXPECT_EQ(std::memcmp(&taken, &summed, sizeof taken), 0)
        << "tree " << i << ": " << taken << " against " << summed;
  }
  EXPECT_GT(kept, 100) << "few trees kept nodes below their first break";
}

// Along a chromosome of one deme a replay starts from the lineage lists it
// kept after the records of the tree before, below its first break, on the
// lists the replay before left (the reset does not put the tips back):
// every tree, record, node link and draw is the one of the replay that
// runs all records from the tips.  Samples whose checkpoints lie 4 and 18
// records apart; a new chromosome now and then.
struct CheckpointCase {
  std::string name;
  int genes;
  long seed;
  int trees;        // replays and first trees along the chromosomes
  int maxRecs;      // 1 to maxRecs recombinations per tree
  int treesPerChr;  // a new chromosome every treesPerChr trees
  int minRestored;  // replays that must start from a checkpoint
};

void PrintTo(CheckpointCase const& c, std::ostream* os) { *os << c.name; }

class ReplayCheckpoints : public ::testing::TestWithParam<CheckpointCase> {};

TEST_P(ReplayCheckpoints, LeaveTheTreesOfTheWholeReplay) {
  CheckpointCase const& c = GetParam();
  Modes modes(false, false);
  const ModelSpec spec({1000}, {c.genes});
  RecModel kept, whole;
  kept.buildRec(spec, c.seed);
  whole.buildRec(spec, c.seed);
  int restored = 0;
  for (int i = 0; i < c.trees; ++i) {
    SCOPED_TRACE(i);
    if (i % c.treesPerChr == 0) {
      ASSERT_EQ(kept.first(), 1);
      ASSERT_EQ(whole.first(), 1);
      continue;
    }
    if (kept.dc.lineageCheckpoints.valid > 1) ++restored;
    whole.dc.lineageCheckpoints.valid = 0;
    const int recs = 1 + i % c.maxRecs;
    ASSERT_EQ(kept.next(recs, i), 1);
    ASSERT_EQ(whole.next(recs, i), 1);
    TTree& a = kept.dc.tree;
    TTree& b = whole.dc.tree;
    ASSERT_EQ(a.root - &a.nodes[0], b.root - &b.nodes[0]);
    ASSERT_EQ(a.keptNodes, b.keptNodes);
    for (int k = 0; k < 2 * a.n - 1; ++k) {
      TNode& x = a.nodes[k];
      TNode& y = b.nodes[k];
      auto at = [](TTree& t, TNode* z) { return z ? static_cast<int>(z - &t.nodes[0]) : -1; };
      ASSERT_EQ(at(a, x.ancestor), at(b, y.ancestor)) << "node " << k;
      ASSERT_EQ(at(a, x.left), at(b, y.left)) << "node " << k;
      ASSERT_EQ(at(a, x.right), at(b, y.right)) << "node " << k;
      ASSERT_EQ(std::memcmp(&x.time, &y.time, sizeof x.time), 0) << "node " << k;
    }
    ASSERT_EQ(kept.dc.tinyEvents->count, whole.dc.tinyEvents->count);
    for (int r = 0; r < kept.dc.tinyEvents->count; ++r) {
      TTinyEvent const& e = kept.dc.tinyEvents->data[r];
      TTinyEvent const& f = whole.dc.tinyEvents->data[r];
      ASSERT_TRUE(e.kind == f.kind && e.time == f.time && e.pos1 == f.pos1 && e.pos2 == f.pos2 &&
                  e.deme == f.deme)
          << "record " << r;
    }
    const double ta = a.length(), tb = b.length();
    ASSERT_EQ(std::memcmp(&ta, &tb, sizeof ta), 0);
  }
  EXPECT_EQ(kept.dc.ranGen->uniform(), whole.dc.ranGen->uniform());
  EXPECT_GT(restored, c.minRestored) << "few replays started from a checkpoint";
}

INSTANTIATE_TEST_SUITE_P(
    OneDeme, ReplayCheckpoints,
    ::testing::Values(CheckpointCase{"ThirtyGenes", 30, 21, 600, 3, 150, 300},
                      CheckpointCase{"ThreeHundredGenes", 300, 17, 400, 2, 100, 200}),
    [](::testing::TestParamInfo<CheckpointCase> const& i) { return i.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Chromosomes, ReplayedTreeLength,
    ::testing::Values(
        PinnedReplay{"OneDeme", oneDeme, Replay::Chromosome, false, false, 5, 0},
        PinnedReplay{"EventsAndGrowth", eventsAndGrowth, Replay::Chromosome, false, false, 33, 0},
        PinnedReplay{"Islands", islandsWithOldEvents, Replay::Chromosome, false, false, 44, 0}),
    [](::testing::TestParamInfo<PinnedReplay> const& i) { return i.param.name; });

}  // namespace
