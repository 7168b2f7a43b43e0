// The pass over the coalescences of a finished genealogy against the update
// made after each coalescence: random genealogies with times of many
// significant bits, several of them summed into the same spectra, must give
// the same cells, singleton lengths, tree lengths and gene counts bit for
// bit (EXPECT_EQ on doubles and long doubles), for one pool (the fast
// form: DAF, MAF, ties of an even sample, a deme without pool), several
// pools and the multidimensional spectrum.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../support.h"
#include "spectrumSettings.h"
#include "coalescent/deme.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"

namespace {

// Each case describes its demes through two parallel vectors: the sample size of each deme and the
// SFS pool it feeds, where -1 marks a deme without a pool. The multi flag chooses multiSFS over
// AFS, and daf, maf and noSingleton are copied into TSimSettings.
struct PassCase {
  std::string name;
  std::vector<int> demeSamples, demePools;
  bool multi, daf, maf, noSingleton;
};

std::vector<PassCase> passCases() {
  return {
      {"OnePoolOddSample", {7}, {0}, false, true, true, true},
      {"OnePoolEvenSampleTies", {6}, {0}, false, true, true, true},
      {"OnePoolDAFOnly", {9}, {0}, false, true, false, true},
      {"OnePoolMAFOnlyWithoutSingletons", {8}, {0}, false, false, true, false},
      {"OnePoolAndADemeWithoutPool", {4, 3}, {0, -1}, false, true, true, true},
      {"TwoPools", {3, 4}, {0, 1}, false, true, true, true},
      {"ThreePoolsOneWithTwoDemes", {2, 2, 3, 1}, {0, 1, 2, 1}, false, true, true, true},
      {"Multidimensional", {3, 2}, {0, 1}, true, true, true, true},
  };
}

// The spectra of one shape, held apart from the collection.
struct Spectra {
  AFS* daf = nullptr;
  AFS* maf = nullptr;
  multiSFS* multiDaf = nullptr;
  multiSFS* multiMaf = nullptr;
};

class CoalescenceOrderPassTest : public ::testing::Test {
 protected:
  TSavedSpectrumSettings saved;

  void SetUp() override { TSimSettings::computePooledSFS = false; }

  // Builds both the DAF and the MAF spectrum whatever c.daf and c.maf say. The test zeroes
  // AFS::numSFSPools before calling this and checks it is positive afterwards, so building the
  // spectra is expected to set it.
  static Spectra makeSpectra(PassCase const& c) {
    const int nd = static_cast<int>(c.demeSamples.size());
    Spectra s;
    for (bool isMAF : {false, true}) {
      if (c.multi) {
        multiSFS* m = new multiSFS(nd, c.demeSamples.data(), c.demePools.data(), isMAF);
        EXPECT_TRUE(m->sfsCreated);
        (isMAF ? s.multiMaf : s.multiDaf) = m;
      } else {
        AFS* a = new AFS(isMAF);
        a->createArrays(nd, c.demeSamples.data(), c.demePools.data());
        EXPECT_NE(a->jointSFS, nullptr);
        (isMAF ? s.maf : s.daf) = a;
      }
    }
    return s;
  }

  static void use(TDemeCollection& dc, Spectra const& s) {
    dc.expDAF = s.daf;
    dc.expMAF = s.maf;
    dc.expMultiSFSDAF = s.multiDaf;
    dc.expMultiSFSMAF = s.multiMaf;
  }

  // A random genealogy on the collection's tips: two lineages drawn at
  // random join at each step, after a random waiting time.
  static void randomGenealogy(TDemeCollection& dc, std::mt19937_64& g) {
    TTree& tr = dc.tree;
    const int n = tr.n;
    std::vector<TNode*> lineages;
    for (int i = 0; i < n; ++i) {
      TNode& x = tr.nodes[i];
      x.ancestor = nullptr;
      lineages.push_back(&x);
    }
    // The lower bound of 0.01 makes every new node strictly later than both children. Sums of such
    // draws carry many significant bits.
    std::uniform_real_distribution<double> wait(0.01, 1.7);
    double t = 0;
    for (int k = 0; k < n - 1; ++k) {
      // Both picks come from the shrinking list, so the second can never be the first node. With n
      // = 7, nodes 7 to 12 are created in time order, and the last one pushed is the root.
      const int a = static_cast<int>(g() % lineages.size());
      TNode* l = lineages[static_cast<size_t>(a)];
      lineages.erase(lineages.begin() + a);
      const int b = static_cast<int>(g() % lineages.size());
      TNode* r = lineages[static_cast<size_t>(b)];
      lineages.erase(lineages.begin() + b);
      t += wait(g);
      TNode& x = tr.nodes[n + k];
      x.time = t;
      x.left = l;
      x.right = r;
      x.ancestor = nullptr;
      l->ancestor = r->ancestor = &x;
      lineages.push_back(&x);
    }
    // After n - 1 joins exactly one lineage is left, and it is the root.
    tr.numCoalEvents = n - 1;
    tr.root = lineages.front();
  }

  // Counts left by an earlier pass, which the pass must set again.
  static void scrambleCounts(TTree& tr) {
    // A tree of n tips has 2n - 1 nodes. The values 99 and 7 are never right counts, so a pass
    // that leaves any count unset shows up when the counts are compared.
    for (int i = 0; i < 2 * tr.n - 1; ++i) {
      TNode& x = tr.nodes[i];
      x.sfsNumDesc = 99;
      if (x.popDesc != nullptr)
        for (int p = 0; p < TNode::numPop; ++p) x.popDesc[p] = 7;
    }
  }

  static std::vector<int> countsOf(TTree& tr) {
    std::vector<int> v;
    for (int i = 0; i < 2 * tr.n - 1; ++i) {
      TNode& x = tr.nodes[i];
      v.push_back(x.sfsNumDesc);
      for (int p = 0; p < AFS::numSFSPools; ++p) v.push_back(x.popDesc[p]);
    }
    return v;
  }

  static std::vector<double> cellsOf(AFS const& a) {
    std::vector<double> v;
    for (int i = 0; i < AFS::numSFSPools; ++i)
      for (int j = 0; j <= i; ++j) {
        // A diagonal block [i][i] is a single row of sampSize[i] + 1 cells. An off-diagonal block
        // [i][j] with j < i has (sampSize[i] + 1) x (sampSize[j] + 1) cells. For pools of 3 and 4
        // genes this gives 4, then 20, then 5 cells, each block followed by its singleton length.
        const int rows = i == j ? 1 : AFS::sampSize[i] + 1;
        const int cols = AFS::sampSize[i == j ? i : j] + 1;
        for (int r = 0; r < rows; ++r)
          for (int c = 0; c < cols; ++c) v.push_back(a.jointSFS[i][j][r][c]);
        v.push_back(a.singletonTreeLength[i][j]);
      }
    return v;
  }

  static void expectSame(AFS const* a, AFS const* b) {
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (a == nullptr) return;
    EXPECT_EQ(cellsOf(*a), cellsOf(*b));
    EXPECT_EQ(a->totTreeLength, b->totTreeLength);
  }

  static void expectSame(multiSFS const* a, multiSFS const* b) {
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (a == nullptr) return;
    // The whole flat array of totSFSEntries cells is compared, not just the cells expected to be
    // nonzero.
    EXPECT_EQ(std::vector<double>(a->multiJointSFS, a->multiJointSFS + a->totSFSEntries),
              std::vector<double>(b->multiJointSFS, b->multiJointSFS + b->totSFSEntries));
    EXPECT_EQ(a->totTreeLength, b->totTreeLength);
    EXPECT_EQ(a->totSingletonTreeLength, b->totSingletonTreeLength);
  }
};

TEST_F(CoalescenceOrderPassTest, SameSumsAsAnUpdateAfterEachCoalescence) {
  for (PassCase const& c : passCases()) {
    SCOPED_TRACE(c.name);
    const int nd = static_cast<int>(c.demeSamples.size());
    int n = 0;
    for (int s : c.demeSamples) n += s;
    TSimSettings::compDAF = c.daf;
    TSimSettings::compMAF = c.maf;
    TSimSettings::isMultiSFS = c.multi;
    TSimSettings::noSingleton = c.noSingleton;
    TNode::numPop = nd;
    AFS::numDemes = nd;
    AFS::numSFSPools = 0;
    TDemeCollection dc;
    ASSERT_EQ(dc.tree.allocate_tree(n), 1);
    // Tips take their pools deme after deme, so the first demeSamples[0] tips belong to deme 0.
    for (int d = 0, tip = 0; d < nd; ++d)
      for (int j = 0; j < c.demeSamples[static_cast<size_t>(d)]; ++j)
        dc.tree.nodes[tip++].samplePool = c.demePools[static_cast<size_t>(d)];
    Spectra each = makeSpectra(c);
    Spectra pass = makeSpectra(c);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(AFS::numSFSPools, 0);
    // All three coordinate buffers are sized from AFS::sampSize, which only exists once the
    // spectra are built.
    for (TSFSCoord** p : {&dc.sfsCoord, &dc.sfsCoordLeft, &dc.sfsCoordRight}) {
      *p = new TSFSCoord;
      (*p)->initDadiLikePooledSFS(AFS::sampSize);
    }
    // A fixed seed makes the 20 genealogies the same on every run.
    std::mt19937_64 g(20240611);
    for (int rep = 0; rep < 20; ++rep) {
      randomGenealogy(dc, g);
      use(dc, each);
      // Node indices n to 2n - 2 follow increasing time, so updating them in index order is the
      // same as updating after each coalescence.
      for (int k = 0; k < n - 1; ++k) dc.tree.nodes[n + k].updateExpSFSFromAncestor(&dc);
      // The counts left by the incremental path are kept as the reference, then scrambled before
      // the whole-tree pass runs.
      const std::vector<int> counts = countsOf(dc.tree);
      scrambleCounts(dc.tree);
      use(dc, pass);
      dc.tree.addCoalescencesToExpSFS(&dc);
      EXPECT_EQ(countsOf(dc.tree), counts);
      // The root counts all n genes, including tips of a deme without a pool.
      EXPECT_EQ(dc.tree.root->sfsNumDesc, n);
    }
    // Spectra that took nothing would also be the same.
    AFS const* taken = c.multi ? static_cast<AFS const*>(c.daf ? each.multiDaf : each.multiMaf)
                               : (c.daf ? each.daf : each.maf);
    EXPECT_GT(taken->totTreeLength, 0);
    expectSame(each.daf, pass.daf);
    expectSame(each.maf, pass.maf);
    expectSame(each.multiDaf, pass.multiDaf);
    expectSame(each.multiMaf, pass.multiMaf);
    use(dc, pass);
    for (AFS* a : {each.daf, each.maf}) delete a;
    for (multiSFS* m : {each.multiDaf, each.multiMaf}) delete m;
  }
}

}  // namespace
