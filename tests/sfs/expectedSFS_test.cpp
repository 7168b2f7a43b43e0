// Expected spectra from the branch lengths of a scripted genealogy of four
// genes, whose every cell is worked out by hand:
//
//   tip 0 --1--+
//              4 (t=1) --2--+
//   tip 1 --1--+            5 (t=3) --3--+
//   tip 2 ---------3--------+            6 (t=6, root)
//   tip 3 -----------------6-------------+
//
// Total length 16. Each case gives the SFS pool of every tip (-1: a deme
// without pool) and the demes behind them; the incremental path (one update
// per coalescence, in coalescence order) and the whole-tree pass must both
// give the hand-made cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support.h"
#include "spectrumSettings.h"
#include "coalescent/deme.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"

namespace {

enum class Shape { PerPool, Multi, Pooled };
enum class Path { Incremental, WholeTree };

using Cells = std::vector<std::vector<double>>;  // per pool its 1D cells, then each pair r-major

struct Expected {
  Cells daf, maf;  // per-pool shape (or one pooled row)
  std::vector<double> multiDaf, multiMaf;
  double singleDaf, singleMaf;         // multidimensional or pooled singleton length
  Cells singlePoolDaf, singlePoolMaf;  // per-pool singleton lengths [i][j <= i]
};

struct TreeCase {
  std::string name;
  std::vector<int> tipPools;
  std::vector<int> demeSamples, demePools;  // the demes the tips come from
  Expected e;
};

std::vector<TreeCase> cases() {
  return {
      // Tips 0 and 1 are two demes sharing pool 0: each pool still takes a
      // branch once.
      {"TwoPoolsOneShared",
       {0, 0, 1, 1},
       {1, 1, 2},
       {0, 0, 1},
       {{{9, 2, 5}, {4, 12, 0}, {0, 2, 2, 9, 0, 3, 0, 0, 0}},
        {{13, 2, 1}, {3, 12, 1}, {0, 2, 1, 12, 0, 0, 1, 0, 0}},
        {0, 9, 0, 2, 0, 0, 2, 3, 0},
        {0, 12, 1, 2, 0, 0, 1, 0, 0},
        11,
        14,
        {{2}, {11, 12}},
        {{2}, {14, 12}}}},
      // Tip 3 comes from a sampled deme without pool: it counts in no pool.
      {"DemeWithoutPool",
       {0, 0, 1, -1},
       {2, 1, 1},
       {0, 1, -1},
       {{{9, 2, 5}, {10, 6}, {6, 2, 2, 3, 0, 3}},
        {{13, 2, 1}, {12, 4}, {9, 2, 1, 4, 0, 0}},
        {6, 3, 2, 0, 2, 3},
        {9, 4, 2, 0, 1, 0},
        5,
        5,
        {{2}, {5, 6}},
        {{2}, {5, 3}}}},
  };
}

// The pooled spectrum of either case: one pool of the four genes.
const std::vector<double> pooledDaf = {0, 11, 2, 3, 0}, pooledMaf = {0, 14, 2, 0, 0};

class ExpectedSFSTest : public ::testing::Test {
 protected:
  TSavedSpectrumSettings saved;

  void SetUp() override {
    TSimSettings::compDAF = TSimSettings::compMAF = true;
    TSimSettings::noSingleton = true;
    TSimSettings::SNPascertainment = false;
  }

  // The scripted genealogy in dc's tree, and dc's spectra of the shape.
  static void build(TDemeCollection& dc, TreeCase const& c, Shape shape) {
    const int nd = static_cast<int>(c.demeSamples.size());
    TNode::numPop = nd;
    TSimSettings::isMultiSFS = shape == Shape::Multi;
    TSimSettings::computePooledSFS = shape == Shape::Pooled;
    ASSERT_EQ(dc.tree.allocate_tree(4), 1);
    const double times[7] = {0, 0, 0, 0, 1, 3, 6};
    const int kids[3][2] = {{0, 1}, {4, 2}, {5, 3}};
    for (int i = 0; i < 7; ++i) {
      TNode& x = dc.tree.nodes[i];
      x.time = times[i];
      x.left = x.right = x.ancestor = nullptr;
      if (i < 4) x.samplePool = c.tipPools[static_cast<size_t>(i)];
    }
    for (int k = 0; k < 3; ++k) {
      TNode& x = dc.tree.nodes[4 + k];
      x.left = &dc.tree.nodes[kids[k][0]];
      x.right = &dc.tree.nodes[kids[k][1]];
      x.left->ancestor = x.right->ancestor = &x;
    }
    dc.tree.root = &dc.tree.nodes[6];
    // The demes hold the tips in order, as the binding of a sample does.
    dc.numDemes = nd;
    dc.demes = new TDeme[static_cast<size_t>(nd)];
    for (int d = 0, tip = 0; d < nd; ++d)
      for (int j = 0; j < c.demeSamples[static_cast<size_t>(d)]; ++j)
        dc.demes[d].sampledNodes.Add(&dc.tree.nodes[tip++]);
    AFS::numDemes = shape == Shape::Pooled ? 1 : nd;
    AFS::numSFSPools = shape == Shape::Pooled ? 1 : 0;
    for (bool isMAF : {false, true}) {
      if (shape == Shape::Multi) {
        multiSFS* m = new multiSFS(nd, c.demeSamples.data(), c.demePools.data(), isMAF);
        ASSERT_TRUE(m->sfsCreated);
        (isMAF ? dc.expMultiSFSMAF : dc.expMultiSFSDAF) = m;
      } else {
        AFS* a = new AFS(isMAF);
        if (shape == Shape::Pooled)
          a->createPooledArray(nd, c.demeSamples.data());
        else
          a->createArrays(nd, c.demeSamples.data(), c.demePools.data());
        ASSERT_NE(a->jointSFS, nullptr);
        (isMAF ? dc.expMAF : dc.expDAF) = a;
      }
    }
    for (TSFSCoord** p : {&dc.sfsCoord, &dc.sfsCoordLeft, &dc.sfsCoordRight}) {
      *p = new TSFSCoord;
      (*p)->initDadiLikePooledSFS(AFS::sampSize);
    }
  }

  static void run(TDemeCollection& dc, Path path) {
    if (path == Path::Incremental) {
      for (int k = 4; k < 7; ++k) dc.tree.nodes[k].updateExpSFSFromAncestor(&dc);
    } else {
      dc.tree.updateExpAFSForDNASNPs(dc.tree.root, &dc);
    }
  }

  static Cells cellsOf(AFS const& a) {
    Cells out;
    for (int i = 0; i < AFS::numSFSPools; ++i)
      out.emplace_back(a.jointSFS[i][i][0], a.jointSFS[i][i][0] + AFS::sampSize[i] + 1);
    for (int i = 0; i < AFS::numSFSPools; ++i)
      for (int j = 0; j < i; ++j) {
        std::vector<double> v;
        for (int r = 0; r <= AFS::sampSize[i]; ++r)
          for (int c = 0; c <= AFS::sampSize[j]; ++c) v.push_back(a.jointSFS[i][j][r][c]);
        out.push_back(v);
      }
    return out;
  }
  static Cells singletonsOf(AFS const& a) {
    Cells out;
    for (int i = 0; i < AFS::numSFSPools; ++i)
      out.emplace_back(a.singletonTreeLength[i], a.singletonTreeLength[i] + i + 1);
    return out;
  }
};

TEST_F(ExpectedSFSTest, PerPoolAndPairCellsOfAScriptedTree) {
  for (TreeCase const& c : cases()) {
    for (Path path : {Path::Incremental, Path::WholeTree}) {
      SCOPED_TRACE(c.name + (path == Path::Incremental ? " incremental" : " whole tree"));
      TDemeCollection dc;
      build(dc, c, Shape::PerPool);
      run(dc, path);
      EXPECT_EQ(cellsOf(*dc.expDAF), c.e.daf);
      EXPECT_EQ(cellsOf(*dc.expMAF), c.e.maf);
      EXPECT_EQ(singletonsOf(*dc.expDAF), c.e.singlePoolDaf);
      EXPECT_EQ(singletonsOf(*dc.expMAF), c.e.singlePoolMaf);
      EXPECT_EQ(dc.expDAF->totTreeLength, 16);
      EXPECT_EQ(dc.expMAF->totTreeLength, 16);
    }
  }
}

TEST_F(ExpectedSFSTest, MultidimensionalCellsOfAScriptedTree) {
  for (TreeCase const& c : cases()) {
    for (Path path : {Path::Incremental, Path::WholeTree}) {
      SCOPED_TRACE(c.name + (path == Path::Incremental ? " incremental" : " whole tree"));
      TDemeCollection dc;
      build(dc, c, Shape::Multi);
      run(dc, path);
      multiSFS const& d = *dc.expMultiSFSDAF;
      multiSFS const& m = *dc.expMultiSFSMAF;
      EXPECT_EQ(std::vector<double>(d.multiJointSFS, d.multiJointSFS + d.totSFSEntries),
                c.e.multiDaf);
      EXPECT_EQ(std::vector<double>(m.multiJointSFS, m.multiJointSFS + m.totSFSEntries),
                c.e.multiMaf);
      EXPECT_EQ(d.totTreeLength, 16);
      EXPECT_EQ(m.totTreeLength, 16);
      EXPECT_EQ(d.totSingletonTreeLength, c.e.singleDaf);
      EXPECT_EQ(m.totSingletonTreeLength, c.e.singleMaf);
    }
  }
}

TEST_F(ExpectedSFSTest, PooledCellsOfAScriptedTree) {
  for (TreeCase const& c : cases()) {
    SCOPED_TRACE(c.name);
    TDemeCollection dc;
    build(dc, c, Shape::Pooled);
    run(dc, Path::WholeTree);
    EXPECT_EQ(cellsOf(*dc.expDAF), Cells{pooledDaf});
    EXPECT_EQ(cellsOf(*dc.expMAF), Cells{pooledMaf});
    EXPECT_EQ(dc.expDAF->singletonTreeLength[0][0], 11);
    EXPECT_EQ(dc.expMAF->singletonTreeLength[0][0], 14);
    EXPECT_EQ(dc.expDAF->totTreeLength, 16);
  }
}

// A second genealogy adds to the first: the passes accumulate.
TEST_F(ExpectedSFSTest, GenealogiesAccumulate) {
  TreeCase const c = cases()[0];
  TDemeCollection dc;
  build(dc, c, Shape::PerPool);
  run(dc, Path::WholeTree);
  run(dc, Path::Incremental);
  Cells twice = c.e.daf;
  for (auto& row : twice)
    for (double& x : row) x *= 2;
  EXPECT_EQ(cellsOf(*dc.expDAF), twice);
  EXPECT_EQ(dc.expDAF->totTreeLength, 32);
}

// Ascertained pass: only the branches where a SNP is polymorphic among the
// first A genes of the ascertainment deme count; every branch still adds to
// the tree lengths.
struct AscCase {
  std::string name;
  int deme, size;  // ascertainment deme and sample
  Cells daf, maf;
  std::vector<double> multiDaf, multiMaf;
  std::vector<double> pooledDaf, pooledMaf;
  double ascLength;
};

TEST_F(ExpectedSFSTest, AscertainedBranchesOfAScriptedTree) {
  const std::vector<AscCase> asc = {
      // Tips 2 and 3 meet only at the root: the branches above tips 2, 3
      // and node 5 are ascertained.
      {"PairMeetingAtTheRoot",
       2,
       2,
       {{9, 0, 3}, {0, 12, 0}, {0, 0, 0, 9, 0, 3, 0, 0, 0}},
       {{12, 0, 0}, {0, 12, 0}, {0, 0, 0, 12, 0, 0, 0, 0, 0}},
       {0, 9, 0, 0, 0, 0, 0, 3, 0},
       {0, 12, 0, 0, 0, 0, 0, 0, 0},
       {0, 9, 0, 3, 0},
       {0, 12, 0, 0, 0},
       12},
      // One gene: its own branch only.
      {"OneGene",
       0,
       1,
       {{0, 1, 0}, {1, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0, 0}},
       {{0, 1, 0}, {1, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0, 0}},
       {0, 0, 0, 1, 0, 0, 0, 0, 0},
       {0, 0, 0, 1, 0, 0, 0, 0, 0},
       {0, 1, 0, 0, 0},
       {0, 1, 0, 0, 0},
       1},
  };
  TSimSettings::SNPascertainment = true;
  TreeCase const c = cases()[0];
  for (AscCase const& a : asc) {
    TSimSettings::ascertainedDeme = a.deme;
    TSimSettings::ascertainedSize = a.size;
    for (Shape shape : {Shape::PerPool, Shape::Multi, Shape::Pooled}) {
      SCOPED_TRACE(a.name + " shape " + std::to_string(static_cast<int>(shape)));
      TDemeCollection dc;
      build(dc, c, shape);
      dc.updateExpAFSAscForDNASNPs();
      EXPECT_EQ(dc.ascTreeLength, a.ascLength);
      if (shape == Shape::Multi) {
        multiSFS const& d = *dc.expMultiSFSDAF;
        multiSFS const& m = *dc.expMultiSFSMAF;
        EXPECT_EQ(std::vector<double>(d.multiJointSFS, d.multiJointSFS + 9), a.multiDaf);
        EXPECT_EQ(std::vector<double>(m.multiJointSFS, m.multiJointSFS + 9), a.multiMaf);
        EXPECT_EQ(d.totTreeLength, 16);
      } else {
        EXPECT_EQ(cellsOf(*dc.expDAF), shape == Shape::Pooled ? Cells{a.pooledDaf} : a.daf);
        EXPECT_EQ(cellsOf(*dc.expMAF), shape == Shape::Pooled ? Cells{a.pooledMaf} : a.maf);
        EXPECT_EQ(dc.expDAF->totTreeLength, 16);
        EXPECT_EQ(dc.expMAF->totTreeLength, 16);
      }
    }
  }
}

// Marked branches of no length: the per-pool spectra take nothing and each
// multidimensional addition is reported instead of made.
TEST_F(ExpectedSFSTest, AscertainedTreeOfNoLength) {
  TSimSettings::SNPascertainment = true;
  TSimSettings::ascertainedDeme = 0;
  TSimSettings::ascertainedSize = 1;
  for (Shape shape : {Shape::PerPool, Shape::Multi}) {
    TDemeCollection dc;
    build(dc, cases()[0], shape);
    dc.tree.nodes[4].time = 0;  // tips 0 and 1 meet at once
    brmtest::CaptureErr err;
    dc.updateExpAFSAscForDNASNPs();
    EXPECT_EQ(dc.ascTreeLength, 0);
    if (shape == Shape::Multi) {
      const std::string line = "Error in updating exp SFS. Ascertained tree is NULL\n";
      EXPECT_EQ(err.text.str(), line + line);
      for (multiSFS const* m : {dc.expMultiSFSDAF, dc.expMultiSFSMAF})
        for (int i = 0; i < m->totSFSEntries; ++i) EXPECT_EQ(m->multiJointSFS[i], 0);
    } else {
      EXPECT_EQ(err.text.str(), "");
      for (AFS const* a : {dc.expDAF, dc.expMAF})
        for (auto const& row : cellsOf(*a))
          for (double x : row) EXPECT_EQ(x, 0);
    }
  }
}

}  // namespace
