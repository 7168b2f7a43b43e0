/*
 * Exercises the allele-frequency spectrum class AFS: pool sizes taken from deme samples, building
 * and resetting the cells, folding, normalising by tree length or by a spectrum's own sum, mixing
 * for ancestral-state misidentification, copying and summing. Pool data lives in AFS statics
 * (numDemes, numSFSPools, sampSize, totObsNumPolymSites) that every object shares, so each
 * fixture's TearDown frees and zeroes them. A cell is jointSFS[i][j][r][c]: for i == j, row 0 is
 * pool i's one-dimensional spectrum of sampSize[i]+1 cells; for j < i, rows count derived alleles
 * in pool i and columns those in pool j. Later tests build spectra from deme collections and from
 * run-wide switches.
 */
#include "sfs/AFS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Every test starts from empty pool statics and leaves them so.
class AFSTest : public ::testing::Test {
 protected:
  // Frees the pool-size and polymorphic-site arrays before zeroing the counts, so the next test
  // starts with no pools.
  void TearDown() override {
    AFS::freeSampSize();
    AFS::freeTotObsNumPolymSitesArray();
    AFS::numDemes = 0;
    AFS::numSFSPools = 0;
  }

  // One deme per pool, pools numbered in deme order.
  static void build(AFS& a, const std::vector<int>& poolSizes) {
    // numDemes must be set before createArrays. Each deme gets its own pool, numbered in deme
    // order. The throw stops a test whose spectrum could not be built.
    AFS::numDemes = static_cast<int>(poolSizes.size());
    std::vector<int> pools;
    for (size_t d = 0; d < poolSizes.size(); ++d) pools.push_back(static_cast<int>(d));
    a.createArrays(AFS::numDemes, poolSizes.data(), pools.data());
    if (!a.jointSFS) throw std::runtime_error("spectrum not built");
  }

  // Fills every cell with a distinct value derived from its position.
  static void fillDistinct(AFS& a, double base = 1.0) {
    // Diagonal cells get base+10i+k; joint cells get base+100(i+1)+10r+c+0.5j. With base 1, cell
    // [1][0][3][2] is 1+200+30+2 = 233.
    for (int i = 0; i < AFS::numSFSPools; ++i) {
      for (int k = 0; k <= AFS::sampSize[i]; ++k) a.jointSFS[i][i][0][k] = base + 10 * i + k;
      for (int j = 0; j < i; ++j)
        for (int r = 0; r <= AFS::sampSize[i]; ++r)
          for (int c = 0; c <= AFS::sampSize[j]; ++c)
            a.jointSFS[i][j][r][c] = base + 100 * (i + 1) + 10 * r + c + 0.5 * j;
    }
  }
};

// One call of getSFSPoolSizes: per-deme samples and pool indices, whether it should succeed, the
// pool count it should leave in the static, and the size it should write for each deme slot.
struct PoolCase {
  const char* label;
  int numDemes;  // AFS::numDemes
  std::vector<int> samples, pools;
  bool ok;
  int numPools;
  std::vector<int> sizes;
};

TEST_F(AFSTest, PoolSizesFromTheDemes) {
  const std::string missing =
      "Error! Missing sfs pools. Check input files\n\n";
  // When two demes share pool 0, their samples add up: 2+3 = 5. A deme with no samples is skipped
  // whatever its pool index, and a sampled deme with pool -1 is dropped. If the pool indices leave
  // a gap (0 and 2 without 1, or 1 and 2 without 0), or no deme is sampled, the call fails and
  // every size is 0.
  const std::vector<PoolCase> cases = {
      {"one deme per pool", 2, {3, 4}, {0, 1}, true, 2, {3, 4}},
      {"pools given out of order", 2, {3, 4}, {1, 0}, true, 2, {4, 3}},
      {"two demes share a pool", 3, {2, 3, 5}, {0, 0, 1}, true, 2, {5, 5, 0}},
      {"unsampled deme keeps numbering", 3, {2, 0, 3}, {0, -1, 1}, true, 2, {2, 3, 0}},
      {"unsampled deme's pool ignored", 3, {2, 0, 3}, {0, 2, 1}, true, 2, {2, 3, 0}},
      {"sampled deme without pool", 2, {7, 4}, {-1, 0}, true, 1, {4, 0}},
      {"pool 1 missing", 3, {2, 0, 2}, {0, -1, 2}, false, 2, {0, 0, 0}},
      {"pool 0 missing", 2, {2, 2}, {1, 2}, false, 2, {0, 0}},
      {"no sampled deme", 2, {0, 0}, {0, 1}, false, 0, {0, 0}},
      {"no demes", 0, {}, {}, false, 0, {}},
  };
  for (const PoolCase& c : cases) {
    SCOPED_TRACE(c.label);
    AFS::numDemes = c.numDemes;
    // numSFSPools is preset to 99 to prove the call overwrites it in every case.
    AFS::numSFSPools = 99;
    // The size array is one longer than needed and filled with -7; the extra last element must
    // keep that sentinel.
    std::vector<int> sizes(c.sizes.size() + 1, -7);
    testing::internal::CaptureStderr();
    bool ok = getSFSPoolSizes(static_cast<int>(c.samples.size()), c.samples.data(), c.pools.data(),
                              sizes.data());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(AFS::numSFSPools, c.numPools);
    EXPECT_EQ(err, c.ok ? std::string() : missing);
    // With no demes, no sizes are checked.
    if (c.numDemes > 0) {
      for (size_t d = 0; d < c.sizes.size(); ++d) EXPECT_EQ(sizes[d], c.sizes[d]) << "pool " << d;
    }
    EXPECT_EQ(sizes.back(), -7);  // nothing written past numDemes elements
  }
}

// AFS(true) carries the minor-allele tags. Pools of 2, 3 and 1 genes give a total of 6 and three
// non-empty pools. All cells start at 0, and each minSFS starts at AFS_INITIAL_MIN_SFS.
TEST_F(AFSTest, CreateArraysBuildsEveryShape) {
  AFS a(true);
  EXPECT_STREQ(a.popFileTag, "_MAFpop");
  EXPECT_STREQ(a.jointFileTag, "_jointMAFpop");
  EXPECT_STREQ(a.multiFileTag, "_MSFS");
  build(a, {2, 3, 1});
  EXPECT_TRUE(a.arraysCreated);
  EXPECT_EQ(AFS::numSFSPools, 3);
  EXPECT_EQ(a.totSampSize, 6);
  EXPECT_EQ(a.numNonEmptyPools, 3);
  for (int i = 0; i < 3; ++i) {
    const int ni = AFS::sampSize[i];
    for (int k = 0; k <= ni; ++k) EXPECT_EQ(a.jointSFS[i][i][0][k], 0.0);
    EXPECT_EQ(a.minSFS[i][i], AFS_INITIAL_MIN_SFS);
    EXPECT_EQ(a.singletonTreeLength[i][i], 0.0);
    for (int j = 0; j < i; ++j) {
      for (int r = 0; r <= ni; ++r)
        for (int c = 0; c <= AFS::sampSize[j]; ++c) EXPECT_EQ(a.jointSFS[i][j][r][c], 0.0);
      EXPECT_EQ(a.minSFS[i][j], AFS_INITIAL_MIN_SFS);
      // The call operator returns the same joint block whichever order the two pools are given in.
      EXPECT_EQ(&a(i, j)[0][0], &a.jointSFS[i][j][0][0]);
      EXPECT_EQ(&a(j, i)[0][0], &a.jointSFS[i][j][0][0]);
    }
  }
  // A second call keeps the existing cells.
  a.jointSFS[2][1][1][3] = 5;
  // A second createArrays on built cells keeps them, and sampSize[0] stays at 2 despite the new
  // sizes of 9.
  a.createArrays(3, std::vector<int>{9, 9, 9}.data(), std::vector<int>{0, 1, 2}.data());
  EXPECT_EQ(a.jointSFS[2][1][1][3], 5.0);
  EXPECT_EQ(AFS::sampSize[0], 2);
}

// Building a second object with the same pool sizes keeps the same sampSize array; building with
// different sizes updates it, so pool 1 becomes 3.
TEST_F(AFSTest, RebuildingWithTheSamePoolsKeepsThePoolStatic) {
  AFS a, b;
  build(a, {4, 2});
  int* before = AFS::sampSize;
  build(b, {4, 2});
  EXPECT_EQ(AFS::sampSize, before);
  AFS c;
  build(c, {4, 3});
  EXPECT_EQ(AFS::sampSize[1], 3);
}

// The pools {0,2,2} lack pool 1, so createArrays prints the missing-pools message, allocates no
// cells and leaves arraysCreated false.
TEST_F(AFSTest, MissingPoolsBuildNoCells) {
  AFS a;
  AFS::numDemes = 3;
  std::vector<int> samples = {2, 2, 2}, pools = {0, 2, 2};
  testing::internal::CaptureStderr();
  a.createArrays(3, samples.data(), pools.data());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Missing sfs pools"), std::string::npos);
  EXPECT_EQ(a.jointSFS, nullptr);
  EXPECT_EQ(a.minSFS, nullptr);
  EXPECT_FALSE(a.arraysCreated);
}

// Samples {3,0,4} are pooled into one pool of 7 genes, without setting arraysCreated.
TEST_F(AFSTest, PooledArrayHoldsAllGenes) {
  AFS a;
  AFS::numDemes = 1;
  AFS::numSFSPools = 1;
  std::vector<int> samples = {3, 0, 4};
  a.createPooledArray(3, samples.data());
  EXPECT_EQ(AFS::sampSize[0], 7);
  EXPECT_EQ(a.totSampSize, 7);
  EXPECT_EQ(a.numNonEmptyPools, 1);
  EXPECT_FALSE(a.arraysCreated);
  for (int k = 0; k <= 7; ++k) a.jointSFS[0][0][0][k] = k;
  // Folding cells 0..7 with n = 7 adds cell 7-k into cell k for k up to 3: cell 0 becomes 0+7 and
  // cell 3 becomes 3+4, both 7. Cells 4..7 become 0.
  a.fold1POPAFS();
  EXPECT_EQ(a.jointSFS[0][0][0][0], 7.0);
  EXPECT_EQ(a.jointSFS[0][0][0][3], 7.0);
  EXPECT_EQ(a.jointSFS[0][0][0][4], 0.0);
  a.minSFS[0][0] = 1;
  // resetPooledArray zeroes the cells and sets minSFS back to its initial value.
  a.resetPooledArray();
  for (int k = 0; k <= 7; ++k) EXPECT_EQ(a.jointSFS[0][0][0][k], 0.0);
  EXPECT_EQ(a.minSFS[0][0], AFS_INITIAL_MIN_SFS);

  std::vector<int> none = {0, 0};
  AFS empty;
  // With no genes, no pool is non-empty, yet cell 0 exists and holds 0.
  empty.createPooledArray(2, none.data());
  EXPECT_EQ(empty.numNonEmptyPools, 0);
  EXPECT_EQ(empty.jointSFS[0][0][0][0], 0.0);
}

struct Fold1Case {
  std::vector<double> in, out;
};

TEST_F(AFSTest, FoldsOneDimensionalSpectra) {
  // n = 4 pairs 1+5 and 2+4 and keeps the middle cell 3; n = 5 pairs 1+6, 2+5 and 3+4; n = 2 gives
  // 1+3 and keeps the middle 2; n = 1 gives 1+2. Cells past the middle become 0.
  const std::vector<Fold1Case> cases = {
      {{1, 2, 3, 4, 5}, {6, 6, 3, 0, 0}},
      {{1, 2, 3, 4, 5, 6}, {7, 7, 7, 0, 0, 0}},
      {{1, 2, 3}, {4, 2, 0}},
      {{1, 2}, {3, 0}},
  };
  // All cases at once: one pool per case, in one object.
  std::vector<int> sizes;
  // A spectrum of n genes has n+1 cells, so each pool's size is the case length minus 1.
  for (const auto& c : cases) sizes.push_back(static_cast<int>(c.in.size()) - 1);
  AFS a;
  build(a, sizes);
  for (size_t i = 0; i < cases.size(); ++i)
    for (size_t k = 0; k < cases[i].in.size(); ++k) a.jointSFS[i][i][0][k] = cases[i].in[k];
  a.fold1POPAFS();
  for (size_t i = 0; i < cases.size(); ++i)
    for (size_t k = 0; k < cases[i].out.size(); ++k)
      EXPECT_EQ(a.jointSFS[i][i][0][k], cases[i].out[k]) << "n = " << sizes[i] << ", cell " << k;
}

TEST_F(AFSTest, FoldsTwoPoolsOfEqualSize) {
  AFS a;
  build(a, {2, 2});
  // y is the joint block with rows for pool 1 and columns for pool 0.
  double** y = a.jointSFS[1][0];
  double v = 1;
  for (int r = 0; r <= 2; ++r)
    for (int c = 0; c <= 2; ++c) y[r][c] = v++;  // 1..9 row by row
  // Each cell (r,c) takes its point reflection (2-r,2-c) and the reflected cell becomes 0. The
  // centre (1,1) keeps its 5. The anti-diagonal pair (0,2) and (2,0) share 3+7, half each; cells
  // beyond the anti-diagonal become 0.
  a.fold2POPAFS();
  const double expected[3][3] = {
      {1 + 9, 2 + 8, (3 + 7) * 0.5}, {4 + 6, 5, 0}, {(3 + 7) * 0.5, 0, 0}};
  for (int r = 0; r <= 2; ++r)
    for (int c = 0; c <= 2; ++c) EXPECT_EQ(y[r][c], expected[r][c]) << r << "," << c;
}

TEST_F(AFSTest, FoldsTwoPoolsOfDifferentSizeKeepingTheMass) {
  // Hand-folded case: pool 1 of 2 genes against pool 0 of 1 gene (odd total).
  {
    // Pool 1 has 2 genes (rows 0..2) and pool 0 has 1 gene (columns 0..1); cell (r,c) pairs with
    // (2-r,1-c). With an odd total, no cell is its own reflection: (0,0) becomes 1+6, (0,1)
    // becomes 2+5, (1,0) becomes 3+4, and the other three cells become 0.
    AFS a;
    build(a, {1, 2});
    double** y = a.jointSFS[1][0];
    const double in[3][2] = {{1, 2}, {3, 4}, {5, 6}};
    for (int r = 0; r <= 2; ++r)
      for (int c = 0; c <= 1; ++c) y[r][c] = in[r][c];
    a.fold2POPAFS();
    const double out[3][2] = {{1 + 6, 2 + 5}, {3 + 4, 0}, {0, 0}};
    for (int r = 0; r <= 2; ++r)
      for (int c = 0; c <= 1; ++c) EXPECT_EQ(y[r][c], out[r][c]) << r << "," << c;
  }
  // Properties for many shapes: the mass is kept, folding a point-reflected
  // spectrum gives the same result, cells beyond the anti-diagonal are 0.
  const std::vector<std::pair<int, int>> shapes = {{1, 2}, {1, 3}, {2, 3}, {1, 4}, {3, 5},
                                                   {2, 6}, {4, 4}, {3, 3}, {5, 2}};
  for (const auto& shape : shapes) {
    // The first number of each shape is pool 0's size (columns), the second pool 1's (rows).
    const int nj = shape.first, ni = shape.second;
    SCOPED_TRACE("ni = " + std::to_string(ni) + ", nj = " + std::to_string(nj));
    AFS a, b;
    build(a, {nj, ni});
    build(b, {nj, ni});
    double mass = 0;
    for (int r = 0; r <= ni; ++r)
      for (int c = 0; c <= nj; ++c) {
        // Cell values run from 1 to 11 and are not symmetric. b receives the point-reflected
        // layout of a, so folding both must give the same cells.
        const double v = 1 + ((7 * r + 3 * c + r * c) % 11);
        a.jointSFS[1][0][r][c] = v;
        b.jointSFS[1][0][ni - r][nj - c] = v;
        mass += v;
      }
    a.fold2POPAFS();
    b.fold2POPAFS();
    double folded = 0;
    for (int r = 0; r <= ni; ++r)
      for (int c = 0; c <= nj; ++c) {
        folded += a.jointSFS[1][0][r][c];
        EXPECT_EQ(a.jointSFS[1][0][r][c], b.jointSFS[1][0][r][c]) << r << "," << c;
        // A cell lies beyond the anti-diagonal when 2(r+c) exceeds ni+nj.
        if (2 * (r + c) > ni + nj) {
          EXPECT_EQ(a.jointSFS[1][0][r][c], 0.0) << r << "," << c;
        }
      }
    // The totals are compared with DOUBLE_EQ because the folded sum adds the values in a different
    // order.
    EXPECT_DOUBLE_EQ(folded, mass);
  }
}

// Folding an object without cells allocates nothing.
TEST_F(AFSTest, FoldingWithoutCellsDoesNothing) {
  AFS a;
  a.fold1POPAFS();
  a.fold2POPAFS();
  EXPECT_EQ(a.jointSFS, nullptr);
}

TEST_F(AFSTest, NormalisesByTreeLengthOnce) {
  AFS a;
  build(a, {2, 1});
  a.jointSFS[0][0][0][1] = 4;
  a.jointSFS[0][0][0][2] = 1;
  a.jointSFS[1][1][0][0] = 0;  // pool 1: no positive cell
  a.jointSFS[1][0][1][2] = 2;
  a.jointSFS[1][0][0][1] = 8;
  a.totTreeLength = 8;
  // Every cell is divided by totTreeLength 8: 4 becomes 0.5, 1 becomes 0.125, 2 becomes 0.25.
  // minSFS takes the smallest positive cell of each block; pool 1's one-dimensional block has no
  // positive cell, so it keeps the initial value. The call also fills jointSFSnoASM with the
  // relative cells (8/8 = 1).
  a.setAFSRelativeValuesAndComputeMinSFS(false, 0);
  EXPECT_FALSE(a.absoluteValues);
  EXPECT_EQ(a.jointSFS[0][0][0][1], 0.5);
  EXPECT_EQ(a.jointSFS[0][0][0][2], 0.125);
  EXPECT_EQ(a.minSFS[0][0], 0.125);
  EXPECT_EQ(a.minSFS[1][1], AFS_INITIAL_MIN_SFS);
  EXPECT_EQ(a.jointSFS[1][0][1][2], 0.25);
  EXPECT_EQ(a.minSFS[1][0], 0.25);
  ASSERT_NE(a.jointSFSnoASM, nullptr);
  EXPECT_EQ(a.jointSFSnoASM[1][0][0][1], 1.0);

  // Not normalised again until absoluteValues is set, but the kept copy
  // follows the cells.
  a.jointSFS[0][0][0][1] = 3;
  // absoluteValues is now false, so the 3 is not divided again; the kept copy is still refreshed
  // to 3.
  a.setAFSRelativeValuesAndComputeMinSFS(false, 0);
  EXPECT_EQ(a.jointSFS[0][0][0][1], 3.0);
  EXPECT_EQ(a.jointSFSnoASM[0][0][0][1], 3.0);
}

TEST_F(AFSTest, AscertainedSpectraAreNormalisedByTheirOwnSum) {
  AFS a;
  build(a, {2, 2});
  a.jointSFS[0][0][0][1] = 3;
  a.jointSFS[0][0][0][2] = 1;
  a.jointSFS[1][0][2][2] = 5;  // joint spectrum sums to 5
  a.totTreeLength = 1000;      // ignored with ascertainment
  // With ascertainment, each block is divided by its own sum and totTreeLength is not used: 3/4
  // and 1/4 in the diagonal, 5/5 in the joint block. An all-zero block stays 0.
  a.setAFSRelativeValuesAndComputeMinSFS(true, 0);
  EXPECT_EQ(a.jointSFS[0][0][0][1], 0.75);
  EXPECT_EQ(a.jointSFS[0][0][0][2], 0.25);
  EXPECT_EQ(a.jointSFS[1][0][2][2], 1.0);
  EXPECT_EQ(a.jointSFS[1][1][0][1], 0.0);  // all-zero spectrum left as is
  EXPECT_EQ(a.minSFS[0][0], 0.25);
}

TEST_F(AFSTest, MixesForAncestralStateMisidentification) {
  AFS a;
  build(a, {3, 2});
  fillDistinct(a);
  a.totTreeLength = 1;
  // Relative values are made first with p = 0; the copy keeps them for comparison.
  a.setAFSRelativeValuesAndComputeMinSFS(false, 0);
  AFS relative(a);

  a.correctExpectedSFSforASM(0.0);  // p = 0: nothing changes
  for (int k = 0; k <= 3; ++k) EXPECT_EQ(a.jointSFS[0][0][0][k], relative.jointSFS[0][0][0][k]);

  // With p = 1 the one-dimensional cells 1..n-1 swap with n-k while cells 0 and n stay. The joint
  // block is fully point-reflected: (r,c) takes (2-r,3-c).
  a.correctExpectedSFSforASM(1.0);
  const int n0 = 3;
  EXPECT_EQ(a.jointSFS[0][0][0][0], relative.jointSFS[0][0][0][0]);  // ends kept
  EXPECT_EQ(a.jointSFS[0][0][0][n0], relative.jointSFS[0][0][0][n0]);
  for (int k = 1; k < n0; ++k)
    EXPECT_EQ(a.jointSFS[0][0][0][k], relative.jointSFS[0][0][0][n0 - k]);
  for (int r = 0; r <= 2; ++r)
    for (int c = 0; c <= 3; ++c)
      EXPECT_EQ(a.jointSFS[1][0][r][c], relative.jointSFS[1][0][2 - r][3 - c]);

  // Every call starts again from the kept relative cells.
  a.correctExpectedSFSforASM(0.25);
  const double u = relative.jointSFS[1][0][0][1], w = relative.jointSFS[1][0][2][2];
  EXPECT_EQ(a.jointSFS[1][0][0][1], 0.75 * u + 0.25 * w);
  const double x1 = relative.jointSFS[0][0][0][1], x2 = relative.jointSFS[0][0][0][2];
  EXPECT_EQ(a.jointSFS[0][0][0][1], 0.75 * x1 + 0.25 * x2);

  // The normalisation mixes at once when a probability is given.
  AFS b;
  build(b, {3, 2});
  fillDistinct(b);
  b.totTreeLength = 1;
  // Passing p = 0.25 to the normalisation gives the same cells as normalising first and mixing
  // after, while jointSFSnoASM keeps the unmixed value u.
  b.setAFSRelativeValuesAndComputeMinSFS(false, 0.25);
  EXPECT_EQ(b.jointSFS[1][0][0][1], a.jointSFS[1][0][0][1]);
  EXPECT_EQ(b.jointSFSnoASM[1][0][0][1], u);

  // A NaN probability is not screened out: it reaches the cells.
  a.correctExpectedSFSforASM(std::nan(""));
  EXPECT_TRUE(std::isnan(a.jointSFS[1][0][0][0]));
}

TEST_F(AFSTest, AssignmentIsADeepCopy) {
  AFS src(true);
  build(src, {2, 3});
  fillDistinct(src);
  src.totTreeLength = 12.5;
  src.totSingletonTreeLength = 2;
  src.numSims = 40;
  src.absoluteValues = false;
  src.invalidExpSum = 0.125;
  src.minSFS[1][0] = 0.5;
  src.singletonTreeLength[1][1] = 3;

  AFS dst(false);
  // The target takes the flags, tags, lengths, counts, minSFS and singleton lengths. The source
  // has no kept copy, so the target's stays null.
  dst = src;
  EXPECT_TRUE(dst.isMAF);
  EXPECT_STREQ(dst.popFileTag, "_MAFpop");
  EXPECT_EQ(dst.totTreeLength, 12.5L);
  EXPECT_EQ(dst.totSingletonTreeLength, 2.0L);
  EXPECT_EQ(dst.numSims, 40);
  EXPECT_FALSE(dst.absoluteValues);
  EXPECT_EQ(dst.invalidExpSum, 0.125);
  EXPECT_TRUE(dst.arraysCreated);
  EXPECT_EQ(dst.totSampSize, 5);
  EXPECT_EQ(dst.minSFS[1][0], 0.5);
  EXPECT_EQ(dst.singletonTreeLength[1][1], 3.0);
  EXPECT_EQ(dst.jointSFSnoASM, nullptr);
  // Later writes to the source leave the target's 233 (1+200+30+2) and its diagonal cell base+2 =
  // 3.
  src.jointSFS[1][0][3][2] = -1;
  src.jointSFS[0][0][0][2] = -1;
  EXPECT_EQ(dst.jointSFS[1][0][3][2], 1 + 200 + 30 + 2);
  EXPECT_EQ(dst.jointSFS[0][0][0][2], 3.0);

  dst = dst;  // self-assignment keeps everything
  EXPECT_EQ(dst.jointSFS[1][0][3][2], 1 + 200 + 30 + 2);

  AFS copied(dst);
  EXPECT_EQ(copied.jointSFS[1][1][0][3], dst.jointSFS[1][1][0][3]);
  // The copy constructor gives the copy its own cell storage.
  EXPECT_NE(copied.jointSFS, dst.jointSFS);

  AFS noCells;
  // Assigning an object without cells leaves the target with none and with the derived-allele
  // tags.
  dst = noCells;
  EXPECT_EQ(dst.jointSFS, nullptr);
  EXPECT_EQ(dst.minSFS, nullptr);
  EXPECT_STREQ(dst.popFileTag, "_DAFpop");
}

TEST_F(AFSTest, SumsSpectraCellWise) {
  AFS a, b;
  build(a, {2, 1});
  build(b, {2, 1});
  fillDistinct(a, 1);
  fillDistinct(b, 1000);
  a.totTreeLength = 1;
  b.totTreeLength = 2;
  a.totSingletonTreeLength = 0.5;
  b.totSingletonTreeLength = 0.25;
  a.numSims = 3;
  b.numSims = 4;
  a.singletonTreeLength[1][0] = 1;
  b.singletonTreeLength[1][0] = 2;
  b.singletonTreeLength[0][0] = 5;
  AFS expected;
  build(expected, {2, 1});
  // expected holds the cell-wise sums of a and b, computed before addSpectrum changes a.
  for (int k = 0; k <= 2; ++k)
    expected.jointSFS[0][0][0][k] = a.jointSFS[0][0][0][k] + b.jointSFS[0][0][0][k];
  for (int r = 0; r <= 1; ++r)
    for (int c = 0; c <= 2; ++c)
      expected.jointSFS[1][0][r][c] = a.jointSFS[1][0][r][c] + b.jointSFS[1][0][r][c];

  // The copy is taken before a is changed, so both calls add b to the same starting cells.
  AFS withSingletons(a);
  withSingletons.addSpectrum(b, true);
  a.addSpectrum(b, false);
  for (int k = 0; k <= 2; ++k) EXPECT_EQ(a.jointSFS[0][0][0][k], expected.jointSFS[0][0][0][k]);
  for (int r = 0; r <= 1; ++r)
    for (int c = 0; c <= 2; ++c) EXPECT_EQ(a.jointSFS[1][0][r][c], expected.jointSFS[1][0][r][c]);
  // The tree lengths add up (1+2 and 0.5+0.25), but numSims does not.
  EXPECT_EQ(a.totTreeLength, 3.0L);
  EXPECT_EQ(a.totSingletonTreeLength, 0.75L);
  EXPECT_EQ(a.numSims, 3);  // not summed
  // With the flag false, the singleton lengths stay as they were; with it true they add up per
  // block: 1+2 = 3, and 0+5 = 5.
  EXPECT_EQ(a.singletonTreeLength[1][0], 1.0);
  EXPECT_EQ(withSingletons.singletonTreeLength[1][0], 3.0);
  EXPECT_EQ(withSingletons.singletonTreeLength[0][0], 5.0);

  // Into an object without cells: a full copy, tags and counts included.
  AFS empty(false);
  AFS maf(true);
  build(maf, {2, 1});
  maf.numSims = 9;
  maf.jointSFS[1][0][1][2] = 4;
  // Adding into an object without cells makes a full copy, including isMAF, the tags and numSims.
  empty.addSpectrum(maf, false);
  EXPECT_TRUE(empty.isMAF);
  EXPECT_STREQ(empty.jointFileTag, "_jointMAFpop");
  EXPECT_EQ(empty.numSims, 9);
  EXPECT_EQ(empty.jointSFS[1][0][1][2], 4.0);
}

TEST_F(AFSTest, ResetEmptiesAndDeleteFrees) {
  AFS a;
  build(a, {2, 2});
  fillDistinct(a);
  a.totTreeLength = 4;
  a.minSFS[1][0] = 0.1;
  a.singletonTreeLength[0][0] = 2;
  a.numSims = 5;
  a.absoluteValues = false;
  // resetArrays zeroes the cells, totTreeLength and the singleton lengths and sets minSFS back to
  // its initial value; numSims and absoluteValues are left alone.
  a.resetArrays();
  for (int k = 0; k <= 2; ++k) EXPECT_EQ(a.jointSFS[1][1][0][k], 0.0);
  for (int r = 0; r <= 2; ++r)
    for (int c = 0; c <= 2; ++c) EXPECT_EQ(a.jointSFS[1][0][r][c], 0.0);
  EXPECT_EQ(a.totTreeLength, 0.0L);
  EXPECT_EQ(a.minSFS[1][0], AFS_INITIAL_MIN_SFS);
  EXPECT_EQ(a.singletonTreeLength[0][0], 0.0);
  EXPECT_EQ(a.numSims, 5);
  EXPECT_FALSE(a.absoluteValues);

  // The kept copy is filled from the object's own cells. Then deleteVectors leaves all four array
  // pointers null but arraysCreated still true.
  a.copyJointSFSnoASM(a);
  a.deleteVectors();
  EXPECT_EQ(a.jointSFS, nullptr);
  EXPECT_EQ(a.jointSFSnoASM, nullptr);
  EXPECT_EQ(a.minSFS, nullptr);
  EXPECT_EQ(a.singletonTreeLength, nullptr);
  EXPECT_TRUE(a.arraysCreated);
  // Resetting after the arrays are freed leaves the object unchanged.
  a.resetArrays();  // nothing to reset
}

TEST_F(AFSTest, CopiesAndRescalesCells) {
  AFS a, b;
  build(a, {1, 2});
  build(b, {1, 2});
  fillDistinct(a);
  b.copyAllJointSFS(a);
  EXPECT_EQ(b.jointSFS[1][0][2][1], a.jointSFS[1][0][2][1]);
  // A factor of 4 divides every cell by 4; a factor of 0 leaves the cells as they were.
  b.rescaleSFS(4.0);
  EXPECT_EQ(b.jointSFS[1][0][2][1], a.jointSFS[1][0][2][1] * 0.25);
  b.rescaleSFS(0.0);  // ignored
  EXPECT_EQ(b.jointSFS[1][0][2][1], a.jointSFS[1][0][2][1] * 0.25);
}

TEST_F(AFSTest, ObservedPolymorphicSiteCounts) {
  AFS::numDemes = 0;
  // With numDemes 0 no array is made; with 3, the cells start at 0, and a second call keeps the
  // same array and its values.
  AFS::createTotObsNumPolymSitesArray();
  EXPECT_EQ(AFS::totObsNumPolymSites, nullptr);
  AFS::numDemes = 3;
  AFS::createTotObsNumPolymSitesArray();
  ASSERT_NE(AFS::totObsNumPolymSites, nullptr);
  EXPECT_EQ(AFS::totObsNumPolymSites[2][2], 0.0);
  AFS::totObsNumPolymSites[2][1] = 7;
  double** first = AFS::totObsNumPolymSites;
  AFS::createTotObsNumPolymSitesArray();  // kept as it is
  EXPECT_EQ(AFS::totObsNumPolymSites, first);
  EXPECT_EQ(AFS::totObsNumPolymSites[2][1], 7.0);
  // Freeing works even after numDemes has changed since the array was made.
  AFS::numDemes = 1;  // freeing does not depend on the statics
  AFS::freeTotObsNumPolymSitesArray();
  EXPECT_EQ(AFS::totObsNumPolymSites, nullptr);
}

}  // namespace

#include "coalescent/deme.h"
#include "tests/sfs/demesFixture.h"
#include "sfs/multiSFS.h"

namespace {

TEST_F(AFSTest, SpectraFromADemeCollection) {
  TDemeCollection dc;
  setDemes(dc, {2, 0, 3}, {0, -1, 1});
  AFS::numDemes = 3;
  // Expected to match the array-based case with samples {2,0,3} and pools {0,-1,1}: sizes {2,3,0}
  // and two pools.
  std::vector<int> sizes(3, -1);
  ASSERT_TRUE(getSFSPoolSizes(dc, sizes.data()));
  EXPECT_EQ(sizes, (std::vector<int>{2, 3, 0}));

  AFS a;
  a.createArrays(dc);
  ASSERT_NE(a.jointSFS, nullptr);
  EXPECT_EQ(AFS::numSFSPools, 2);
  EXPECT_EQ(a.totSampSize, 5);
  // Writing the last joint cell shows that pool 1 has 3 genes (rows 0..3) and pool 0 has 2
  // (columns 0..2).
  a.jointSFS[1][0][3][2] = 1;  // the last joint cell exists

  // The statics are set to one deme and one pool before pooling; the pooled spectrum of 5 genes
  // has cells 0..5.
  AFS::numDemes = 1;
  AFS::numSFSPools = 1;
  AFS pooled;
  pooled.createPooledArray(dc);
  EXPECT_EQ(pooled.totSampSize, 5);
  EXPECT_EQ(AFS::sampSize[0], 5);
  pooled.jointSFS[0][0][0][5] = 1;
}

TEST_F(AFSTest, BatchCopiesOfTheExpectedSpectraAreDeep) {
  TDemeCollection dc;
  setDemes(dc, {2, 1}, {0, 1});
  AFS::numDemes = 2;
  dc.expDAF = new AFS(false);
  dc.expDAF->createArrays(dc);
  dc.expDAF->jointSFS[1][0][1][2] = 6;
  dc.expDAF->numSims = 11;
  dc.expMultiSFSMAF = new multiSFS(dc, true);
  ASSERT_TRUE(dc.expMultiSFSMAF->sfsCreated);
  dc.expMultiSFSMAF->multiJointSFS[3] = 2;

  // The collection has only the DAF spectrum and the MAF multi-spectrum set, and the batch holds
  // separate copies of just those two; the other two pointers stay null.
  TExpectedSFS batch(dc);
  EXPECT_FALSE(batch.failed);
  EXPECT_EQ(batch.expMAF, nullptr);
  EXPECT_EQ(batch.expMultiDAF, nullptr);
  ASSERT_NE(batch.expDAF, nullptr);
  ASSERT_NE(batch.expMultiMAF, nullptr);
  EXPECT_NE(batch.expDAF, dc.expDAF);
  EXPECT_NE(batch.expDAF->jointSFS, dc.expDAF->jointSFS);
  EXPECT_EQ(batch.expDAF->jointSFS[1][0][1][2], 6.0);
  EXPECT_EQ(batch.expDAF->numSims, 11);
  EXPECT_NE(batch.expMultiMAF->multiJointSFS, dc.expMultiSFSMAF->multiJointSFS);
  EXPECT_EQ(batch.expMultiMAF->multiJointSFS[3], 2.0);

  // Changing the batch's copy leaves the collection's cell at 6.
  batch.expDAF->jointSFS[1][0][1][2] = 1;  // the collection's spectrum stays
  EXPECT_EQ(dc.expDAF->jointSFS[1][0][1][2], 6.0);

  batch.failed = true;
  // The copy constructor and assignment both take the failed flag and give the new object its own
  // spectra.
  TExpectedSFS copy(batch);
  EXPECT_TRUE(copy.failed);
  EXPECT_NE(copy.expDAF, batch.expDAF);
  EXPECT_EQ(copy.expDAF->jointSFS[1][0][1][2], 1.0);
  TExpectedSFS assigned(dc);
  assigned = copy;
  EXPECT_EQ(assigned.expDAF->jointSFS[1][0][1][2], 1.0);
  EXPECT_TRUE(assigned.failed);
}

TEST_F(AFSTest, ObservedSpectraElementsAreDerivedAlleleSpectra) {
  TObsAFS obs;
  EXPECT_EQ(obs.numObservations, 0);
  EXPECT_EQ(obs.obsMAF, nullptr);
  // Elements made with new AFS[] are default objects: derived-allele tags, isMAF false and no
  // cells.
  obs.obsMAF = new AFS[2];
  obs.obsDAF = new AFS[1];
  obs.numObservations = 2;
  EXPECT_FALSE(obs.obsMAF[1].isMAF);
  EXPECT_STREQ(obs.obsMAF[1].popFileTag, "_DAFpop");
  EXPECT_EQ(obs.obsMAF[0].jointSFS, nullptr);
}

}  // namespace

#include "settings/runWideSettings.h"
#include "settings/simSettings.h"

namespace {

// The run switches the spectra read, restored after each test.
class AFSSettingsTest : public AFSTest {
 protected:
  // Restores the run-wide switches before the base fixture frees the pool statics.
  void TearDown() override {
    resetRunWideSettings();
    AFSTest::TearDown();
  }
};

TEST_F(AFSSettingsTest, SumAndNormalisationFollowTheRunSwitches) {
  for (bool noSingleton : {false, true}) {
    SCOPED_TRACE(noSingleton);
    TSimSettings::noSingleton = noSingleton;
    AFS a, b;
    build(a, {2, 1});
    build(b, {2, 1});
    a.jointSFS[1][0][1][1] = 1;
    b.jointSFS[1][0][1][1] = 2;
    b.singletonTreeLength[1][0] = 4;
    b.totTreeLength = 3;
    // += adds cells and tree lengths; singleton lengths are added only when noSingleton is set,
    // giving 4 instead of 0.
    a += b;
    EXPECT_EQ(a.jointSFS[1][0][1][1], 3.0);
    EXPECT_EQ(a.totTreeLength, 3.0L);
    EXPECT_EQ(a.singletonTreeLength[1][0], noSingleton ? 4.0 : 0.0);
  }

  // The no-argument normalisation reads SNPascertainment and pASM: cells 1 and 3 are divided by
  // their own sum of 4, giving 0.25 and 0.75, and totTreeLength 100 is ignored. Mixing with p = 1
  // then swaps cells 1 and 2 of the 3-gene spectrum.
  TSimSettings::SNPascertainment = true;
  TSimSettings::pASM = 1;
  AFS c;
  build(c, {3});
  c.jointSFS[0][0][0][1] = 1;
  c.jointSFS[0][0][0][2] = 3;
  c.totTreeLength = 100;
  c.setAFSRelativeValuesAndComputeMinSFS();
  EXPECT_EQ(c.jointSFSnoASM[0][0][0][1], 0.25);  // by the spectrum's own sum
  EXPECT_EQ(c.jointSFSnoASM[0][0][0][2], 0.75);
  EXPECT_EQ(c.jointSFS[0][0][0][1], 0.75);  // mixed with p = 1: reversed
  EXPECT_EQ(c.jointSFS[0][0][0][2], 0.25);
}

}  // namespace
