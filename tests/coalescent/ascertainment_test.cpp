// SNP ascertainment walks on fixed genealogies: which branches are marked,
// which common ancestor is returned, the summed lengths, and the choice of a
// marked branch in proportion to its length.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "coalescent/deme.h"
#include "demeModel.h"
#include "scriptedTree.h"
#include "settings/simSettings.h"

using demetest::Model;
using demetest::ModelSpec;

namespace {

// Tips 0-3 of one deme (sampled in this order). Two shapes:
//   balanced:  ((0,1)4,(2,3)5)6        times 4: 1, 5: 2, 6: 5
//   ladder:    (((0,2)4,1)5,3)6        times 4: 1, 5: 3, 6: 7
const std::vector<int> kBalanced = {4, 4, 5, 5, 6, 6, -1};
const std::vector<double> kBalancedTimes = {0, 0, 0, 0, 1, 2, 5};
const std::vector<int> kLadder = {4, 5, 4, 6, 5, 6, -1};
const std::vector<double> kLadderTimes = {0, 0, 0, 0, 1, 3, 7};

struct AscFixture : ::testing::Test {
  Model m;
  int savedSize = 0, savedDeme = -1;
  void SetUp() override {
    demetest::ensureTables();
    m.build(ModelSpec({1000}, {4}), 11);
    savedSize = TSimSettings::ascertainedSize;
    savedDeme = TSimSettings::ascertainedDeme;
    TSimSettings::ascertainedDeme = 0;
  }
  void TearDown() override {
    TSimSettings::ascertainedSize = savedSize;
    TSimSettings::ascertainedDeme = savedDeme;
  }
  TNode* mark(std::vector<int> const& shape, std::vector<double> const& times, int A) {
    demetest::shapeTree(m.dc.tree, shape, times);
    TSimSettings::ascertainedSize = A;
    // Stale scores must be cleared by the reset, not by the marking.
    for (int i = 0; i < 7; ++i) m.node(i).ascScore = 9;
    m.dc.tree.root->resetBranchAscertainmentScores();
    return m.dc.tree.flagSNPAscertainedBranchesNoShuffling(m.dc);
  }
  std::vector<int> scoresBelow(int mrca) {
    std::vector<int> s;
    for (int i = 0; i < 7; ++i) {
      bool below = false;
      for (TNode* a = &m.node(i); a != nullptr; a = a->ancestor)
        if (a->position == mrca) below = true;
      s.push_back(below ? m.node(i).ascScore : -1);
    }
    return s;
  }
};

struct MarkCase {
  std::string name;
  bool ladder;
  int A;
  int mrca;                 // node returned
  std::vector<int> scores;  // scores of the nodes below it (-1: not below)
  double ascLength;         // summed marked branches below the common ancestor
};

TEST_F(AscFixture, MarkingTable) {
  const std::vector<MarkCase> cases = {
      {"BalancedPair", false, 2, 4, {1, 1, -1, -1, 0, -1, -1}, 2.0},
      {"OneGeneMarksOnlyItsBranch", false, 1, 4, {1, 0, -1, -1, 0, -1, -1}, 1.0},
      {"ThreeGenesMeetAtRoot", false, 3, 6, {1, 1, 1, 0, 2, 1, 0}, 1 + 1 + 4 + 2 + 3},
      {"WholeSampleGivesDemeRoot", false, 4, 6, {1, 1, 1, 1, 2, 2, 0}, 13.0},
      {"NoAscertainedGene", false, 0, 6, {0, 0, 0, 0, 0, 0, 0}, 0.0},
      {"LadderClimbsPastFirstSplit", true, 2, 5, {1, 1, 0, -1, 1, 0, -1}, 1 + 3 + 2},
  };
  for (MarkCase const& c : cases) {
    SCOPED_TRACE(c.name);
    TNode* mrca =
        c.ladder ? mark(kLadder, kLadderTimes, c.A) : mark(kBalanced, kBalancedTimes, c.A);
    ASSERT_NE(mrca, nullptr);
    EXPECT_EQ(mrca->position, c.mrca);
    EXPECT_EQ(mrca->ascScore, 0);
    EXPECT_EQ(scoresBelow(c.mrca), c.scores);
    m.dc.ascTreeLength = 0;
    EXPECT_DOUBLE_EQ(mrca->computeAscertainedTreelength(&m.dc), c.ascLength);
    m.dc.wholeTreeLength = 0;
    EXPECT_DOUBLE_EQ(m.dc.tree.root->computeWholeTreelength(&m.dc), c.ladder ? 18.0 : 13.0);
  }
}

// One raw output decides the child order at the common ancestor of tips 0
// and 1: at most 2^63 - 2 visits the second child first.
TEST_F(AscFixture, RawOutputOrdersChildren) {
  struct Case {
    uint64_t s0, s1;
    double target;
    int found;
  };
  const std::vector<Case> cases = {
      {0, 1, 0.0, 1},                      // second child first, target 0
      {0x7FFFFFFFFFFFFFFEULL, 0, 0.0, 1},  // largest output of that side
      {0x7FFFFFFFFFFFFFFFULL, 0, 0.0, 0},  // first child first
      {0, 1, 1.5, 0},                      // passes the second child's branch
      {0x8000000000000000ULL, 0, 2.0, 1},  // sum reaches the target exactly
  };
  for (Case const& c : cases) {
    TNode* mrca = mark(kBalanced, kBalancedTimes, 2);
    m.rng->s0 = c.s0;
    m.rng->s1 = c.s1;
    double sum = 0;
    TNode* found = nullptr;
    mrca->locateRootNodeForAscertainedSNP(c.target, sum, found, &m.dc);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->position, c.found) << "target " << c.target;
  }
}

TEST_F(AscFixture, TargetBeyondTheMarkedLengthFindsNothing) {
  TNode* mrca = mark(kBalanced, kBalancedTimes, 2);
  double sum = 0;
  TNode* found = nullptr;
  mrca->locateRootNodeForAscertainedSNP(2.5, sum, found, &m.dc);
  EXPECT_EQ(found, nullptr);
  EXPECT_DOUBLE_EQ(sum, 2.0);
}

// Branches are chosen in proportion to their lengths (ladder, A = 2: the
// branches above tips 0 and 1 and above node 4, of lengths 1, 3 and 2).
TEST_F(AscFixture, ChoiceFollowsBranchLengths) {
  TNode* mrca = mark(kLadder, kLadderTimes, 2);
  m.dc.ascTreeLength = 0;
  const double total = mrca->computeAscertainedTreelength(&m.dc);
  const int draws = 30000;
  int hits[7] = {0};
  for (int k = 0; k < draws; ++k) {
    double sum = 0;
    TNode* found = nullptr;
    mrca->locateRootNodeForAscertainedSNP(total * m.rng->uniform(), sum, found, &m.dc);
    ASSERT_NE(found, nullptr);
    ++hits[found->position];
  }
  const double expected[7] = {1, 3, 0, 0, 2, 0, 0};
  for (int i = 0; i < 7; ++i) {
    const double p = expected[i] / total;
    const double se = std::sqrt(draws * p * (1 - p)) + 1e-9;
    EXPECT_NEAR(hits[i], draws * p, 5 * se) << "node " << i;
  }
}

}  // namespace
