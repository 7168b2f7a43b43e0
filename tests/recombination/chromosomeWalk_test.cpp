// Walk along a recombining chromosome: segments, MRCA lines, console lines,
// trees, and the number of recombinations per site interval.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../coalescent/demeModel.h"
#include "coalescent/deme.h"
#include "settings/simSettings.h"
#include "tests/support.h"

namespace {

TBlock block(DataType type, int64_t first, int64_t markers, double rec, double prevRec, double mu) {
  TBlock b;
  b.dataType = type;
  b.firstMarker = first;
  b.numMarkers = markers;
  b.lastMarker = first + markers - 1;
  b.recRate = rec;
  b.prevBlockRecRate = prevRec;
  b.mutRate = mu;
  return b;
}

// Run-wide switches of the walk, restored at the end.
struct WalkSwitches {
  bool mrca = TSimSettings::recordMRCAs, trees = TSimSettings::outputTree, console = consoleOutput;
  int keep = TSimSettings::numPolSitesToKeepInMemory;
  WalkSwitches(bool console_) {
    TSimSettings::recordMRCAs = true;
    TSimSettings::outputTree = true;
    TSimSettings::numPolSitesToKeepInMemory = 0;
    consoleOutput = console_;
  }
  ~WalkSwitches() {
    TSimSettings::recordMRCAs = mrca;
    TSimSettings::outputTree = trees;
    TSimSettings::numPolSitesToKeepInMemory = keep;
    consoleOutput = console;
    TDemeCollection::releasePolSitesInfo();
  }
};

// A one-deme model of n genes with the given blocks as structure 0 and its
// first tree built.
struct Walk {
  demetest::Model m;
  TSimSettings settings;
  Walk(int n, std::vector<TBlock> const& blocks, long seed, long size = 1000, int chrom = 0) {
    demetest::ensureTables();
    settings.createNewChromStructures(1);
    int64_t sites = 0;
    for (auto const& b : blocks) {
      settings.blocks[0].Add(b);
      sites += b.numMarkers;
    }
    settings.numBlocks[0] = static_cast<int>(blocks.size());
    settings.numSitesPerStructure[0] = sites;
    m.build(demetest::ModelSpec({size}, {n}), seed);
    TDemeCollection& dc = m.dc;
    dc.numSites = sites;
    dc.isRecombining = true;
    // Two site lists, shared by the walks of one test.
    if (TDemeCollection::numPolSitesInfo < 2) TDemeCollection::allocatePolSitesInfo(2);
    dc.curChrom = chrom;
    dc.curPolSitesInfo = &TDemeCollection::polSitesInfo[chrom];
  }
  // First tree then the walk (with the given settings, else its own); the
  // walk's result.
  int run(TSimSettings* shared = nullptr) {
    TDemeCollection& dc = m.dc;
    if (dc.buildFirstTreeForRecCT(0) != 1) return -1;
    dc.tree.resetNodePolymSites();
    return dc.sprinkleMutationsRec(shared ? *shared : settings, 0);
  }
  std::vector<std::string> mrcaLines() {
    std::ostringstream o;
    m.dc.flushWalkOutput(&o, nullptr, nullptr);
    std::vector<std::string> lines;
    std::istringstream in(o.str());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

std::vector<std::string> fields(std::string const& line) {
  std::vector<std::string> f;
  std::istringstream in(line);
  for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
  return f;
}

}  // namespace

TEST(ChromosomeWalk, DNABlockWithoutRecombinationIsOneSegment) {
  WalkSwitches sw(false);
  Walk w(6, {block(DNA, 0, 50, 0.0, 0.0, 1e-5)}, 11);
  ASSERT_EQ(w.run(), 1);
  const auto lines = w.mrcaLines();
  ASSERT_EQ(lines.size(), 1u);
  const auto f = fields(lines[0]);
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0], "0");
  EXPECT_EQ(f[1], "49");
  EXPECT_EQ(f[2], "DNA");
  EXPECT_EQ(std::stol(f[5]), w.m.dc.numMutations);
  EXPECT_EQ(w.m.dc.walkTreeCounter, 1);
  for (int i = 0; i < TDemeCollection::polSitesInfo[0].count; ++i)
    EXPECT_LT(TDemeCollection::polSitesInfo[0].data[i].position, 50);
}

TEST(ChromosomeWalk, MixedChromosomeWithoutRecombination) {
  WalkSwitches sw(true);
  Walk w(4,
         {block(MICROSAT, 0, 3, 0, 0, 1e-4), block(DNA, 3, 20, 0, 0, 1e-5),
          block(STANDARD, 23, 2, 0, 0, 1e-4)},
         12);
  std::ostringstream console;
  std::streambuf* old = std::cout.rdbuf(console.rdbuf());
  const int r = w.run();
  std::cout.rdbuf(old);
  ASSERT_EQ(r, 1);
  const long t = static_cast<long>(w.m.dc.tree.root->time * TDemeCollection::CTTimeUnit);
  const std::string kept = ": " + std::to_string(t) + "\t(0 recs)\n";
  EXPECT_EQ(console.str(),
            "Chrom struct. : 0\nMRCA time on tree at locus 0" + kept +
                "MRCA time on tree at locus 1" + kept + "MRCA time on tree at locus 2" + kept +
                "MRCA time on tree at locus 3" + kept + "MRCA time on tree at locus 23" + kept +
                "MRCA time on tree at locus 24" + kept + "\n");
  const auto lines = w.mrcaLines();
  const char* want[][3] = {{"0", "1", "MICROSAT"}, {"1", "1", "MICROSAT"}, {"2", "1", "MICROSAT"},
                           {"3", "22", "DNA"},     {"0", "1", "STANDARD"}, {"1", "1", "STANDARD"}};
  ASSERT_EQ(lines.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    const auto f = fields(lines[i]);
    ASSERT_EQ(f.size(), 6u) << lines[i];
    EXPECT_EQ(f[0], want[i][0]);
    EXPECT_EQ(f[1], want[i][1]);
    EXPECT_EQ(f[2], want[i][2]);
    EXPECT_EQ(f[4], "0");
  }
  // One tree along the whole chromosome, written once; one site per
  // microsatellite and standard locus.
  EXPECT_EQ(w.m.dc.walkTreeCounter, 1);
  int micro = 0, standard = 0;
  for (int i = 0; i < TDemeCollection::polSitesInfo[0].count; ++i) {
    micro += TDemeCollection::polSitesInfo[0].data[i].dataType == MICROSAT;
    standard += TDemeCollection::polSitesInfo[0].data[i].dataType == STANDARD;
  }
  EXPECT_EQ(micro, 3);
  EXPECT_EQ(standard, 2);
}

TEST(ChromosomeWalk, GeometricSegmentsTileTheBlock) {
  WalkSwitches sw(false);
  const int64_t sites = 3000;
  Walk w(4, {block(DNA, 0, sites, 2e-6, 0.0, 1e-6)}, 21);
  ASSERT_EQ(w.run(), 1);
  const auto lines = w.mrcaLines();
  ASSERT_GE(lines.size(), 3u);
  int64_t next = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto f = fields(lines[i]);
    ASSERT_EQ(f.size(), 6u);
    const int64_t beg = std::stoll(f[0]), end = std::stoll(f[1]);
    EXPECT_EQ(beg, next) << lines[i];
    if (i + 1 < lines.size()) {
      EXPECT_GT(end, beg);  // every segment has at least one site
      next = end;           // end exclusive
    } else {
      EXPECT_EQ(end, sites - 1);  // the last segment ends at the last site inclusive
    }
  }
  // At least one recombination between segments.
  EXPECT_GE(w.m.dc.totNumRecs, static_cast<int>(lines.size()) - 1);
  EXPECT_EQ(w.m.dc.walkTreeCounter, static_cast<int>(lines.size()));
}

// Site intervals of a walk recombine l times on average, l the expected
// recombinations per interval on the tree in force: the sum of the
// recombinations drawn and the sum of l over all intervals differ by no
// more than Poisson noise. With two genes the tree length is twice the root
// time that every MRCA line gives; a segment [beg, end) covers end - beg
// intervals, the recombined one after its last site included, and the last
// segment [beg, end] the end - beg intervals inside it.
TEST(ChromosomeWalk, RecombinationsPerIntervalAverageL) {
  WalkSwitches sw(false);
  const int64_t sites = 4000;
  const double size = 1000, rate = 1.0 / (2 * size);  // l = 1 on a tree of mean length
  double drawn = 0, expected = 0;
  for (long seed : {31, 32, 33}) {
    Walk w(2, {block(DNA, 0, sites, rate, 0.0, 0.0)}, seed, static_cast<long>(size));
    ASSERT_EQ(w.run(), 1);
    const auto lines = w.mrcaLines();
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto f = fields(lines[i]);
      const int64_t beg = std::stoll(f[0]), end = std::stoll(f[1]);
      const double L = 2 * std::stod(f[3]);  // generations
      expected += L * rate * static_cast<double>(end - beg);
    }
    drawn += w.m.dc.totNumRecs;
  }
  EXPECT_GT(expected, 5000);
  EXPECT_NEAR(drawn, expected, 4.5 * std::sqrt(expected));
}

namespace {

struct Moments {
  double mean = 0, var = 0, seMean = 0, seVar = 0;
};

// Segregating sites of R chromosomes of one DNA block (infinite sites).
Moments segregatingSites(int n, int R, double theta, double rho, long seed) {
  const double size = 1000;
  const int64_t sites = 1000;
  const double mu = theta / (2 * size * sites), r = rho / (2 * size * (sites - 1));
  Walk w(n, {block(DNA, 0, sites, r, 0.0, mu)}, seed, static_cast<long>(size));
  std::vector<double> S;
  for (int x = 0; x < R; ++x) {
    if (x > 0) w.m.dc.reset(w.m.sizes, w.m.growth);
    TDemeCollection::polSitesInfo[0].count = 0;
    w.m.dc.recPositions.count = 0;
    EXPECT_EQ(w.run(), 1);
    w.m.dc.flushWalkOutput(nullptr, nullptr, nullptr);
    S.push_back(TDemeCollection::polSitesInfo[0].count);
  }
  Moments m;
  for (double s : S) m.mean += s / R;
  double m2 = 0, m4 = 0;
  for (double s : S) {
    m2 += (s - m.mean) * (s - m.mean) / R;
    m4 += std::pow(s - m.mean, 4) / R;
  }
  m.var = m2 * R / (R - 1);
  m.seMean = std::sqrt(m.var / R);
  m.seVar = std::sqrt((m4 - m2 * m2) / R);
  return m;
}

}  // namespace

TEST(ChromosomeWalk, SegregatingSitesAlongARecombiningChromosome) {
  WalkSwitches sw(false);
  TSimSettings::recordMRCAs = false;
  TSimSettings::outputTree = false;
  const int inf = TSimSettings::useInfiniteSiteModel;
  TSimSettings::useInfiniteSiteModel = 1;
  const int n = 5, R = 1500;
  const double theta = 5;
  double a = 0, b = 0;
  for (int i = 1; i < n; ++i) {
    a += 1.0 / i;
    b += 1.0 / (double(i) * i);
  }
  const double var0 = theta * a + theta * theta * b;
  const Moments free = segregatingSites(n, R, theta, 0.0, 41);
  const Moments rec = segregatingSites(n, R, theta, 10.0, 42);
  TSimSettings::useInfiniteSiteModel = inf;
  EXPECT_NEAR(free.mean, theta * a, 4.5 * free.seMean);
  EXPECT_NEAR(rec.mean, theta * a, 4.5 * rec.seMean);
  EXPECT_NEAR(free.var, var0, 4.5 * free.seVar);
  // Recombination decorrelates the sites: the variance drops well below the
  // linked value, yet stays above the Poisson part theta a_n.
  EXPECT_LT(rec.var, var0 - 4.5 * rec.seVar);
  EXPECT_GT(rec.var, theta * a);
}

namespace {

// Means over chromosomes of one DNA block, with their standard errors.
struct WalkMeans {
  double S = 0, seS = 0, trees = 0, seTrees = 0, recs = 0, seRecs = 0;
};

void meanAndSe(std::vector<double> const& v, double& mean, double& se) {
  mean = 0;
  for (double x : v) mean += x / static_cast<double>(v.size());
  double var = 0;
  for (double x : v) var += (x - mean) * (x - mean) / static_cast<double>(v.size() - 1);
  se = std::sqrt(var / static_cast<double>(v.size()));
}

// R chromosomes of n genes in one deme of `size` copies: segregating sites
// (infinite sites: one site per mutation), trees (one MRCA line each) and
// recombinations per chromosome.
WalkMeans walkMeans(int n, long size, int64_t sites, double r, double mu, int R, long seed) {
  Walk w(n, {block(DNA, 0, sites, r, 0.0, mu)}, seed, size);
  std::vector<double> S, trees, recs;
  for (int x = 0; x < R; ++x) {
    if (x > 0) w.m.dc.reset(w.m.sizes, w.m.growth);
    TDemeCollection::polSitesInfo[0].count = 0;
    w.m.dc.recPositions.count = 0;
    const int before = w.m.dc.totNumRecs;
    EXPECT_EQ(w.run(), 1);
    S.push_back(TDemeCollection::polSitesInfo[0].count);
    trees.push_back(static_cast<double>(w.mrcaLines().size()));
    recs.push_back(w.m.dc.totNumRecs - before);
    // The budget of the walk is ten times the expected recombinations.
    EXPECT_GE(w.m.dc.walkRecombinationLimit, maxChromosomeRecombinations);
  }
  WalkMeans m;
  meanAndSe(S, m.S, m.seS);
  meanAndSe(trees, m.trees, m.seTrees);
  meanAndSe(recs, m.recs, m.seRecs);
  return m;
}

}  // namespace

// Every tree along the chromosome is a coalescent tree, so segregating sites
// follow theta sum 1/i whatever the rate. The number of trees follows from
// the marginal tree too: an interval whose tree in force has total length T
// (generations) holds Poisson(r T) recombinations and starts a new tree when
// it holds any, so E(trees) = 1 + (m - 1) (1 - E exp(-r T)). T is the sum
// over k = 2..n of k times the time with k lineages, exponential of rate
// C(k, 2) / N, which makes each term exponential of rate (k - 1) / 2N, and
// E exp(-r T) = prod over j = 1..n-1 of j / (j + 2 N r). Recombinations
// follow rho sum 1/i. Cases: about one recombination per site interval
// (l = 1 on a tree of the mean length, from about 0.3 to 3 over the trees
// met), and a deme of 20 copies whose trees are often shorter than one
// generation (a pair coalesces within one generation with probability 5%)
// and must recombine all the same. Fixed seeds, four standard errors.
TEST(ChromosomeWalk, TreesAndSegregatingSitesFollowTheMarginalTree) {
  struct WalkCase {
    const char* label;
    int n;
    long size;
    int64_t sites;
    double r, mu;  // per site and generation; r = 0: one recombination per interval
    int R;
    long seed;
  };
  const std::vector<WalkCase> cases = {
      {"one recombination per interval", 10, 1000, 5000, 0.0, 5e-4, 120, 91},
      {"trees shorter than a generation", 2, 20, 100000, 1e-3, 1e-5, 150, 92},
  };
  WalkSwitches sw(false);
  TSimSettings::outputTree = false;
  const int inf = TSimSettings::useInfiniteSiteModel;
  TSimSettings::useInfiniteSiteModel = 1;
  for (WalkCase const& c : cases) {
    SCOPED_TRACE(c.label);
    double a = 0;
    for (int i = 1; i < c.n; ++i) a += 1.0 / i;
    const double size = static_cast<double>(c.size);
    const double r = c.r > 0 ? c.r : 1.0 / (2.0 * size * a);
    const WalkMeans m = walkMeans(c.n, c.size, c.sites, r, c.mu, c.R, c.seed);
    double keep = 1;
    for (int j = 1; j < c.n; ++j) keep *= j / (j + 2.0 * size * r);
    const double theta = 2.0 * size * c.mu * static_cast<double>(c.sites);
    const double rho = 2.0 * size * r * static_cast<double>(c.sites - 1);
    const double trees = 1 + static_cast<double>(c.sites - 1) * (1 - keep);
    std::printf("[ figures  ] %s: S %.1f +- %.1f (theta a_n %.1f), trees %.1f +- %.1f (%.1f), "
                "recombinations %.1f +- %.1f (rho a_n %.1f)\n",
                c.label, m.S, m.seS, theta * a, m.trees, m.seTrees, trees, m.recs, m.seRecs,
                rho * a);
    EXPECT_NEAR(m.S, theta * a, 4 * m.seS);
    EXPECT_NEAR(m.trees, trees, 4 * m.seTrees);
    EXPECT_NEAR(m.recs, rho * a, 4 * m.seRecs);
  }
  TSimSettings::useInfiniteSiteModel = inf;
}

// Two batches sharing the settings write the same MRCA lines and trees
// whichever runs first: the output is kept per batch and written in batch
// order, and tree names count per chromosome.
TEST(ChromosomeWalk, OutputDoesNotDependOnTheOrderOfBatches) {
  WalkSwitches sw(false);
  const std::vector<TBlock> blocks = {block(MICROSAT, 0, 4, 1e-4, 0, 1e-4),
                                      block(DNA, 4, 400, 1e-5, 1e-4, 1e-5)};
  std::string out[2];
  for (int order = 0; order < 2; ++order) {
    Walk a(4, blocks, 51, 1000, 0), b(4, blocks, 52, 1000, 1);
    a.settings.dataSetCounter = 3;
    Walk* first = order == 0 ? &a : &b;
    Walk* second = order == 0 ? &b : &a;
    ASSERT_EQ(first->run(&a.settings), 1);
    ASSERT_EQ(second->run(&a.settings), 1);
    std::ostringstream mrca, trees, mut;
    a.m.dc.flushWalkOutput(&mrca, &trees, &mut);
    b.m.dc.flushWalkOutput(&mrca, &trees, &mut);
    out[order] = mrca.str() + trees.str() + mut.str();
    EXPECT_EQ(a.settings.treeCounter, 0);
    EXPECT_GT(b.m.dc.walkTreeCounter, 1);
  }
  EXPECT_EQ(out[0], out[1]);
  EXPECT_NE(out[0].find("\ttree NumGen_tree_1_3_1_1_pos_0 = [&U] "), std::string::npos);
  EXPECT_NE(out[0].find("\ttree NumMut_tree_1_3_2_2_pos_"), std::string::npos);
}

// A tree that cannot be built fails the chromosome at once: no mutation is
// placed after it and the walk reports the failure.
TEST(ChromosomeWalk, AFailedReplayFailsTheChromosome) {
  WalkSwitches sw(false);
  Walk w(4, {block(DNA, 0, 3000, 2e-6, 0.0, 1e-5)}, 61);
  TDemeCollection& dc = w.m.dc;
  ASSERT_EQ(dc.buildFirstTreeForRecCT(0), 1);
  dc.tree.resetNodePolymSites();
  delete dc.tinyEvents;  // no record to replay from
  dc.tinyEvents = nullptr;
  brmtest::CaptureErr err;
  EXPECT_EQ(dc.sprinkleMutationsRec(w.settings, 0), 0);
  EXPECT_TRUE(dc.walkFailed);
  const auto lines = w.mrcaLines();
  ASSERT_EQ(lines.size(), 1u);  // the first segment only
  const int64_t end = std::stoll(fields(lines[0])[1]);
  for (int i = 0; i < TDemeCollection::polSitesInfo[0].count; ++i)
    EXPECT_LT(TDemeCollection::polSitesInfo[0].data[i].position, end);
  EXPECT_NE(err.text.str().find("no recorded tree to replay"), std::string::npos);
}

// DNA segments whose hits cannot be stored end the walk at the first one:
// one message, no later segment, tree or site.
TEST(ChromosomeWalk, SitesThatCannotBeStoredEndTheWalkAtTheFirstSegment) {
  WalkSwitches sw(false);
  Walk w(4, {block(DNA, 0, 3000, 2e-6, 0.0, 1e-5)}, 61);
  TDemeCollection& dc = w.m.dc;
  dc.siteMemoryBytes = 1;  // not a single hit fits
  brmtest::CaptureErr err;
  EXPECT_EQ(w.run(), 0);
  EXPECT_TRUE(dc.walkFailed);
  EXPECT_TRUE(dc.siteDataFailed);
  EXPECT_EQ(TDemeCollection::polSitesInfo[0].count, 0);
  EXPECT_TRUE(w.mrcaLines().empty());
  const std::string text = err.text.str();
  EXPECT_EQ(text.find("Too many DNA mutations ("), 0u) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one message: " << text;
}

// Standard loci walked one by one on one tree: the mutations expected over
// the loci of the block add up, and the locus that takes them past the cap
// is refused with nothing placed after it. Another batch's failure stops
// the walk at the next locus, silently.
TEST(ChromosomeWalk, LociOfABlockStopAtTheCapOfTheirMutationsOrAtAnotherFailure) {
  WalkSwitches sw(false);
  Walk w(4, {block(STANDARD, 0, 10, 0.0, 0.0, 0.0)}, 5);
  TDemeCollection& dc = w.m.dc;
  ASSERT_EQ(dc.buildFirstTreeForRecCT(0), 1);
  dc.tree.resetNodePolymSites();
  // 0.4 of the cap per locus: the third locus passes it.
  w.settings.blocks[0].data[0].mutRate =
      0.4 * 1073741823.0 / (dc.tree.length() * TDemeCollection::CTTimeUnit);
  {
    brmtest::CaptureErr err;
    EXPECT_EQ(dc.sprinkleMutationsRec(w.settings, 0), 0);
    EXPECT_TRUE(dc.siteDataFailed);
    EXPECT_EQ(TDemeCollection::polSitesInfo[0].count, 2);
    const std::string text = err.text.str();
    const size_t at = text.find("Too many standard-marker mutations (");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("Too many", at + 1), std::string::npos) << "one message: " << text;
  }
  Walk v(4, {block(STANDARD, 0, 10, 0.0, 0.0, 1e-4)}, 5, 1000, 1);
  std::atomic<bool> anotherBatchFailed(true);
  v.m.dc.dataSetStop = &anotherBatchFailed;
  brmtest::CaptureErr err;
  EXPECT_EQ(v.run(), 0);
  EXPECT_TRUE(v.m.dc.walkFailed);
  EXPECT_EQ(TDemeCollection::polSitesInfo[1].count, 1);  // locus 0 only
  EXPECT_EQ(err.text.str(), "");
}

// A chromosome arm of ten genes: its recombinations and segregating sites
// follow rho sum 1/i and theta sum 1/i (the walk draws a recombination on
// the total branch length, mutations likewise).  A shorter arm than a
// Drosophila one, with the same ten genes.
TEST(ChromosomeWalk, ArmOfTenGenesFollowsRhoAndThetaTimesSumOneOverI) {
  WalkSwitches sw(false);
  TSimSettings::outputTree = false;
  const int inf = TSimSettings::useInfiniteSiteModel;
  TSimSettings::useInfiniteSiteModel = 1;
  const int n = 10, R = 60;
  const double size = 10000, sites = 100000, r = 2e-8, mu = 5e-9;
  const double a = [&] {
    double h = 0;
    for (int i = 1; i < n; ++i) h += 1.0 / i;
    return h;
  }();
  const double rho = 2 * size * r * (sites - 1), theta = 2 * size * mu * sites;
  const WalkMeans m =
      walkMeans(n, static_cast<long>(size), static_cast<int64_t>(sites), r, mu, R, 71);
  TSimSettings::useInfiniteSiteModel = inf;
  EXPECT_NEAR(m.recs, rho * a, 4 * m.seRecs);
  EXPECT_NEAR(m.S, theta * a, 4 * m.seS);
}

// The budget scales with the model: a Drosophila-like arm (10^6 gene
// copies, 2.3 x 10^7 sites at 2e-8) expects about 2.6 million
// recombinations at ten genes, and may take ten times as many; a model
// whose expected recombinations exceed what their records can hold is
// refused before its walk, saying so.
TEST(ChromosomeWalk, RecombinationBudgetScalesWithTheModel) {
  WalkSwitches sw(false);
  const int64_t sites = 23000000;
  {
    Walk w(10, {block(DNA, 0, sites, 2e-8, 0.0, 1e-10)}, 81, 1000000);
    TDemeCollection& dc = w.m.dc;
    ASSERT_EQ(dc.buildFirstTreeForRecCT(0), 1);
    ASSERT_TRUE(dc.recombinationBudget(w.settings, 0));
    double a = 0;
    for (int i = 1; i < 10; ++i) a += 1.0 / i;
    const double expected = 2 * 1e6 * 2e-8 * (sites - 1) * a;  // rho sum 1/i
    EXPECT_GT(static_cast<double>(dc.walkRecombinationLimit), 9.9 * expected);
  }
  {
    Walk w(4, {block(MICROSAT, 0, 4, 1.0, 0.0, 0.0)}, 82, 1000000000);
    TDemeCollection& dc = w.m.dc;
    ASSERT_EQ(dc.buildFirstTreeForRecCT(0), 1);
    brmtest::CaptureErr err;
    EXPECT_FALSE(dc.recombinationBudget(w.settings, 0));
    EXPECT_TRUE(dc.walkFailed);
    EXPECT_NE(err.text.str().find("Chromosome 1 cannot be simulated: its "), std::string::npos);
    EXPECT_NE(err.text.str().find("need more position records than the memory"),
              std::string::npos);
  }
}
