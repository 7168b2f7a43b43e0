/*
 * Tests the multidimensional site-frequency spectrum: a flat array of cells indexed with the last
 * pool fastest, built from pool sizes that also set the shared static AFS::sampSize. Construction
 * refuses missing pool numbers and too many cells. Run-wide static lists of valid and singleton
 * cells, one slot per kind (0 derived, 1 minor), steer normalisation, the 1e-8 floor, the invalid
 * mass and the singleton rescaling, all done by setSFSRelativeValuesAndComputeMinSFS. The later
 * tests cover misidentification mixing through a kept unmixed copy, sums and copies, coordinates,
 * and the coordinates a deme collection receives.
 */
#include "sfs/multiSFS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "settings/runWideSettings.h"

namespace {

// Every test starts from empty pool statics and run-wide lists and leaves
// them so.
class MultiSFSTest : public ::testing::Test {
 protected:
  // Pool sizes, pool counts and the valid and singleton lists are statics shared by every
  // spectrum, so each test releases them for the next.
  void TearDown() override {
    multiSFS::releaseStaticLists();
    AFS::freeSampSize();
    AFS::numDemes = 0;
    AFS::numSFSPools = 0;
    resetRunWideSettings();
  }

  // One deme per pool, pools in deme order.
  static multiSFS* make(const std::vector<int>& poolSizes, bool isMAF) {
    // The deme count must be in place before the constructor reads the sizes and pools.
    AFS::numDemes = static_cast<int>(poolSizes.size());
    std::vector<int> pools;
    for (size_t d = 0; d < poolSizes.size(); ++d) pools.push_back(static_cast<int>(d));
    // The arguments are deme count, sample size per deme, pool of each deme and spectrum kind.
    return new multiSFS(AFS::numDemes, poolSizes.data(), pools.data(), isMAF);
  }

  // Builds an int list, sized to the items, for the tests to install as a static valid list.
  static MY_TArrayAsVector<int>* list(std::vector<int> const& items) {
    auto* l = new MY_TArrayAsVector<int>(static_cast<int>(items.size()), 10);
    for (int v : items) l->Add(v);
    return l;
  }

  // A null list yields an empty vector, so an absent singleton list compares equal to {}.
  static std::vector<int> items(MY_TArrayAsVector<int> const* l) {
    std::vector<int> out;
    if (l)
      for (int i = 0; i < l->count; ++i) out.push_back(l->data[i]);
    return out;
  }
};

TEST_F(MultiSFSTest, CellsStridesAndFlatIndexLastPoolFastest) {
  multiSFS* s = make({2, 3}, false);
  ASSERT_TRUE(s->sfsCreated);
  // Pools of 2 and 3 genes give (2 + 1) × (3 + 1) = 12 cells. The strides are 4 and 1.
  EXPECT_EQ(s->totSFSEntries, 12);
  EXPECT_EQ(s->totSampSize, 5);
  EXPECT_STREQ(s->multiFileTag, "_DSFS");
  TSFSCoord coord;
  coord.initDadiLikePooledSFS(AFS::sampSize);
  ASSERT_EQ(coord.dim, 2);
  EXPECT_EQ(coord.stride[0], 4);
  EXPECT_EQ(coord.stride[1], 1);

  coord.c[0] = 1;
  coord.c[1] = 2;
  // Coordinate (1, 2) lands on flat cell 1 × 4 + 2 = 6.
  EXPECT_EQ(s->SFS(coord), s->multiJointSFS + 6);
  // This adds one site and sets the coordinate back to zeros, ready for the next site.
  s->incSFSandReset_c(coord);
  EXPECT_EQ(s->multiJointSFS[6], 1.0);
  EXPECT_EQ(coord.c[0], 0);
  EXPECT_EQ(coord.c[1], 0);

  coord.c[0] = 2;
  coord.c[1] = 3;
  // The half increment adds 0.5 at cell 2 × 4 + 3 = 11, the last cell.
  s->incSFSHalfandReset_c(coord);
  EXPECT_EQ(s->multiJointSFS[11], 0.5);
  delete s;
}

TEST_F(MultiSFSTest, DemesWithoutSampleAreLeftOutOfThePools) {
  AFS::numDemes = 3;
  const int sizes[] = {2, 0, 3};
  const int pools[] = {0, -1, 1};
  // Deme 1 has no sample and pool -1, so only two pools remain: 3 × 4 = 12 cells, with the
  // minor-allele tag.
  multiSFS s(3, sizes, pools, true);
  ASSERT_TRUE(s.sfsCreated);
  EXPECT_EQ(AFS::numSFSPools, 2);
  EXPECT_EQ(s.totSFSEntries, 12);
  EXPECT_STREQ(s.multiFileTag, "_MSFS");
}

TEST_F(MultiSFSTest, MissingPoolNumbersBuildNothing) {
  AFS::numDemes = 2;
  const int sizes[] = {2, 3};
  // Pool numbers 0 and 2 leave pool 1 empty. Construction complains and allocates nothing, without
  // flagging the spectrum as too large.
  const int pools[] = {0, 2};
  testing::internal::CaptureStderr();
  multiSFS s(2, sizes, pools, false);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Missing sfs pools"), std::string::npos);
  EXPECT_FALSE(s.sfsCreated);
  EXPECT_EQ(s.multiJointSFS, nullptr);
  EXPECT_FALSE(s.tooLarge);
}

TEST_F(MultiSFSTest, SizeLimitAcceptsAndRefuses) {
  struct Row {
    std::vector<int> sizes;
    bool accepted;
    std::string count;  // printed cell count when refused
  };
  // The cell count is the product of (size + 1): 101³ = 1,030,301 and 5,000,000 are accepted,
  // while 5,000,001 and 171³ = 5,000,211 are refused. Four pools of 2e9 overflow 64 bits, and the
  // count is printed in exponent form.
  const Row rows[] = {
      {{100, 100, 100}, true, ""},                                      // 1,030,301 cells
      {{4999999}, true, ""},                                            // exactly 5,000,000
      {{5000000}, false, "(5000001)"},                                  // one above
      {{170, 170, 170}, false, "(5000211)"},                            // 171^3
      {{2000000000, 2000000000, 2000000000, 2000000000}, false, "e+"},  // beyond 64 bits
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sizes.size());
    testing::internal::CaptureStderr();
    multiSFS* s = make(r.sizes, false);
    std::string err = testing::internal::GetCapturedStderr();
    if (r.accepted) {
      EXPECT_TRUE(s->sfsCreated);
      EXPECT_FALSE(s->tooLarge);
      EXPECT_NE(s->multiJointSFS, nullptr);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_FALSE(s->sfsCreated);
      EXPECT_TRUE(s->tooLarge);
      EXPECT_EQ(s->multiJointSFS, nullptr);
      EXPECT_EQ(err.rfind("Unable to create the multidimensional SFS as its number of cells (", 0),
                0u)
          << err;
      EXPECT_NE(err.find(r.count), std::string::npos) << err;
      EXPECT_NE(err.find(") is out of bounds [1;1e6]\n"), std::string::npos);
      // The refusal is sticky: a second attempt refuses at once, silently.
      testing::internal::CaptureStderr();
      std::vector<int> pools(r.sizes.size());
      for (size_t d = 0; d < pools.size(); ++d) pools[d] = static_cast<int>(d);
      // After a refusal the tooLarge flag makes a rebuild return 0 at once, without a second
      // message.
      EXPECT_EQ(s->createSFSdadiLike(AFS::numDemes, r.sizes.data(), pools.data()), 0);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    delete s;
  }
}

// Batches rebuild their spectra over the same pools: the pool static that is
// already in place is kept, not written again.
TEST_F(MultiSFSTest, RebuildingOverEqualPoolsKeepsThePoolStatic) {
  multiSFS* a = make({2, 3}, false);
  // The address is kept to show that equal pool sizes leave the static array in place.
  const int* before = AFS::sampSize;
  multiSFS* b = make({2, 3}, true);
  EXPECT_EQ(AFS::sampSize, before);
  // Different sizes rewrite the static array: 3 × 5 = 15 cells.
  multiSFS* c = make({2, 4}, false);
  EXPECT_EQ(AFS::sampSize[1], 4);
  EXPECT_EQ(c->totSFSEntries, 15);
  delete a;
  delete b;
  delete c;
}

TEST_F(MultiSFSTest, SingletonListsPerKind) {
  struct Row {
    std::vector<int> sizes;
    bool isMAF;
    std::vector<int> expected;
  };
  // Derived-allele singletons are the cells whose counts total 1. Minor-allele singletons also
  // include total n − 1. For sizes (2, 3) and strides (4, 1), these are (0,1)=1, (1,0)=4, (1,3)=7
  // and (2,2)=10. For (1, 2, 1) with strides (6, 2, 1), the cells are 1, 2 and 6.
  const Row rows[] = {
      {{2, 3}, false, {1, 4}},
      {{2, 3}, true, {1, 4, 7, 10}},  // totals 1 and 4 (n = 5)
      {{2}, true, {1}},               // n = 2: totals 1 and n-1 coincide, listed once
      {{1, 2, 1}, false, {1, 2, 6}},  // strides (6, 2, 1)
      {{1, 1}, true, {1, 2}},         // n = 2 over two pools
  };
  for (const Row& r : rows) {
    multiSFS* s = make(r.sizes, r.isMAF);
    int n = 0;
    for (int v : r.sizes) n += v;
    s->identifySingletonEntries(n);
    // kind maps the derived kind to slot 0 and the minor kind to slot 1.
    EXPECT_EQ(items(multiSFS::singletonSFSEntriesCoord[multiSFS::kind(r.isMAF)]), r.expected)
        << "sizes " << r.sizes.size() << " maf " << r.isMAF;
    delete s;
    multiSFS::releaseStaticLists();
  }
}

TEST_F(MultiSFSTest, SingletonListsOfBothKindsLiveSideBySide) {
  multiSFS* d = make({2, 3}, false);
  multiSFS* m = make({2, 3}, true);
  d->identifySingletonEntries(5);
  m->identifySingletonEntries(5);
  EXPECT_EQ(items(multiSFS::singletonSFSEntriesCoord[0]), (std::vector<int>{1, 4}));
  EXPECT_EQ(items(multiSFS::singletonSFSEntriesCoord[1]), (std::vector<int>{1, 4, 7, 10}));
  // Rebuilding empties the list first.
  d->identifySingletonEntries(5);
  EXPECT_EQ(items(multiSFS::singletonSFSEntriesCoord[0]), (std::vector<int>{1, 4}));
  delete d;
  delete m;
}

TEST_F(MultiSFSTest, NormalisationWithoutValidListFloorsEveryPolymorphicCell) {
  multiSFS* s = make({2}, false);  // cells 0, 1, 2
  s->multiJointSFS[0] = 2.0;
  s->multiJointSFS[1] = 2.0;
  s->multiJointSFS[2] = 0.0;
  // Dividing by tree length 4 gives 0.5, 0.5 and 0. The zero cell is floored to 1e-8, and the
  // cells are then divided by 1 + 1e-8.
  s->totTreeLength = 4.0L;
  s->setSFSRelativeValuesAndComputeMinSFS(static_cast<const multiSFS*>(nullptr), false, false,
                                          false, 0.0);
  const double f = 1.0 / (1.0 + 1e-8);
  EXPECT_DOUBLE_EQ(s->multiJointSFS[0], 0.5 * f);
  EXPECT_DOUBLE_EQ(s->multiJointSFS[1], 0.5 * f);
  EXPECT_DOUBLE_EQ(s->multiJointSFS[2], 1e-8 * f);
  EXPECT_FALSE(s->absoluteValues);
  // A second call does not normalise again.
  s->setSFSRelativeValuesAndComputeMinSFS(static_cast<const multiSFS*>(nullptr), false, false,
                                          false, 0.0);
  EXPECT_DOUBLE_EQ(s->multiJointSFS[0], 0.5 * f);
  delete s;
}

TEST_F(MultiSFSTest, NormalisationByCellSumWithAscertainment) {
  multiSFS* s = make({2}, false);
  s->multiJointSFS[0] = 1.0;
  s->multiJointSFS[1] = 3.0;
  s->multiJointSFS[2] = 4.0;
  s->totTreeLength = 100.0L;  // ignored with ascertainment
  // With ascertainment, the cells are divided by their sum 1 + 3 + 4 = 8 instead of by the tree
  // length.
  s->setSFSRelativeValuesAndComputeMinSFS(static_cast<const multiSFS*>(nullptr), true, false, false,
                                          0.0);
  EXPECT_DOUBLE_EQ(s->multiJointSFS[1], 3.0 / 8.0);
  EXPECT_DOUBLE_EQ(s->multiJointSFS[2], 0.5);
  delete s;
}

TEST_F(MultiSFSTest, ValidListFloorsOnlyValidCellsAndSumsInvalidMass) {
  multiSFS* e = make({2, 1}, false);  // 6 cells, strides (2, 1)
  multiSFS obs(*e);
  const double expCells[] = {0.4, 0.0, 0.3, 0.2, 0.0, 0.1};
  const double obsCells[] = {5, 2, 0, 3, 1, 0};
  for (int i = 0; i < 6; ++i) {
    e->multiJointSFS[i] = expCells[i];
    obs.multiJointSFS[i] = obsCells[i];
  }
  e->totTreeLength = 1.0L;
  // Valid: cells 0, 1 and 3. Cell 4 is observed but not valid; cell 2 is not
  // observed.
  multiSFS::validSFSEntries[0] = list({0, 1, 3});
  // Only valid cells are floored and rescaled by 1/(1 + 1e-8). Cells 2 and 5 keep their relative
  // values, and the zero cell 4 stays 0.
  e->setSFSRelativeValuesAndComputeMinSFS(&obs, false, false, false, 0.0);
  const double f = 1.0 / (1.0 + 1e-8);
  EXPECT_DOUBLE_EQ(e->multiJointSFS[0], 0.4 * f);
  EXPECT_DOUBLE_EQ(e->multiJointSFS[1], 1e-8 * f);  // valid zero floored
  EXPECT_DOUBLE_EQ(e->multiJointSFS[2], 0.3);       // not valid: untouched
  EXPECT_DOUBLE_EQ(e->multiJointSFS[3], 0.2 * f);
  EXPECT_EQ(e->multiJointSFS[4], 0.0);  // zero outside the valid cells stays 0
  EXPECT_DOUBLE_EQ(e->multiJointSFS[5], 0.1);
  // Invalid mass: non-valid cells where the observation counts sites (cell 4: 0).
  EXPECT_DOUBLE_EQ(e->invalidExpSum, 0.0);
  obs.multiJointSFS[5] = 2.0;
  e->absoluteValues = false;
  // Once observed cell 5 holds 2 sites, the next call adds its 0.1 to the invalid mass.
  e->setSFSRelativeValuesAndComputeMinSFS(&obs, false, false, false, 0.0);
  EXPECT_DOUBLE_EQ(e->invalidExpSum, 0.1);
  delete e;
}

TEST_F(MultiSFSTest, MixingComesBeforeTheFloorSoAValidLastCellStaysPositive) {
  multiSFS* e = make({2}, false);  // cells 0, 1, 2
  multiSFS obs(*e);
  obs.multiJointSFS[0] = 10;
  obs.multiJointSFS[1] = 4;
  obs.multiJointSFS[2] = 3;  // sites fixed for the derived allele
  e->multiJointSFS[0] = 6.0;
  e->multiJointSFS[1] = 3.0;
  e->multiJointSFS[2] = 1.0;
  e->totTreeLength = 10.0L;
  multiSFS::validSFSEntries[0] = list({0, 1, 2});
  const double p = 0.1;
  // The fourth argument turns on misidentification mixing with p = 0.1. Relative cells are 0.6,
  // 0.3 and 0.1, and the kept copy zeroes both ends.
  e->setSFSRelativeValuesAndComputeMinSFS(&obs, false, false, true, p);
  // The kept copy holds the relative cells with both ends 0.
  ASSERT_NE(e->multiJointSFSnoASM, nullptr);
  EXPECT_EQ(e->multiJointSFSnoASM[0], 0.0);
  EXPECT_DOUBLE_EQ(e->multiJointSFSnoASM[1], 0.3);
  EXPECT_EQ(e->multiJointSFSnoASM[2], 0.0);
  // Cell 0 is never floored; the emptied last cell is.
  const double f = 1.0 / (1.0 + 1e-8);
  EXPECT_EQ(e->multiJointSFS[0], 0.0);
  // Mixing gives cell 1 = 0.1 × 0.3 + 0.9 × 0.3 = 0.3. It leaves the last cell at 0, which the
  // floor then lifts to 1e-8, so its log stays finite.
  EXPECT_DOUBLE_EQ(e->multiJointSFS[1], 0.3 * f);
  EXPECT_DOUBLE_EQ(e->multiJointSFS[2], 1e-8 * f);
  EXPECT_TRUE(std::isfinite(std::log10(e->multiJointSFS[2])));
  delete e;
}

TEST_F(MultiSFSTest, MinorAlleleSpectrumIsJudgedByTheMinorAlleleLists) {
  multiSFS* m = make({2, 1}, true);
  multiSFS obs(*m);
  for (int i = 0; i < 6; ++i) {
    m->multiJointSFS[i] = 0.0;
    obs.multiJointSFS[i] = 1.0;
  }
  m->multiJointSFS[0] = 1.0;
  m->totTreeLength = 1.0L;
  // The derived-allele list would declare cells 1..5 valid; the minor-allele
  // one only cell 1.
  multiSFS::validSFSEntries[0] = list({1, 2, 3, 4, 5});
  // A minor-allele spectrum reads slot 1. Only cell 1 is floored; cells 2..5 are outside that list
  // and stay 0.
  multiSFS::validSFSEntries[1] = list({1});
  m->setSFSRelativeValuesAndComputeMinSFS(&obs, false, false, false, 0.0);
  const double f = 1.0 / (1.0 + 1e-8);
  EXPECT_DOUBLE_EQ(m->multiJointSFS[1], 1e-8 * f);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(m->multiJointSFS[i], 0.0) << i;
  delete m;
}

TEST_F(MultiSFSTest, ObservedSpectrumOfTheSameKindIsUsed) {
  multiSFS* proto = make({2}, false);
  TObsAFS obs;
  obs.numObservations = 1;
  // Returns null when no spectrum was read.
  EXPECT_EQ(multiSFS::observedOfKind(&obs, true), nullptr);
  obs.obsMultiDAF = new multiSFS[1]{*proto};
  // Only the derived-allele observation was read: it serves both kinds.
  EXPECT_EQ(multiSFS::observedOfKind(&obs, true), obs.obsMultiDAF);
  obs.obsMultiMAF = new multiSFS[1]{*proto};
  // Once a minor-allele observation exists, it is returned for the minor kind, while the derived
  // kind still gets its own observation.
  EXPECT_EQ(multiSFS::observedOfKind(&obs, true), obs.obsMultiMAF);
  EXPECT_EQ(multiSFS::observedOfKind(&obs, false), obs.obsMultiDAF);
  EXPECT_EQ(multiSFS::observedOfKind(nullptr, false), nullptr);
  delete proto;
}

TEST_F(MultiSFSTest, NoSingletonRescalesTheValidCells) {
  multiSFS* e = make({2}, false);
  multiSFS obs(*e);
  obs.multiJointSFS[0] = 10;
  obs.multiJointSFS[1] = 4;  // observed singletons
  obs.multiJointSFS[2] = 1;
  e->multiJointSFS[0] = 0.5;
  e->multiJointSFS[1] = 0.3;
  e->multiJointSFS[2] = 0.2;
  e->totTreeLength = 1.0L;
  // For n = 2 the only singleton cell is 1.
  e->identifySingletonEntries(2);
  ASSERT_EQ(items(multiSFS::singletonSFSEntriesCoord[0]), (std::vector<int>{1}));
  // Without a valid list nothing is rescaled.
  e->setSFSRelativeValuesAndComputeMinSFS(&obs, false, true, false, 0.0);
  EXPECT_DOUBLE_EQ(e->multiJointSFS[1], 0.3);
  multiSFS::validSFSEntries[0] = list({0, 1, 2});
  e->setSFSRelativeValuesAndComputeMinSFS(&obs, false, true, false, 0.0);
  // The remaining valid cells are divided by 1 − 0.3 = 0.7, the mass left after removing the
  // singleton cell.
  EXPECT_DOUBLE_EQ(e->multiJointSFS[0], 0.5 / 0.7);
  EXPECT_DOUBLE_EQ(e->multiJointSFS[2], 0.2 / 0.7);
  delete e;
}

TEST_F(MultiSFSTest, MisidentificationMixingFormula) {
  multiSFS* e = make({3}, false);  // cells 0..3
  for (int i = 0; i < 4; ++i) e->multiJointSFS[i] = 1.0 + i;
  e->copySFSnoASM();
  // Each inner cell i becomes p × cell n − i + (1 − p) × cell i of the unmixed cells: cell 1 = 4 ×
  // 0.25... no, 3 × 0.25 + 2 × 0.75 = 2.25. The end cells become 0.
  e->correctExpectedMultiSFSforASM(0.25);
  EXPECT_EQ(e->multiJointSFS[0], 0.0);
  EXPECT_DOUBLE_EQ(e->multiJointSFS[1], 3.0 * 0.25 + 2.0 * 0.75);
  EXPECT_DOUBLE_EQ(e->multiJointSFS[2], 2.0 * 0.25 + 3.0 * 0.75);
  EXPECT_EQ(e->multiJointSFS[3], 0.0);
  delete e;
}

TEST_F(MultiSFSTest, SumsAndCopies) {
  multiSFS* a = make({2}, false);
  for (int i = 0; i < 3; ++i) a->multiJointSFS[i] = i + 1.0;
  a->totTreeLength = 7.0L;
  a->totSingletonTreeLength = 2.0L;

  // Into an object without cells: a copy of the cells, not of the lengths.
  multiSFS empty(*a);
  empty.deleteVectors();
  empty.totTreeLength = 0.0L;
  empty.totSingletonTreeLength = 0.0L;
  // Adding into an object without cells copies the cells and leaves the tree lengths as they were.
  empty += *a;
  ASSERT_NE(empty.multiJointSFS, nullptr);
  EXPECT_EQ(empty.multiJointSFS[2], 3.0);
  EXPECT_EQ(empty.totTreeLength, 0.0L);
  EXPECT_TRUE(empty.sfsCreated);

  // Into an object with cells: cells and both lengths add.
  empty.totTreeLength = 1.0L;
  // Now both sides hold cells, so the cells add (3 + 3 = 6) and so do the lengths: 1 + 7 = 8 and 0
  // + 2 = 2.
  empty += *a;
  EXPECT_EQ(empty.multiJointSFS[2], 6.0);
  EXPECT_EQ(empty.totTreeLength, 8.0L);
  EXPECT_EQ(empty.totSingletonTreeLength, 2.0L);

  // The copy constructor is deep.
  multiSFS c(*a);
  c.multiJointSFS[0] = 99.0;
  EXPECT_EQ(a->multiJointSFS[0], 1.0);
  EXPECT_EQ(c.totTreeLength, 7.0L);

  // Reset zeroes the cells and the tree length.
  a->resetSFS();
  EXPECT_EQ(a->multiJointSFS[1], 0.0);
  EXPECT_EQ(a->totTreeLength, 0.0L);
  delete a;
}

TEST_F(MultiSFSTest, CoordinateCopiesAndEnumeration) {
  TSFSCoord a;
  const int sizes[] = {2, 3, 1};
  // For sizes (2, 3, 1) the strides are 8 = 4 × 2, 2 and 1.
  a.initFromSizes(3, sizes);
  EXPECT_EQ(a.stride[0], 8);
  EXPECT_EQ(a.stride[1], 2);
  EXPECT_EQ(a.stride[2], 1);
  a.c[1] = 2;
  TSFSCoord b(a);
  b.c[1] = 1;
  EXPECT_EQ(a.c[1], 2);
  // The coordinate (0, 1, 0) has flat index 1 × 2 = 2.
  EXPECT_EQ(b.index(3), 2);
  TSFSCoord none;
  // Assigning an empty coordinate leaves no dimensions and no count array.
  b = none;
  EXPECT_EQ(b.dim, 0);
  EXPECT_EQ(b.c, nullptr);

  // The enumeration numbers coordinates in flat-index order.
  std::map<std::vector<int>, int, index_cmp_t> idx;
  std::vector<int> coord(3, 0);
  int next = 0;
  // The recursion numbers all 3 × 4 × 2 = 24 coordinates. Each number must equal the flat index
  // built from the strides 8, 2 and 1.
  addSFSIndex(idx, coord, sizes, 3, 0, next);
  EXPECT_EQ(next, 24);
  for (auto const& kv : idx) {
    int flat = kv.first[0] * 8 + kv.first[1] * 2 + kv.first[2];
    EXPECT_EQ(kv.second, flat);
  }
}

}  // namespace

#include "coalescent/deme.h"
#include "tests/sfs/demesFixture.h"

namespace {

TEST_F(MultiSFSTest, CollectionSpectrumGivesTheCollectionItsCoordinates) {
  TDemeCollection dc;
  setDemes(dc, {2, 0, 3}, {0, -1, 1});
  AFS::numDemes = 3;
  // Building a spectrum from the collection also gives it three coordinates with the pools'
  // strides (4, 1); the sampleless deme is left out.
  dc.expMultiSFSDAF = new multiSFS(dc, false);
  ASSERT_TRUE(dc.expMultiSFSDAF->sfsCreated);
  EXPECT_EQ(dc.expMultiSFSDAF->totSFSEntries, 12);
  for (TSFSCoord* c : {dc.sfsCoord, dc.sfsCoordLeft, dc.sfsCoordRight}) {
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->dim, 2);
    EXPECT_EQ(c->stride[0], 4);
    EXPECT_EQ(c->stride[1], 1);
  }
  // A second spectrum keeps the coordinates in place.
  TSFSCoord* first = dc.sfsCoord;
  dc.expMultiSFSMAF = new multiSFS(dc, true);
  EXPECT_EQ(dc.sfsCoord, first);
  // With the collection, the minor-allele singleton cells are found as with n = 5.
  dc.expMultiSFSMAF->identifySingletonEntries(&dc);
  EXPECT_EQ(items(multiSFS::singletonSFSEntriesCoord[1]), (std::vector<int>{1, 4, 7, 10}));

  // The collection's full copy deep-copies spectra and coordinates.
  TDemeCollection copy;
  // The collection's assignment copies the spectra and coordinates into new storage, and spectra
  // that were never built stay null.
  copy = dc;
  ASSERT_NE(copy.expMultiSFSDAF, nullptr);
  EXPECT_NE(copy.expMultiSFSDAF, dc.expMultiSFSDAF);
  EXPECT_NE(copy.expMultiSFSDAF->multiJointSFS, dc.expMultiSFSDAF->multiJointSFS);
  EXPECT_EQ(copy.expMultiSFSDAF->totSFSEntries, 12);
  ASSERT_NE(copy.sfsCoordRight, nullptr);
  EXPECT_EQ(copy.sfsCoordRight->stride[0], 4);
  EXPECT_EQ(copy.expMAF, nullptr);

  // One dimension per deme for the deme-indexed coordinate.
  TSFSCoord perDeme;
  // The deme-indexed coordinate keeps the empty deme as a dimension of size 1: stride[0] = (0 + 1)
  // × (3 + 1) = 4, and stride[1] = 3 + 1 = 4.
  perDeme.initDadiLike(&dc);
  ASSERT_EQ(perDeme.dim, 3);
  EXPECT_EQ(perDeme.stride[0], 4);  // (0 + 1) x (3 + 1)
  EXPECT_EQ(perDeme.stride[1], 4);
}

}  // namespace
