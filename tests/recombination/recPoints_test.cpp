// Recombination points on the tree in force: found from the root by the
// subtree lengths the tree length leaves in the nodes, they fall on the
// branches the walk of the whole tree finds, at the same times; and along a
// chromosome the slot table names every node by its own position again
// before each placement, and the reset before each replay leaves no node
// flagged, although only what the last replay changed is redone.
#include <gtest/gtest.h>

#include <vector>

#include "recModel.h"

namespace {

using demetest::ModelSpec;
using rectest::RecModel;

struct Placed {
  std::vector<int> nodes;
  std::vector<double> times;
};

Placed placed(TTree const& tree) {
  Placed p;
  for (int k = 0; k < tree.numRecs; ++k) {
    TRecLocation const& loc = tree.recLocations->data[k];
    p.nodes.push_back(loc.slot->node->position);
    p.times.push_back(loc.time);
  }
  return p;
}

struct WalkCase {
  char const* name;
  ModelSpec spec;
  bool strict;
};

std::vector<WalkCase> walkCases() {
  ModelSpec islands({2000, 2000}, {15, 15});
  islands.matrices = {{{0, 0.0005}, {0.0005, 0}}};
  return {{"one deme", ModelSpec({2000}, {40}), false},
          {"one deme, strict SMC", ModelSpec({2000}, {40}), true},
          {"two islands", islands, false}};
}

TEST(RecombinationPoints, DescentAndWalkPlaceTheSamePointsAlongAChromosome) {
  for (WalkCase const& c : walkCases()) {
    SCOPED_TRACE(c.name);
    const bool savedStrict = TSimSettings::pureSMC;
    TSimSettings::pureSMC = c.strict;
    RecModel m;
    m.buildRec(c.spec, 17);
    ASSERT_EQ(m.first(), 1);
    TTree& tree = m.dc.tree;
    GlobalRandom& rg = *m.dc.ranGen;
    int compared = 0;
    for (int step = 0; step < 300; ++step) {
      const int k = 1 + step % 20;  // descents up to 16 points, walks beyond
      const double length = tree.length();
      if (rg.ranIndex + k < RAN_BUFFER_SIZE) {
        const int before = rg.ranIndex;
        tree.locateRecombinationsOnTreeC(k, length, &m.dc);
        const Placed first = placed(tree);
        // The same points by the walk: the lengths held as unknown.
        rg.ranIndex = before;
        tree.lengthsShape = 0;
        tree.locateRecombinationsOnTreeC(k, length, &m.dc);
        const Placed second = placed(tree);
        ASSERT_EQ(first.nodes, second.nodes) << "tree " << step;
        for (size_t j = 0; j < first.times.size(); ++j)
          ASSERT_NEAR(first.times[j], second.times[j], 1e-12 * tree.root->time) << step;
        ++compared;
      } else {
        tree.locateRecombinationsOnTreeC(k, length, &m.dc);
      }
      // Every node names its own slot entry.
      for (int i = 0; i < 2 * tree.n - 1; ++i) {
        ASSERT_EQ(m.dc.nodeSlots[i].node, &tree.nodes[i]) << "slot " << i << ", tree " << step;
        ASSERT_EQ(tree.nodes[i].recTableIndex, i) << "tree " << step;
      }
      ASSERT_EQ(m.dc.replayBuildTreeWithRecs(m.settings, step + 1), 1) << "tree " << step;
      ASSERT_TRUE(rectest::wholeTree(tree)) << "tree " << step;
      // The reset before the next replay clears every flag.
      m.dc.reset(m.sizes, m.growth);
      for (int i = 0; i < tree.nodes.capacity; ++i)
        ASSERT_FALSE(tree.nodes[i].isRecombinant || tree.nodes[i].isDiscarded)
            << "node " << i << ", tree " << step;
      // The replay rebuilds from the reset state itself; the tree stays.
    }
    EXPECT_GT(compared, 250);
    TSimSettings::pureSMC = savedStrict;
  }
}

}  // namespace
