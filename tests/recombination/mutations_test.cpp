// Mutation models: exact properties of the states they leave on every
// branch (microsatellite steps and bounds, standard counts), the SNP branch
// choice with and without ascertainment, saturation of 16-bit states and the
// per-tree mutation counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "siteFixture.h"

using demetest::Model;
using demetest::ModelSpec;
using sitetest::SiteFixture;

namespace {

TBlock block(DataType type, int64_t first, int64_t markers, double rate) {
  TBlock b;
  b.dataType = type;
  b.firstMarker = first;
  b.numMarkers = markers;
  b.lastMarker = first + markers - 1;
  b.mutRate = rate;
  return b;
}

// Where a generator stands in its stream.
std::tuple<int, uint64_t, uint64_t> drawState(GlobalRandom const& g) {
  return std::make_tuple(g.ranIndex, g.s0, g.s1);
}

// A block refused before any draw: nothing placed, no site opened, the
// generator where it stood, the message said.
void expectRefusedUntouched(TDemeCollection& dc, long placed,
                            std::tuple<int, uint64_t, uint64_t> const& before,
                            std::string const& err, char const* message) {
  EXPECT_EQ(placed, 0);
  EXPECT_EQ(dc.curPolSitesInfo->count, 0);
  EXPECT_EQ(drawState(*dc.ranGen), before) << "nothing drawn";
  EXPECT_NE(err.find(message), std::string::npos) << err;
}

TEST(MicrosatBounds, FromTheRangeConstraint) {
  const std::vector<std::vector<int>> cases = {{0, 0, 0},  {2, 0, 1},  {3, -1, 1},
                                               {4, -1, 2}, {5, -2, 2}, {10, -4, 5}};
  TDemeCollection dc;
  for (auto const& c : cases) {
    dc.setMicrosatBounds(c[0]);
    EXPECT_EQ(dc.microsatMin, c[1]) << "R " << c[0];
    EXPECT_EQ(dc.microsatMax, c[2]) << "R " << c[0];
  }
}

// Genealogies of 10 genes from the engine, one locus each, about one
// mutation per branch; every branch is checked against its own count.
struct BranchModel : ::testing::Test {
  sitetest::SavedSwitches saved;
  Model m;
  void SetUp() override {
    demetest::ensureTables();
    consoleOutput = false;
    m.build(ModelSpec({1000}, {10}), 77);
    ASSERT_TRUE(TDemeCollection::allocatePolSitesInfo(1));
    m.dc.curPolSitesInfo = &TDemeCollection::polSitesInfo[0];
  }
  void TearDown() override { TDemeCollection::releasePolSitesInfo(); }
  // Builds the next genealogy with fresh allele arrays.
  bool built = false;
  void nextTree(int) {
    ASSERT_TRUE(built ? m.next() : m.dc.buildTreeNoRecContinousTime());
    built = true;
    m.dc.tree.resetNodePolymSites();
    m.dc.curPolSitesInfo->count = 0;
  }
  int state(TNode const& n) { return m.lastState(n.position); }
};

TEST_F(BranchModel, MicrosatelliteStepsAndBounds) {
  struct Case {
    std::string name;
    double p;
    int R;
  };
  const std::vector<Case> cases = {
      {"StepwiseUnbounded", 0, 0}, {"StepwiseRange4", 0, 4}, {"GeneralisedRange4", 0.5, 4}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    TBlock b = block(MICROSAT, 0, 1, 5e-3);
    b.geomParam = c.p;
    b.rangeConstraint = c.R;
    int fromLowerBound = 0, fromUpperBound = 0, steps = 0;
    for (int g = 0; g < 300; ++g) {
      nextTree(g);
      m.dc.numMutations = 0;
      const long placed = m.dc.sprinkleMicrosatMutationsNoRec(b);
      long counted = 0;
      for (int i = 0; i < 19; ++i) {
        TNode const& n = m.node(i);
        counted += n.numMut;
        if (c.R != 0) {
          EXPECT_GE(state(n), -1);
          EXPECT_LE(state(n), 2);
        }
        if (n.ancestor == nullptr) {
          EXPECT_EQ(state(n), 0);
          continue;
        }
        const int d = state(n) - state(*n.ancestor);
        const int k = static_cast<int>(n.numMut);
        steps += k;
        if (c.p == 0) {  // steps of exactly one repeat
          EXPECT_LE(std::abs(d), k);
          EXPECT_EQ((d + k) % 2, 0);
        }
        if (c.R != 0 && k == 1 && state(*n.ancestor) == -1) {
          EXPECT_GT(d, 0);
          ++fromLowerBound;
        }
        if (c.R != 0 && k == 1 && state(*n.ancestor) == 2) {
          EXPECT_LT(d, 0);
          ++fromUpperBound;
        }
      }
      EXPECT_EQ(placed, counted);
      EXPECT_EQ(m.dc.numMutations, placed);
    }
    EXPECT_GT(steps, 1000);
    if (c.R != 0) {
      EXPECT_GT(fromLowerBound, 10);
      EXPECT_GT(fromUpperBound, 10);
    }
  }
}

TEST_F(BranchModel, StandardStateCountsMutationsFromTheRoot) {
  TBlock b = block(STANDARD, 0, 1, 5e-3);
  for (int g = 0; g < 100; ++g) {
    nextTree(g);
    m.dc.sprinkleStandardMutationsNoRec(b);
    for (int i = 0; i < 19; ++i) {
      TNode const& n = m.node(i);
      const int parent = n.ancestor ? state(*n.ancestor) : 0;
      EXPECT_EQ(state(n), parent + n.numMut) << "node " << i;
    }
  }
}

TEST_F(BranchModel, TransitionProbabilityOneKeepsStatesInTheirPair) {
  int derived = 0;
  for (int g = 0; g < 50; ++g) {
    nextTree(g);
    m.dc.sprinkleDNAMutationsNoRec(0, 1000, 1e-6, 1.0, m.dc.tree.root->calcTreeSizeC());
    for (int i = 0; i < 19; ++i)
      for (int c = 0; c < m.columns(i); ++c) {
        const short s = static_cast<short>(m.state(i, c));
        EXPECT_TRUE(s == 0 || s == 1) << s;
        derived += s;
      }
  }
  EXPECT_GT(derived, 100);
}

// A segment of a few hits at distinct sites walks the tree only as far as
// its hits reach; a tree that does not count its coalescences takes the
// whole walk.  Both leave the same columns, site records, branch counts and
// draws, with the finite-site model and with -I.
TEST(PartialMutationWalk, LeavesTheSitesOfTheWholeWalk) {
  sitetest::SavedSwitches saved;
  demetest::ensureTables();
  consoleOutput = false;
  for (int infinite = 0; infinite < 2; ++infinite) {
    SCOPED_TRACE(infinite);
    TSimSettings::useInfiniteSiteModel = infinite;
    ASSERT_TRUE(TDemeCollection::allocatePolSitesInfo(2));
    Model partial, whole;
    partial.build(ModelSpec({1000}, {12}), 31);
    whole.build(ModelSpec({1000}, {12}), 31);
    partial.dc.curPolSitesInfo = &TDemeCollection::polSitesInfo[0];
    whole.dc.curPolSitesInfo = &TDemeCollection::polSitesInfo[1];
    int walkedPart = 0;
    for (int g = 0; g < 60; ++g) {
      for (Model* x : {&partial, &whole}) {
        ASSERT_TRUE(g > 0 ? x->next() : x->dc.buildTreeNoRecContinousTime());
        x->dc.tree.resetNodePolymSites();
        x->dc.curPolSitesInfo->count = 0;
        x->dc.tree.resetMutationCounts();
      }
      const double length = partial.dc.tree.root->calcTreeSizeC();
      // Segments of 1 to 40 sites, about one hit per 10 sites.
      for (long first = 0, size = 1; first < 2000; first += size, size = 1 + (first * 7) % 40) {
        const double rate = 0.1 / (length * TDemeCollection::CTTimeUnit);
        const long a = partial.dc.sprinkleDNAMutationsNoRec(first, first + size, rate, 0.6, length);
        const int coalescences = whole.dc.tree.numCoalEvents;
        whole.dc.tree.numCoalEvents = 0;
        const long b = whole.dc.sprinkleDNAMutationsNoRec(first, first + size, rate, 0.6, length);
        whole.dc.tree.numCoalEvents = coalescences;
        ASSERT_EQ(a, b);
        if (a > 0 && partial.dc.hitWalkNodes.count < 2 * 12 - 1) ++walkedPart;
      }
      for (int i = 0; i < 2 * 12 - 1; ++i) {
        TNode& p = partial.node(i);
        TNode& w = whole.node(i);
        ASSERT_EQ(p.numMut, w.numMut) << "node " << i;
        ASSERT_EQ(partial.columns(i), whole.columns(i)) << "node " << i;
        for (int c = 0; c < partial.columns(i); ++c)
          ASSERT_EQ(partial.state(i, c), whole.state(i, c)) << "node " << i << " site " << c;
      }
      MY_TArrayAsVector<TPolymSiteInfo> const& ps = *partial.dc.curPolSitesInfo;
      MY_TArrayAsVector<TPolymSiteInfo> const& ws = *whole.dc.curPolSitesInfo;
      ASSERT_EQ(ps.count, ws.count);
      for (int c = 0; c < ps.count; ++c) {
        ASSERT_EQ(ps.data[c].position, ws.data[c].position);
        ASSERT_EQ(ps.data[c].baseOrder, ws.data[c].baseOrder);
      }
    }
    EXPECT_EQ(partial.dc.ranGen->uniform(), whole.dc.ranGen->uniform());
    EXPECT_GT(walkedPart, 500) << "few segments walked only part of the tree";
    TDemeCollection::releasePolSitesInfo();
  }
}

// SNP branch: one SNP per locus when the rate is not positive, on a branch
// chosen in proportion to its length (the root's branch has no length).
TEST_F(SiteFixture, SNPBranchFollowsBranchLengths) {
  m.dc.curPolSitesInfo->delta = 10000;
  const int loci = 20000;
  EXPECT_EQ(m.dc.sprinkleSNPMutationsNoRec(block(SNP, 0, loci, 0.0)), loci);
  ASSERT_EQ(m.dc.curPolSitesInfo->count, loci);
  EXPECT_EQ(m.dc.curPolSitesInfo->data[5].dataType, SNP);
  int tip0 = 0, tip2 = 0;
  for (int c = 0; c < loci; ++c) {
    const std::vector<int> s = column(c);
    EXPECT_EQ(s[6], 0);
    tip0 += s[0] == 1;
    tip2 += s[2] == 1;
  }
  const double p0 = (0.001 + 0.004) / 0.013, p2 = (0.002 + 0.003) / 0.013;
  EXPECT_NEAR(tip0, loci * p0, 5 * std::sqrt(loci * p0 * (1 - p0)));
  EXPECT_NEAR(tip2, loci * p2, 5 * std::sqrt(loci * p2 * (1 - p2)));
}

// With ascertainment on tips 0 and 1 every SNP lies on one of their two
// branches (derived code 3), each half the time.
TEST_F(SiteFixture, AscertainedSNPsFallOnMarkedBranches) {
  TSimSettings::SNPascertainment = true;
  TSimSettings::ascertainedDeme = 0;
  TSimSettings::ascertainedSize = 2;
  m.dc.tree.root->resetBranchAscertainmentScores();
  m.dc.tree.ascMRCA = m.dc.tree.flagSNPAscertainedBranchesNoShuffling(m.dc);
  m.dc.ascTreeLength = 0;
  m.dc.tree.ascMRCA->computeAscertainedTreelength(&m.dc);
  const int loci = 4000;
  m.dc.sprinkleSNPMutationsNoRec(block(SNP, 0, loci, 0.0));
  int tip0 = 0;
  for (int c = 0; c < loci; ++c) {
    const std::vector<int> s = column(c);
    ASSERT_EQ(s[0] + s[1], 3) << "locus " << c;
    EXPECT_EQ(s[2] + s[3] + s[4] + s[5] + s[6], 0);
    tip0 += s[0] == 3;
  }
  EXPECT_NEAR(tip0, loci / 2.0, 5 * std::sqrt(loci * 0.25));
}

TEST_F(SiteFixture, StandardStatesSaturateWithOneWarning) {
  brmtest::CaptureErr err;
  long pos = 0;
  m.dc.tree.root->newAddStandardMutation(40000, pos, 0.0, nullptr, &m.dc);
  m.dc.tree.root->newAddStandardMutation(50000, pos, 0.0, nullptr, &m.dc);
  EXPECT_EQ(column(0), std::vector<int>(7, 32767));
  EXPECT_EQ(column(1), std::vector<int>(7, 32767));
  const std::string text = err.text.str();
  EXPECT_NE(text.find("32767"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

// Mutation counts of a branch are those of the current tree only, and a
// chromosome reports the mutations of all its blocks.
TEST_F(SiteFixture, ChromosomeCountsBelongToTheCurrentTree) {
  TSimSettings dnaOnly, mixed;
  ASSERT_TRUE(dnaOnly.createNewChromStructures(1));
  ASSERT_TRUE(mixed.createNewChromStructures(1));
  TBlock micro = block(MICROSAT, 0, 5, 1e-3);
  TBlock dna = block(DNA, 5, 1000, 1e-6);
  dna.transitionRate = 0.5;
  dnaOnly.blocks[0].Add(dna);
  dnaOnly.numBlocks[0] = 1;
  mixed.blocks[0].Add(micro);
  mixed.blocks[0].Add(dna);
  mixed.numBlocks[0] = 2;
  for (int round = 0; round < 2; ++round) {
    startChromosome(0);
    m.dc.curPolSitesInfo->count = 0;
    m.dc.numMutations = 0;
    const long placed = m.dc.sprinkleMutationsNoRec(dnaOnly, 0, 0);
    EXPECT_GT(placed, 5);
    long sum = 0;
    for (int i = 0; i < 7; ++i) sum += m.node(i).numMut;
    EXPECT_EQ(sum, placed) << "round " << round;
  }
  startChromosome(0);
  m.dc.curPolSitesInfo->count = 0;
  m.dc.numMutations = 0;
  const long placed = m.dc.sprinkleMutationsNoRec(mixed, 0, 0);
  EXPECT_EQ(m.dc.numMutations, placed);
  MY_TArrayAsVector<TPolymSiteInfo> const& sites = *m.dc.curPolSitesInfo;
  ASSERT_GT(sites.count, 5);
  for (int i = 0; i < sites.count; ++i)
    EXPECT_EQ(sites.data[i].dataType, i < 5 ? MICROSAT : DNA) << "site " << i;
  EXPECT_GT(placed, sites.count - 5);  // the DNA hits plus the microsatellite steps
}

// The fixture's tree is 0.013 CT units long: a rate r per marker gives
// 13000 r mutations expected per locus. A block expected beyond the cap of
// the hits of a DNA block (2^30 - 1) is refused before anything is drawn or
// opened; a block below it is placed (standard markers: one draw per
// branch, however many mutations).
TEST_F(SiteFixture, MarkerBlocksBeyondTheMutationCapAreRefusedBeforeAnyDraw) {
  struct Case {
    DataType type;
    double rate;
    bool refused;
    const char* message;
  } cases[] = {
      {MICROSAT, 1e4, true, "Too many microsatellite mutations (1.3e+09 expected) on chromosome 1"},
      {STANDARD, 1e4, true,
       "Too many standard-marker mutations (1.3e+09 expected) on chromosome 1"},
      {STANDARD, 8e3, false, ""},
  };
  for (Case const& c : cases) {
    startChromosome(0);
    m.dc.curPolSitesInfo->count = 0;
    m.dc.ReserveLoci(3);
    m.dc.numMutations = 0;
    const auto before = drawState(*m.dc.ranGen);
    brmtest::CaptureErr err;
    TBlock b = block(c.type, 0, 10, c.rate);
    const long placed = c.type == MICROSAT ? m.dc.sprinkleMicrosatMutationsNoRec(b)
                                           : m.dc.sprinkleStandardMutationsNoRec(b);
    EXPECT_EQ(m.dc.siteDataFailed, c.refused) << c.rate;
    if (c.refused) {
      expectRefusedUntouched(m.dc, placed, before, err.text.str(), c.message);
    } else {
      EXPECT_EQ(m.dc.curPolSitesInfo->count, 10);
      EXPECT_NEAR(static_cast<double>(placed), 1.04e9, 5 * std::sqrt(1.04e9));
    }
  }
}

// A DNA block is refused before its hits are drawn when they cannot be
// stored: more hits expected than a block holds, or more bytes than the
// memory the batch may take (24 per hit, 18 per site here, and with every
// site in memory (-k 0) the states of the 4 tips in rows that may be a
// third empty: 1.5 bytes a site in 2-bit cells, 12 in 16-bit ones).
TEST_F(SiteFixture, DNABlocksWhoseHitsCannotBeStoredAreRefusedBeforeAnyDraw) {
  const int k = TSimSettings::numPolSitesToKeepInMemory;
  ASSERT_NE(k, 0);
  struct Case {
    double rate;
    double memory;
    int keep;
    bool narrow;  // the run allows small cells
    bool refused;
    const char* message;
  } cases[] = {
      {7.6e-5, 1e6, k, false, false, ""},  // 988 hits expected on 1000 sites: 41,496 bytes
      {7.6e-3, 1e6, k, false, true,        // 98,800 hits: 2,389,200 bytes
       "Too many DNA mutations (98800 expected) on chromosome 1: more than the memory of this "
       "computer can hold; the data set cannot be stored"},
      {1e2, 1e300, k, false, true,
       "Too many DNA mutations (1.3e+09 expected) on chromosome 1: the data set cannot be stored"},
      {7.6e-5, 48000, k, false, false, ""},  // 41,496 bytes
      {7.6e-5, 48000, 0, true, false, ""},   // 42,978 bytes
      {7.6e-5, 48000, 0, false, true,        // 53,352 bytes
       "Too many DNA mutations (988 expected) on chromosome 1: more than the memory of this "
       "computer can hold; the data set cannot be stored"},
      {7.6e-5, 42000, 0, true, true,
       "Too many DNA mutations (988 expected) on chromosome 1: more than the memory of this "
       "computer can hold; the data set cannot be stored"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " in " << c.memory << " bytes, -k " << c.keep
                                    << (c.narrow ? ", small cells" : ""));
    TSimSettings::numPolSitesToKeepInMemory = c.keep;
    m.dc.narrowLoci = c.narrow;
    startChromosome(0);
    m.dc.curPolSitesInfo->count = 0;
    m.dc.ReserveLoci(3);
    m.dc.siteMemoryBytes = c.memory;
    m.dc.blockExpectedMutations = 0;  // a new block
    const auto before = drawState(*m.dc.ranGen);
    brmtest::CaptureErr err;
    const long hits =
        m.dc.sprinkleDNAMutationsNoRec(0, 1000, c.rate, 0.5, m.dc.tree.root->calcTreeSizeC());
    EXPECT_EQ(m.dc.siteDataFailed, c.refused) << c.rate;
    if (c.refused) {
      expectRefusedUntouched(m.dc, hits, before, err.text.str(), c.message);
    } else {
      EXPECT_GT(hits, 800);
      EXPECT_EQ(err.text.str(), "");
    }
  }
}

// The bound of a DNA block counts the tips' cells that its chromosome
// reaches: a later microsatellite block widens the rows, the DNA columns
// with them, so the block is bounded as in 16-bit cells (the 988 hits of
// the table above in 48,000 bytes: held in 2-bit cells, not in 16-bit).
TEST_F(SiteFixture, DNABlockBoundCountsTheCellsOfItsWholeChromosome) {
  const int k = TSimSettings::numPolSitesToKeepInMemory;
  struct Case {
    DataType second;
    bool refused;
  } cases[] = {{SNP, false}, {MICROSAT, true}, {STANDARD, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "second block of type " << c.second);
    TSimSettings s;
    ASSERT_TRUE(s.createNewChromStructures(1));
    s.blocks[0].Add(block(DNA, 0, 1000, 7.6e-5));
    s.blocks[0].Add(block(c.second, 1000, 5, 1e-3));
    s.numBlocks[0] = 2;
    TSimSettings::numPolSitesToKeepInMemory = 0;
    m.dc.narrowLoci = true;
    startChromosome(0);
    m.dc.curPolSitesInfo->count = 0;
    m.dc.ReserveLoci(3);
    m.dc.siteMemoryBytes = 48000;
    m.dc.siteDataFailed = false;
    brmtest::CaptureErr err;
    m.dc.sprinkleMutationsNoRec(s, 0, 0);
    TSimSettings::numPolSitesToKeepInMemory = k;
    EXPECT_EQ(m.dc.siteDataFailed, c.refused);
    EXPECT_EQ(err.text.str().find("Too many DNA mutations (988 expected)") != std::string::npos,
              c.refused)
        << err.text.str();
  }
}

// Once a block has failed, or another batch has, the blocks after it are
// not filled.
TEST_F(SiteFixture, BlocksAfterAFailureAreNotFilled) {
  TSimSettings s;
  ASSERT_TRUE(s.createNewChromStructures(1));
  s.blocks[0].Add(block(DNA, 0, 1000, 1e2));  // 1.3e9 hits expected: refused
  s.blocks[0].Add(block(MICROSAT, 1000, 5, 1e-3));
  s.numBlocks[0] = 2;
  {
    brmtest::CaptureErr err;
    EXPECT_EQ(m.dc.sprinkleMutationsNoRec(s, 0, 0), 0);
    EXPECT_TRUE(m.dc.siteDataFailed);
    EXPECT_EQ(m.dc.curPolSitesInfo->count, 0);
    const std::string text = err.text.str();
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one message: " << text;
  }
  s.blocks[0].data[0].mutRate = 1e-5;
  startChromosome(0);
  m.dc.ReserveLoci(3);
  std::atomic<bool> anotherBatchFailed(true);
  m.dc.dataSetStop = &anotherBatchFailed;
  EXPECT_EQ(m.dc.sprinkleMutationsNoRec(s, 0, 0), 0);
  EXPECT_EQ(m.dc.curPolSitesInfo->count, 0);
  m.dc.dataSetStop = nullptr;
}

}  // namespace
