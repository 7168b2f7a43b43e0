/*
 * Tests the genealogy records: TTree sets up 2n - 1 TNode records for n samples in one block, with
 * one shared block of per-population counters; TVecNodes hands out records and grows; TNodeArray
 * keeps lists of lineage pointers. Trees are built by hand with join, and the tests then check
 * descendant counts, tree length, Newick text and node dumps. TNode::numPop is a static shared by
 * every node and sets how many counters each record gets, so tests that depend on it set it
 * through NumPopGuard. The copy and assignment tests pin down which arrays are copied deeply and
 * which pointers are kept as they are.
 */
#include "coalescent/genealgy.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/public.h"
#include "core/runStop.h"

namespace {

// Joins two lineages into node `parent` at time t.
void join(TNode& parent, TNode& a, TNode& b, double t) {
  // Only the child links, the time and the children's ancestor links are set; numDesc, leftNumDesc
  // and rightNumDesc keep their old values until countDescNew walks the tree.
  parent.left = &a;
  parent.right = &b;
  parent.time = t;
  a.ancestor = &parent;
  b.ancestor = &parent;
}

// Sets TNode::numPop for one test and restores it afterwards.
class NumPopGuard {
 public:
  // The old value is saved before it is overwritten, so the destructor restores it even when an
  // ASSERT returns from the test early.
  explicit NumPopGuard(int n) : saved_(TNode::numPop) { TNode::numPop = n; }
  ~NumPopGuard() { TNode::numPop = saved_; }

 private:
  int saved_;
};

// Collects in a string the Newick text that print_tree_structure writes for the subtree under
// root.
std::string newick(TNode& root, tree_output_type mode, double rate = 1.0) {
  std::ostringstream os;
  root.print_tree_structure(os, mode, rate);
  return os.str();
}

// With n = 3 there are 2 * 3 - 1 = 5 records: tips at positions 0 to 2 and coalescences at 3 and
// 4. Each record gets numPop = 3 zeroed counters.
TEST(Tree, AllocatesTwoNMinusOneRecordsOnce) {
  NumPopGuard pops(3);
  TTree tree;
  ASSERT_EQ(tree.allocate_tree(3), 1);
  EXPECT_EQ(tree.n, 3);
  EXPECT_EQ(tree.nodes.size, 5);
  EXPECT_EQ(tree.nodes.capacity, 5);
  for (int i = 0; i < 5; ++i) {
    TNode& node = tree.nodes[i];
    EXPECT_EQ(node.position, i);
    EXPECT_EQ(node.time, 0);
    EXPECT_EQ(node.left, nullptr);
    EXPECT_EQ(node.deme, -1);
    EXPECT_EQ(node.sampleDeme, -1);
    ASSERT_NE(node.popDesc, nullptr);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(node.popDesc[p], 0);
  }
  // Later calls keep the block, whatever the size asked.
  TNode* first = &tree.nodes[0];
  // The call still reports success, but n stays 3 and the block and its capacity are unchanged.
  EXPECT_EQ(tree.allocate_tree(10), 1);
  EXPECT_EQ(tree.n, 3);
  EXPECT_EQ(&tree.nodes[0], first);
  EXPECT_EQ(tree.nodes.capacity, 5);

  // Coalescences take records n, n + 1, ...; the last one is the root.
  join(tree.nodes[3], tree.nodes[0], tree.nodes[1], 0.1);
  join(tree.nodes[4], tree.nodes[3], tree.nodes[2], 0.3);
  tree.root = &tree.nodes[4];
  // countDescNew returns the tip count and stores numDesc, leftNumDesc and rightNumDesc on every
  // node it visits.
  EXPECT_EQ(tree.root->countDescNew(), 3);
  EXPECT_EQ(tree.nodes[3].numDesc, 2);
  EXPECT_EQ(tree.root->leftNumDesc, 2);
  EXPECT_EQ(tree.root->rightNumDesc, 1);
  // The branches are 0 to 3 (0.1), 1 to 3 (0.1), 3 to 4 (0.3 - 0.1) and 2 to 4 (0.3), which total
  // 0.7.
  EXPECT_DOUBLE_EQ(tree.root->calcTreeSizeC(), 0.1 + 0.1 + 0.2 + 0.3);

  // After deleteNodes the tree accepts a new sample size: n = 2 gives 3 records.
  tree.deleteNodes();
  EXPECT_EQ(tree.nodes.capacity, 0);
  EXPECT_EQ(tree.nodes.size, 0);
  EXPECT_EQ(tree.allocate_tree(2), 1);
  EXPECT_EQ(tree.nodes.capacity, 3);
}

// The counters of the records come from one block of the tree: a node
// given other counters, or copied, owns its own, and none is freed twice
// (the sanitizers see it).
TEST(Tree, CountersLieInOneBlockOfTheTree) {
  NumPopGuard pops(2);
  TTree tree;
  ASSERT_EQ(tree.allocate_tree(3), 1);
  ASSERT_NE(tree.countBlock, nullptr);
  // With numPop = 2, the counters of record i start at countBlock + 2 * i, so the five records
  // share one block of 10 ints.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tree.nodes[i].popDesc, tree.countBlock + 2 * i);
  TNode copy = tree.nodes[1];
  ASSERT_NE(copy.popDesc, tree.nodes[1].popDesc);
  TNode own;
  own.popDesc = new int[2]{4, 5};
  // nodes[2] now holds a copy of own's counters outside the block. deleteNodes must free that
  // array on its own and must not free slot countBlock + 4.
  tree.nodes[2] = own;
  EXPECT_EQ(tree.nodes[2].popDesc[1], 5);
  EXPECT_NE(tree.nodes[2].popDesc, tree.countBlock + 4);
  tree.deleteNodes();
  EXPECT_EQ(tree.countBlock, nullptr);
}

// A stop of the run requested while the records of a sample are made: no
// record is left, and the next call makes them.
TEST(Tree, StopWhileRecordsAreMadeLeavesNone) {
  NumPopGuard pops(2);
  TTree tree;
  // The stop is requested before allocation starts. The call returns 0 and leaves no records and
  // no counter block. clearStopRequest has to run before the retry, or the second call would stop
  // too.
  requestStop(SIGTERM);
  EXPECT_EQ(tree.allocate_tree(200000), 0);
  clearStopRequest();
  EXPECT_EQ(tree.nodes.capacity, 0);
  EXPECT_EQ(tree.countBlock, nullptr);
  ASSERT_EQ(tree.allocate_tree(200000), 1);
  // 2 * 200000 - 1 = 399999 records; the last one, at position 399998, still gets zeroed counters.
  EXPECT_EQ(tree.nodes.capacity, 399999);
  EXPECT_EQ(tree.nodes[399998].position, 399998);
  EXPECT_EQ(tree.nodes[399998].popDesc[1], 0);
}

TEST(Tree, RefusesSampleSizesWithoutRecords) {
  // No records for an empty sample, nor for one whose 2n - 1 records would
  // overflow the record count.
  for (int n : {0, -3, INT_MAX, INT_MAX / 2 + 1}) {
    TTree tree;
    EXPECT_EQ(tree.allocate_tree(n), 0) << n;
    EXPECT_EQ(tree.nodes.capacity, 0) << n;
    TTree standAlone(n);
    EXPECT_EQ(standAlone.nodes.capacity, 0) << n;
  }
}

TEST(Tree, StandAloneConstructorHasPositionsWithoutCounts) {
  NumPopGuard pops(2);
  // This constructor numbers the 7 records but gives none of them counters, even with numPop = 2.
  TTree tree(4);
  EXPECT_EQ(tree.n, 4);
  ASSERT_EQ(tree.nodes.capacity, 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(tree.nodes[i].position, i);
    EXPECT_EQ(tree.nodes[i].popDesc, nullptr);
  }
  // The SNP candidate lists start with room for one item, and the first of them does not own the
  // items it holds.
  EXPECT_EQ(tree.snpCandidates.ownsItems, 0);
  EXPECT_EQ(tree.snpCandidates.lim, 1);
  EXPECT_EQ(tree.snpCandidateWeights.lim, 1);
}

// A balanced tree ((0,1),(2,3)) whose two inner nodes lie at times 1 and 2 under a root at time 3.
TEST(Node, CountsDescendantsOfFourTips) {
  TNode tips[4], inner[3];
  join(inner[0], tips[0], tips[1], 1);
  join(inner[1], tips[2], tips[3], 2);
  join(inner[2], inner[0], inner[1], 3);
  EXPECT_EQ(inner[2].countDescNew(), 4);
  EXPECT_EQ(inner[2].leftNumDesc, 2);
  EXPECT_EQ(inner[2].rightNumDesc, 2);
  EXPECT_EQ(inner[0].numDesc, 2);
  EXPECT_EQ(tips[3].numDesc, 1);
  // A tip counts itself once and has zero left and right counts.
  EXPECT_EQ(tips[3].leftNumDesc, 0);
  // A node with a single child counts that child's tips.
  TNode lone;
  lone.left = &inner[0];
  EXPECT_EQ(lone.countDescNew(), 2);
}

// Each step takes out one random lineage and joins it with another random one; the parent replaces
// that other lineage in its slot. After n - 1 joins one lineage is left, the root at nodes[2n -
// 2]. The times rise at every step, so every branch is positive.
TEST(Node, TreeLengthOfRandomTreesIsSumOfBranches) {
  std::mt19937 gen(7);
  for (int n : {2, 5, 64, 500}) {
    TTree tree(n);
    std::vector<TNode*> lineages;
    for (int i = 0; i < n; ++i) lineages.push_back(&tree.nodes[i]);
    double t = 0;
    for (int k = 0; k < n - 1; ++k) {
      t += std::uniform_real_distribution<double>(0.001, 0.1)(gen);
      int a = std::uniform_int_distribution<int>(0, int(lineages.size()) - 1)(gen);
      TNode* first = lineages[a];
      lineages[a] = lineages.back();
      lineages.pop_back();
      int b = std::uniform_int_distribution<int>(0, int(lineages.size()) - 1)(gen);
      TNode& parent = tree.nodes[n + k];
      join(parent, *first, *lineages[b], t);
      lineages[b] = &parent;
    }
    TNode& root = tree.nodes[2 * n - 2];
    double sum = 0;
    // The reference length is the sum, over the 2n - 2 non-root records, of each record's ancestor
    // time minus its own time.
    for (int i = 0; i < 2 * n - 2; ++i) sum += tree.nodes[i].ancestor->time - tree.nodes[i].time;
    EXPECT_NEAR(root.calcTreeSizeC(), sum, 1e-9 * sum) << "n = " << n;
    EXPECT_EQ(root.countDescNew(), n);
  }
}

TEST(Node, TreeLengthRefusesNodeThatIsItsOwnChild) {
  TNode tip, node;
  node.left = &node;
  node.right = &tip;
  testing::internal::CaptureStderr();
  // When a node is its own child, the length is reported as -1 with one line on stderr, and the
  // loop is not followed.
  EXPECT_EQ(node.calcTreeSizeC(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: a genealogy node is its own child: the tree length cannot be computed\n");
}

// The tree is (2,(0,1)) with sample demes 0, 0 and 1. Tips print as position + 1, a dot, then deme
// + 1, so tip 2 of deme 1 prints as 3.2. The left child is printed first.
TEST(Node, NewickTextInEveryMode) {
  TTree tree(3);
  for (int i = 0; i < 3; ++i) tree.nodes[i].sampleDeme = i == 2 ? 1 : 0;
  join(tree.nodes[3], tree.nodes[0], tree.nodes[1], 0.5);
  join(tree.nodes[4], tree.nodes[2], tree.nodes[3], 0.75);
  tree.nodes[0].numMut = 3;
  tree.nodes[2].numMut = 12;
  tree.nodes[0].ascScore = 1;
  tree.nodes[3].ascScore = 2;
  TNode& root = tree.nodes[4];

  struct {
    tree_output_type mode;
    double rate;
    const char* expected;
  } const cases[] = {
      {OUTPUT_TIME, 1, "(3.2:750000.00000, (1.1:500000.00000, 2.1:500000.00000):250000.00000);\n"},
      {OUTPUT_TIME_RATE, 1e-3, "(3.2:750.00000, (1.1:500.00000, 2.1:500.00000):250.00000);\n"},
      {OUTPUT_MUTATIONS, 1, "(3.2:12, (1.1:3, 2.1:0):0);\n"},
      {OUTPUT_ASCERTAINED, 1, "(3.2:0, (1.1:500000.00000, 2.1:0):250000.00000);\n"},
  };
  // The expected texts map times to lengths, for example 0.5 to 500000.00000 at rate 1 and
  // 500.00000 at rate 1e-3. Mutation mode prints numMut as an integer. Ascertained mode prints a
  // time length only on branches whose ascScore is nonzero (nodes 0 and 3) and 0 on all others.
  for (auto const& c : cases) EXPECT_EQ(newick(root, c.mode, c.rate), c.expected) << c.mode;

  // Two tips of deme 0 with the root at 0.5.
  TTree pair(2);
  pair.nodes[0].sampleDeme = pair.nodes[1].sampleDeme = 0;
  join(pair.nodes[2], pair.nodes[0], pair.nodes[1], 0.5);
  EXPECT_EQ(newick(pair.nodes[2], OUTPUT_TIME), "(1.1:500000.00000, 2.1:500000.00000);\n");

  // The fixed format stays on the stream.
  std::ostringstream os;
  pair.nodes[2].print_tree_structure(os, OUTPUT_TIME, 1);
  // print_tree_structure leaves the stream in fixed notation with five decimals, so a later 2.0
  // prints as 2.00000.
  os << 2.0;
  EXPECT_EQ(os.str(), "(1.1:500000.00000, 2.1:500000.00000);\n2.00000");
}

// Internal nodes are labelled by position, and tips by position, a dot and sample deme. A time of
// 0.0123456789 is shown as 12345, with the fraction dropped.
TEST(Node, PrintInfoWritesNodeThenSubtrees) {
  TTree tree(2);
  tree.nodes[0].sampleDeme = 0;
  tree.nodes[1].sampleDeme = 1;
  join(tree.nodes[2], tree.nodes[0], tree.nodes[1], 0.0123456789);
  // This call is needed: it fills in the left and right counts of 1 that print_info writes for the
  // root.
  tree.nodes[2].countDescNew();
  std::ostringstream os;
  tree.nodes[2].print_info(os);
  EXPECT_EQ(os.str(),
            "\nInternal node pos 2\n----------------"
            "\nTime since present       : 12345"
            "\nNo. of left descendents  : 1"
            "\nNo. of right descendents : 1\n"
            "\nTip node pos 0.0\n-----------"
            "\nTime since present       : 0"
            "\nNo. of left descendents  : 0"
            "\nNo. of right descendents : 0\n"
            "\nTip node pos 1.1\n-----------"
            "\nTime since present       : 0"
            "\nNo. of left descendents  : 0"
            "\nNo. of right descendents : 0\n");
}

// Assignment copies the scalars and the link pointers as they are. It gives the target its own
// popDesc of numPop ints and its own polymSites list, with the same lim, delta and items.
TEST(Node, AssignmentCopiesArraysDeeply) {
  NumPopGuard pops(2);
  TNode other;
  TNode src;
  src.time = 0.25;
  src.position = 7;
  src.numMut = 5;
  src.left = &other;
  src.popDesc = new int[2]{3, 4};
  src.polymSites = new MY_TArrayAsVector<short>(5, 7);
  src.polymSites->Add(1);
  src.polymSites->Add(2);

  TNode dst;
  // The assignment frees this array when it puts in the copy of src's counters.
  dst.popDesc = new int[2]{9, 9};  // replaced without a leak
  dst = src;
  EXPECT_EQ(dst.time, 0.25);
  EXPECT_EQ(dst.position, 7);
  EXPECT_EQ(dst.numMut, 5);
  EXPECT_EQ(dst.left, &other);
  ASSERT_NE(dst.popDesc, src.popDesc);
  EXPECT_EQ(dst.popDesc[0], 3);
  EXPECT_EQ(dst.popDesc[1], 4);
  ASSERT_NE(dst.polymSites, src.polymSites);
  EXPECT_EQ(dst.polymSites->lim, 6);
  EXPECT_EQ(dst.polymSites->delta, 7);
  ASSERT_EQ(dst.polymSites->count, 2);
  EXPECT_EQ(dst.polymSites->data[1], 2);
  // Writes to src after the copy must not reach dst.
  src.popDesc[0] = 100;
  src.polymSites->data[0] = 100;
  EXPECT_EQ(dst.popDesc[0], 3);
  EXPECT_EQ(dst.polymSites->data[0], 1);

  // The copy constructor also copies deeply, so it sees the value 100 written into src.
  TNode copied(src);
  EXPECT_EQ(copied.popDesc[0], 100);
  TNode empty;
  // Assigning a node without arrays frees the target's arrays and leaves both pointers null.
  copied = empty;
  EXPECT_EQ(copied.popDesc, nullptr);
  EXPECT_EQ(copied.polymSites, nullptr);
}

TEST(Node, CopyNodeRebasesLinksByPosition) {
  NumPopGuard pops(1);
  TTree a(2), b(2);
  join(a.nodes[2], a.nodes[0], a.nodes[1], 0.5);
  a.nodes[0].popDesc = new int[1]{1};
  a.nodes[0].deme = 3;
  a.nodes[0].isRecombinant = true;
  b.nodes[0].popDesc = new int[1]{5};
  // copyNode maps links by position into tree b, so ancestor a.nodes[2] becomes b.nodes[2] and a
  // null link stays null. deme and isRecombinant are copied; the target ends with no counters,
  // whatever either side held.
  b.nodes[0].copyNode(a.nodes[0], b);
  EXPECT_EQ(b.nodes[0].ancestor, &b.nodes[2]);
  EXPECT_EQ(b.nodes[0].left, nullptr);
  EXPECT_EQ(b.nodes[0].deme, 3);
  EXPECT_TRUE(b.nodes[0].isRecombinant);
  EXPECT_EQ(b.nodes[0].popDesc, nullptr);
  // copyNodePointers rebases the child links by position and copies nothing else.
  b.nodes[2].copyNodePointers(a.nodes[2], b);
  EXPECT_EQ(b.nodes[2].left, &b.nodes[0]);
  EXPECT_EQ(b.nodes[2].right, &b.nodes[1]);
  EXPECT_EQ(b.nodes[2].time, 0);  // only the links
}

TEST(NodePool, FirstRequestCreatesThousandRecords) {
  TVecNodes pool;
  // The first request on an empty pool creates 1000 records and returns slot 0; the next request
  // returns slot 1.
  TNode* first = pool.getNextNode();
  EXPECT_EQ(pool.capacity, 1000);
  EXPECT_EQ(pool.size, 1);
  EXPECT_EQ(first, &pool[0]);
  EXPECT_EQ(pool.getNextNode(), &pool[1]);
}

TEST(NodePool, GrowsWithoutMovingHandedOutRecords) {
  // The 1001st request used to end the process; it now adds records, and
  // every record handed out before keeps its address and contents.
  TVecNodes pool;
  std::vector<TNode*> handed;
  for (int i = 0; i < 5000; ++i) {
    TNode* node = pool.getNextNode();
    ASSERT_NE(node, nullptr);
    node->position = i;
    // Each record points at the one handed out before it, so a growth step that moved records
    // would leave these links dangling.
    node->ancestor = handed.empty() ? nullptr : handed.back();
    node->popDesc = new int[1]{i};
    handed.push_back(node);
  }
  EXPECT_EQ(pool.size, 5000);
  EXPECT_GE(pool.capacity, 5000);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(&pool[i], handed[i]) << i;
    ASSERT_EQ(pool.at(i), handed[i]) << i;
    EXPECT_EQ(handed[i]->position, i);
    EXPECT_EQ(handed[i]->popDesc[0], i);
    if (i > 0) {
      EXPECT_EQ(handed[i]->ancestor->position, i - 1);
    }
  }
  // at() returns null for indexes outside 0 to capacity - 1.
  EXPECT_EQ(pool.at(-1), nullptr);
  EXPECT_EQ(pool.at(pool.capacity), nullptr);

  // A pool emptied by size 0 hands out its records again, from the start.
  pool.resize(0);
  EXPECT_EQ(pool.size, 0);
  EXPECT_EQ(pool.getNextNode(), handed[0]);
  pool.deleteArray();
  EXPECT_EQ(pool.capacity, 0);
  EXPECT_EQ(pool.nodes, nullptr);
}

TEST(NodePool, ResizeKeepsRecordsAndTheirArrays) {
  NumPopGuard pops(1);
  TTree tree;
  tree.allocate_tree(3);
  join(tree.nodes[3], tree.nodes[0], tree.nodes[1], 0.2);
  int* counts = tree.nodes[4].popDesc;
  TNode* old4 = &tree.nodes[4];
  // allocate_tree(3) fills the block exactly (5 of 5). Growing to 9 keeps addresses, links and
  // counters; the 4 new records have position -1 and no counters.
  tree.nodes.resize(9);  // a full block grows for the extra coalescences
  EXPECT_EQ(tree.nodes.capacity, 9);
  EXPECT_EQ(tree.nodes.size, 5);
  EXPECT_EQ(&tree.nodes[4], old4);
  EXPECT_EQ(tree.nodes[4].popDesc, counts);
  EXPECT_EQ(tree.nodes[0].ancestor, &tree.nodes[3]);
  for (int i = 5; i < 9; ++i) {
    EXPECT_EQ(tree.nodes[i].position, -1);
    EXPECT_EQ(tree.nodes[i].popDesc, nullptr);
  }
  tree.nodes[8].left = &tree.nodes[4];

  struct {
    int n;
    int size;
  } const lowering[] = {{9, 5}, {20, 5}, {3, 3}, {4, 3}, {-2, 0}};
  for (auto const& c : lowering) {
    tree.nodes.resize(c.n);
    EXPECT_EQ(tree.nodes.size, c.size) << "resize(" << c.n << ")";
  }
  EXPECT_EQ(tree.nodes.capacity, 20);
  EXPECT_EQ(tree.nodes[8].left, old4);
}

TEST(NodePool, EndsTheRunOnlyWhenItCannotGrow) {
  // A pool at the largest count an int can hold cannot take one more record.
  TVecNodes pool;
  // Only the counters are set: with size already at INT_MAX, one more record would overflow the
  // count, so getNextNode throws TRunFailure and gives the count in the message.
  pool.capacity = INT_MAX;
  pool.size = INT_MAX;
  try {
    pool.getNextNode();
    ADD_FAILURE() << "a full pool gave a node";
  } catch (TRunFailure const& e) {
    EXPECT_STREQ(e.what(),
                 "Too many new nodes created (2147483647). Cannot proceed with simulations.");
  }
}

TEST(NodePool, CopyForSecondTreeRebasesAndOwnsArrays) {
  NumPopGuard pops(2);
  TTree first, second;
  first.allocate_tree(2);
  join(first.nodes[2], first.nodes[0], first.nodes[1], 0.4);
  first.nodes[0].popDesc[1] = 6;
  first.nodes[1].polymSites = new MY_TArrayAsVector<short>(3, 2);
  first.nodes[1].polymSites->Add(5);
  first.nodes.resize(6);  // capacity beyond the first block
  first.nodes[5].time = 9;
  // size is set apart from capacity to show that both are copied on their own: records past size,
  // such as nodes[5], are copied too.
  first.nodes.size = 4;

  second.allocate_tree(2);
  // The copy takes first's capacity of 6, rebases the links to second's records, and gives second
  // its own counters and allele lists.
  second.nodes.copyVecTreeForRecs(first.nodes, second);
  EXPECT_EQ(second.nodes.capacity, 6);
  EXPECT_EQ(second.nodes.size, 4);
  EXPECT_EQ(second.nodes[2].left, &second.nodes[0]);
  EXPECT_EQ(second.nodes[1].ancestor, &second.nodes[2]);
  EXPECT_EQ(second.nodes[2].time, 0.4);
  EXPECT_EQ(second.nodes[5].time, 9);
  ASSERT_NE(second.nodes[0].popDesc, first.nodes[0].popDesc);
  EXPECT_EQ(second.nodes[0].popDesc[1], 6);
  ASSERT_NE(second.nodes[1].polymSites, first.nodes[1].polymSites);
  EXPECT_EQ(second.nodes[1].polymSites->data[0], 5);
  // Copying again into a pool of the same capacity reuses it.
  TNode* kept = &second.nodes[0];
  second.nodes.copyVecTreeForRecs(first.nodes, second);
  EXPECT_EQ(&second.nodes[0], kept);
}

// TTree assignment copies n, numLoci, numCoalEvents and root as they are, and copies no records.
TEST(Tree, AssignmentCopiesScalarsAndRecombinationPoints) {
  TTree src(3);
  src.numLoci = 10;
  src.numCoalEvents = 2;
  src.root = &src.nodes[4];
  src.numRecs = 2;
  src.recLocations = new MY_TArrayAsVector<TRecLocation>(4, 100);
  src.recLocations->Add(TRecLocation{0.1, 0.05, nullptr});
  src.recLocations->Add(TRecLocation{0.2, 0.0, nullptr});
  src.recLocations->Add(TRecLocation{0.3, 0.0, nullptr});

  TTree dst;
  // Only the first numRecs recombination points are copied, into a list with lim numRecs + 1 and
  // the source's delta. With numRecs 0 the target has no list.
  dst = src;
  EXPECT_EQ(dst.n, 3);
  EXPECT_EQ(dst.numLoci, 10);
  EXPECT_EQ(dst.numCoalEvents, 2);
  EXPECT_EQ(dst.root, &src.nodes[4]);  // the pointers are not rebased
  EXPECT_EQ(dst.nodes.capacity, 0);    // nor the nodes copied
  ASSERT_NE(dst.recLocations, nullptr);
  EXPECT_EQ(dst.recLocations->lim, 3);
  EXPECT_EQ(dst.recLocations->delta, 100);
  ASSERT_EQ(dst.recLocations->count, 2);
  EXPECT_EQ(dst.recLocations->data[1].time, 0.2);

  src.numRecs = 0;
  dst = src;
  EXPECT_EQ(dst.recLocations, nullptr);
}

TEST(Tree, AlleleListsAreCreatedEmptiedAndStepped) {
  TTree tree(2);
  // Gives every record an empty allele list that grows geometrically.
  tree.resetNodePolymSites();
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(tree.nodes[i].polymSites, nullptr);
    EXPECT_EQ(tree.nodes[i].polymSites->lim, 16);  // a small start, doubled as sites come
    EXPECT_TRUE(tree.nodes[i].polymSites->geometric);
    EXPECT_EQ(tree.nodes[i].polymSites->count, 0);
    EXPECT_EQ(tree.nodes[i].polymSites->delta, 10000);
  }
  MY_TArrayAsVector<short>* list = tree.nodes[1].polymSites;
  list->Add(3);
  // resetStepPolymSites changes only the growth step of every list; flushPolymSites empties the
  // lists and keeps them.
  tree.resetStepPolymSites(250);
  EXPECT_EQ(list->delta, 250);
  tree.flushPolymSites();
  EXPECT_EQ(list->count, 0);
  list->Add(4);
  tree.resetNodePolymSites();
  EXPECT_EQ(tree.nodes[1].polymSites, list);  // kept, emptied
  EXPECT_EQ(list->count, 0);

  tree.nodes[0].isDiscarded = tree.nodes[2].isRecombinant = true;
  // resetNodesStatus clears the discarded and recombinant flags of the records.
  tree.resetNodesStatus();
  EXPECT_FALSE(tree.nodes[0].isDiscarded);
  EXPECT_FALSE(tree.nodes[2].isRecombinant);
}

TEST(LineageList, GrowsGeometricallyAndRemovesByMovingLast) {
  TNode a, b, c, d;
  TNodeArray list;
  EXPECT_EQ(list.numItems(), 0);
  const int capacities[] = {1, 3, 3, 7};
  TNode* nodes[] = {&a, &b, &c, &d};
  for (int i = 0; i < 4; ++i) {
    list.Add(nodes[i]);
    // Capacity goes 1, 3, 3, 7: a full list grows to twice its capacity plus one. lastIndex is the
    // index of the last item, and unused slots stay null.
    EXPECT_EQ(list.capacity, capacities[i]);
    EXPECT_EQ(list.lastIndex, i);
  }
  for (int i = 4; i < 7; ++i) EXPECT_EQ(list.items[i], nullptr);

  // Removing slot 0 of A, B, C, D moves D into it; the last slot is zeroed.
  EXPECT_EQ(list.removeAt(0), &d);
  EXPECT_EQ(list.items[0], &d);
  EXPECT_EQ(list.items[3], nullptr);
  // Removing the last slot returns null, because no item moves.
  EXPECT_EQ(list.removeAt(2), nullptr);  // the last slot: nothing moves
  ASSERT_EQ(list.numItems(), 2);
  EXPECT_EQ(list.items[0], &d);
  EXPECT_EQ(list.items[1], &b);

  TNodeArray three;
  three.Add(&a);
  three.Add(&b);
  three.Add(&c);
  three.removeAt(0);
  EXPECT_EQ(three.items[0], &c);
  EXPECT_EQ(three.items[1], &b);
  EXPECT_EQ(three.lastIndex, 1);
}

TEST(LineageList, AssignmentAndClear) {
  TNode a, b, c;
  TNodeArray src;
  src.Add(&a);
  src.Add(&b);
  src.Add(&c);  // capacity 3
  TNodeArray dst;
  // A target smaller than the source gets a new block of the source's capacity.
  dst.Add(&c);  // capacity 1: replaced by a block of 3
  dst = src;
  EXPECT_EQ(dst.capacity, 3);
  EXPECT_EQ(dst.lastIndex, 2);
  EXPECT_NE(dst.items, src.items);
  EXPECT_EQ(dst.items[2], &c);

  TNodeArray big;
  // Capacity goes 1, 3, 7, 15 over 10 additions.
  for (int i = 0; i < 10; ++i) big.Add(&a);  // capacity 15
  TNode** block = big.items;
  big = src;  // a larger list keeps its block
  EXPECT_EQ(big.items, block);
  EXPECT_EQ(big.capacity, 15);
  EXPECT_EQ(big.lastIndex, 2);
  EXPECT_EQ(big.items[1], &b);

  TNodeArray copy(src);
  EXPECT_EQ(copy.items[0], &a);
  // clear nulls the used slots and sets lastIndex to -1, keeping the block for reuse.
  copy.clear();
  EXPECT_EQ(copy.lastIndex, -1);
  EXPECT_EQ(copy.capacity, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(copy.items[i], nullptr);
  copy.Add(&b);
  EXPECT_EQ(copy.capacity, 3);
  EXPECT_EQ(copy.items[0], &b);
}

// The array starts at lim = 1000 + 1. The 1002nd add grows it by the step of 5000 to 6001, and the
// new slots hold default-made events whose fields are checked below.
TEST(TinyEvents, DefaultRecordsFillGrownArrays) {
  MY_TArrayAsVector<TTinyEvent> events(1000, 5000);
  EXPECT_EQ(events.lim, 1001);
  TTinyEvent coal;
  coal.kind = TinyEventKind::Coal;
  coal.time = 0.5;
  coal.pos1 = 0;
  coal.pos2 = 1;
  coal.deme = 0;
  for (int i = 0; i < 1002; ++i) events.Add(coal);
  EXPECT_EQ(events.lim, 6001);
  EXPECT_EQ(events.data[1001].pos2, 1);
  TTinyEvent const& fresh = events.data[1002];
  EXPECT_EQ(fresh.kind, 6);
  EXPECT_EQ(fresh.time, -1.0);
  EXPECT_EQ(fresh.pos1, -1);
  EXPECT_EQ(fresh.pos2, -1);
  EXPECT_EQ(fresh.deme, -1);
  EXPECT_EQ(fresh.sink, -1);
  EXPECT_EQ(fresh.histEvent, -1);
}

}  // namespace
