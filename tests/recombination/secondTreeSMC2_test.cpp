// The discarded branch a recombinant meets under --SMC2 is drawn by weight.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "coalescent/genealgy.h"
#include "recombination/secondTree.h"

TEST(SecondTreeSMC2, DiscardedBranchIsDrawnByWeight) {
  // Three discarded branches of weights 1, 3, 2: W = 6, so u in [0, 1/6)
  // meets branch 0, [1/6, 4/6) branch 1 and [4/6, 1] branch 2.
  std::vector<TNode> nodes(3);
  const int weights[3] = {1, 3, 2};
  TNodeArray list;
  for (int i = 0; i < 3; ++i) {
    nodes[i].discardCount = weights[i];
    list.Add(&nodes[i]);
  }
  struct Case {
    double u;
    int slot;
  };
  const Case cases[] = {{0.0, 0},  {0.16, 0}, {0.17, 1}, {0.5, 1},
                        {0.66, 1}, {0.67, 2}, {0.99, 2}, {1.0, 2}};
  for (auto const& c : cases) EXPECT_EQ(pickDiscardedBranch(list, 6.0, c.u), c.slot) << c.u;
  // A branch whose weight dropped to 0 is never met.
  nodes[1].discardCount = 0;
  EXPECT_EQ(pickDiscardedBranch(list, 3.0, 0.5), 2);
  EXPECT_EQ(pickDiscardedBranch(TNodeArray(), 0.0, 0.5), -1);
}

TEST(SecondTreeSMC2, JoinAcceptanceAndPairCount) {
  EXPECT_TRUE(acceptsDiscardedJoin(1, 0.0, 5.0, 1.0, 0.999999));
  // g = 2, a cut just now: accept with probability 1 - 1/2.
  EXPECT_TRUE(acceptsDiscardedJoin(2, 3.0, 3.0, 1.0, 0.49));
  EXPECT_FALSE(acceptsDiscardedJoin(2, 3.0, 3.0, 1.0, 0.51));
  // Long after the cut the branch is accepted almost surely.
  EXPECT_TRUE(acceptsDiscardedJoin(4, 0.0, 50.0, 1.0, 0.999));
  EXPECT_DOUBLE_EQ(smc2CoalescingPairs(3, 4, 2.0), 3 + 12 + 6);
  EXPECT_DOUBLE_EQ(smc2CoalescingPairs(1, 0, 0.0), 0);
}
