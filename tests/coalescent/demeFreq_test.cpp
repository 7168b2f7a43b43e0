// The spectrum-only coalescent: expected spectra against exact theory and
// against the full engine's genealogies summed by this test's own code,
// the two engines against each other, and the genealogy-level rules
// (deterministic tail, inbreeding, state carried between genealogies).
// Fixed seeds; statistical tolerances of five standard errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../sfs/spectrumSettings.h"
#include "../support.h"
#include "coalescent/deme.h"
#include "demeModel.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"

using demetest::event;
using demetest::keepAll;
using demetest::Model;
using demetest::ModelSpec;

namespace {

enum class Engine { Growth, Constant, Full };

// The spectrum statics of a run, restored at the end of each test.
class FreqTest : public ::testing::Test {
 public:
  TSavedSpectrumSettings saved;
  std::vector<int> pools;

  void SetUp() override {
    demetest::ensureTables();
    TSimSettings::compDAF = TSimSettings::compMAF = true;
    TSimSettings::isMultiSFS = TSimSettings::computePooledSFS = false;
    TSimSettings::noSingleton = TSimSettings::SNPascertainment = false;
  }

  // Builds the model with the given SFS pools (empty: one per deme) and the
  // expected spectra of the shape set in the statics.
  void build(Model& m, ModelSpec const& s, long seed, std::vector<int> poolsOfDemes = {}) {
    if (poolsOfDemes.empty())
      for (size_t d = 0; d < s.sizes.size(); ++d) poolsOfDemes.push_back(static_cast<int>(d));
    pools = poolsOfDemes;
    TSimSettings::sfsPools = pools.data();
    m.build(s, seed);
    TDemeCollection& dc = m.dc;
    AFS::numDemes = dc.numDemes;
    AFS::numSFSPools = 0;
    for (bool isMAF : {false, true}) {
      if (TSimSettings::isMultiSFS) {
        (isMAF ? dc.expMultiSFSMAF : dc.expMultiSFSDAF) = new multiSFS(dc, isMAF);
      } else {
        AFS* a = new AFS(isMAF);
        a->createArrays(dc);
        (isMAF ? dc.expMAF : dc.expDAF) = a;
      }
    }
  }

  // One genealogy as a spectrum batch runs it: growing demes listed afresh,
  // the engine, the whole-tree pass when asked, the reset.
  static int genealogy(Model& m, Engine e) {
    TDemeCollection& dc = m.dc;
    if (e == Engine::Full) return m.next();
    dc.resetIniNumLineagesAndNumGrowingDemes();
    dc.initialize_growth_rates(m.growth);
    const int r = e == Engine::Growth ? dc.buildTreeNoRecContinousTimeForFreqData()
                                      : dc.buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth();
    if (r == 1 && TSimSettings::computePooledSFS) dc.tree.updateExpAFSForDNASNPs(dc.tree.root, &dc);
    dc.reset(m.sizes, m.growth);
    return r;
  }
};

// Per-pool DAF cells of an AFS (each pool's 1D cells, then each pair
// r-major), or of a genealogy summed here: the same layout.
std::vector<double> cellsOf(AFS const& a) {
  std::vector<double> v;
  for (int i = 0; i < AFS::numSFSPools; ++i)
    v.insert(v.end(), a.jointSFS[i][i][0], a.jointSFS[i][i][0] + AFS::sampSize[i] + 1);
  for (int i = 0; i < AFS::numSFSPools; ++i)
    for (int j = 0; j < i; ++j)
      for (int r = 0; r <= AFS::sampSize[i]; ++r)
        for (int c = 0; c <= AFS::sampSize[j]; ++c) v.push_back(a.jointSFS[i][j][r][c]);
  return v;
}

// This test's own summation of a genealogy's DAF spectrum: genes below each
// node per SFS pool, recursively (n: the pool sizes).
std::vector<int> countBelow(TNode const* x, std::vector<double>& cells, std::vector<int> const& n) {
  const size_t np = n.size();
  std::vector<int> k(np, 0);
  if (x->left == nullptr) {
    k[static_cast<size_t>(TSimSettings::sfsPools[x->sampleDeme])] = 1;
    return k;
  }
  for (TNode const* c : {x->left, x->right}) {
    std::vector<int> kc = countBelow(c, cells, n);
    const double bl = x->time - c->time;
    size_t at = 0;
    for (size_t p = 0; p < np; ++p) {
      cells[at + static_cast<size_t>(kc[p])] += bl;
      at += static_cast<size_t>(n[p] + 1);
    }
    for (size_t p = 0; p < np; ++p)
      for (size_t q = 0; q < p; ++q) {
        cells[at + static_cast<size_t>(kc[p] * (n[q] + 1) + kc[q])] += bl;
        at += static_cast<size_t>((n[p] + 1) * (n[q] + 1));
      }
    for (size_t p = 0; p < np; ++p) k[p] += kc[p];
  }
  return k;
}

// Mean and standard error of each cell over genealogies.
struct CellStats {
  std::vector<double> sum, sumSq;
  int count = 0;
  void add(std::vector<double> const& v) {
    if (sum.empty()) sum.assign(v.size(), 0), sumSq.assign(v.size(), 0);
    for (size_t i = 0; i < v.size(); ++i) sum[i] += v[i], sumSq[i] += v[i] * v[i];
    ++count;
  }
  double mean(size_t i) const { return sum[i] / count; }
  double se(size_t i) const {
    const double m = mean(i);
    return std::sqrt(std::max(0.0, sumSq[i] / count - m * m) / count);
  }
};

// Spectra of `reps` genealogies of one engine, cell by cell.
CellStats spectrumStats(Model& m, Engine e, int reps) {
  CellStats st;
  TDemeCollection& dc = m.dc;
  const std::vector<int> n(AFS::sampSize, AFS::sampSize + AFS::numSFSPools);
  for (int r = 0; r < reps; ++r) {
    if (e == Engine::Full) {
      EXPECT_EQ(r == 0 ? dc.buildTreeNoRecContinousTime() : m.next(), 1);
      std::vector<double> cells(cellsOf(*dc.expDAF).size(), 0.0);
      countBelow(dc.tree.root, cells, n);
      st.add(cells);
    } else {
      dc.expDAF->resetArrays();
      EXPECT_EQ(FreqTest::genealogy(m, e), 1);
      st.add(cellsOf(*dc.expDAF));
    }
  }
  return st;
}

struct EngineCase {
  std::string name;
  std::function<ModelSpec()> model;
  std::vector<Engine> freqEngines;  // compared with the full engine and with each other
};

std::vector<EngineCase> engineCases() {
  return {
      // One deme: the spectrum-only engines take mean waiting times.
      {"OneDemeTen", [] { return ModelSpec({1000}, {10}); }, {Engine::Constant, Engine::Growth}},
      // Two demes of equal size split 500 generations ago.
      {"SplitAt500",
       [] {
         ModelSpec s({1000, 1000}, {3, 3});
         s.events = {keepAll(event(500, 1, 0, 1.0, 1.0))};
         return s;
       },
       {Engine::Constant, Engine::Growth}},
      // Two demes exchanging migrants.
      {"Island",
       [] {
         ModelSpec s({1000, 1000}, {3, 2});
         s.matrices = {{{0, 0.0005}, {0.0005, 0}}};
         return s;
       },
       {Engine::Constant, Engine::Growth}},
      // No migration out of deme 0; at 100 its genes move into a two-deme
      // island, where they migrate.
      {"MigrationStartsAfterAnEvent",
       [] {
         ModelSpec s({1000, 1000, 1000}, {3, 0, 0});
         s.matrices = {{{0, 0, 0}, {0, 0, 0.001}, {0, 0.001, 0}}};
         s.events = {keepAll(event(100, 0, 1, 1.0, 1.0))};
         return s;
       },
       {Engine::Constant, Engine::Growth}},
      // A smaller past: the last deme grows, so its clock stays random.
      {"SmallerPast",
       [] {
         ModelSpec s({10000}, {10});
         s.growth = {-0.0005};
         return s;
       },
       {Engine::Growth}},
  };
}

TEST_F(FreqTest, SpectraAgreeWithTheFullEngine) {
  const int reps = 6000;
  for (EngineCase const& c : engineCases()) {
    SCOPED_TRACE(c.name);
    Model full;
    build(full, c.model(), 11);
    const CellStats ref = spectrumStats(full, Engine::Full, reps);
    std::vector<CellStats> got;
    long seed = 12;
    for (Engine e : c.freqEngines) {
      Model m;
      build(m, c.model(), seed++);
      got.push_back(spectrumStats(m, e, reps));
    }
    for (size_t a = 0; a < got.size(); ++a) {
      for (size_t i = 0; i < ref.sum.size(); ++i) {
        const double se = std::sqrt(ref.se(i) * ref.se(i) + got[a].se(i) * got[a].se(i));
        EXPECT_NEAR(got[a].mean(i), ref.mean(i), 5 * se + 1e-12) << "engine " << a << " cell " << i;
        if (a == 1) {
          const double se2 = std::sqrt(got[0].se(i) * got[0].se(i) + got[1].se(i) * got[1].se(i));
          EXPECT_NEAR(got[1].mean(i), got[0].mean(i), 5 * se2 + 1e-12) << "engines, cell " << i;
        }
      }
    }
  }
}

TEST_F(FreqTest, OneDemeSpectrumIsOneOverIAndItsFold) {
  const int n = 10, reps = 20000;
  double an = 0;
  for (int i = 1; i < n; ++i) an += 1.0 / i;
  for (Engine e : {Engine::Constant, Engine::Growth}) {
    Model m;
    build(m, ModelSpec({1000}, {n}), 3);
    // Normalised cells: ratios of sums, with delta-method errors.
    double L = 0;
    std::vector<std::vector<double>> perD, perM;
    std::vector<double> perL;
    for (int r = 0; r < reps; ++r) {
      m.dc.expDAF->resetArrays();
      m.dc.expMAF->resetArrays();
      ASSERT_EQ(genealogy(m, e), 1);
      perD.push_back(cellsOf(*m.dc.expDAF));
      perM.push_back(cellsOf(*m.dc.expMAF));
      perL.push_back(static_cast<double>(m.dc.expDAF->totTreeLength));
      ASSERT_DOUBLE_EQ(static_cast<double>(m.dc.expMAF->totTreeLength), perL.back());
      L += perL.back();
    }
    const double meanL = L / reps;
    for (int i = 1; i < n; ++i) {
      const double thD = (1.0 / i) / an;
      const double thM = i < n / 2 ? (1.0 / i + 1.0 / (n - i)) / an : i == n / 2 ? thD : 0.0;
      for (int kind = 0; kind < 2; ++kind) {
        auto const& per = kind == 0 ? perD : perM;
        double s = 0;
        for (int r = 0; r < reps; ++r) s += per[static_cast<size_t>(r)][static_cast<size_t>(i)];
        const double ratio = s / L;
        double v = 0;
        for (int r = 0; r < reps; ++r) {
          const double z = per[static_cast<size_t>(r)][static_cast<size_t>(i)] -
                           ratio * perL[static_cast<size_t>(r)];
          v += z * z;
        }
        const double se = std::sqrt(v / reps / reps) / meanL;
        EXPECT_NEAR(ratio, kind == 0 ? thD : thM, 5 * se + 1e-12)
            << (kind == 0 ? "DAF" : "MAF") << " cell " << i << " engine " << static_cast<int>(e);
      }
    }
  }
}

// The incremental path and the whole-tree pass on the same genealogies:
// per pool and pair, and multidimensional; demes in pools of their own or
// two demes pooled together.
TEST_F(FreqTest, IncrementalAndWholeTreePassesAgree) {
  struct PathCase {
    const char* name;
    bool multi;
    std::vector<int> pools;
  };
  const std::vector<PathCase> cases = {{"OwnPools", false, {0, 1, 2}},
                                       {"TwoDemesPooled", false, {0, 0, 1}},
                                       {"MultiOwnPools", true, {0, 1, 2}},
                                       {"MultiTwoDemesPooled", true, {0, 0, 1}}};
  for (PathCase const& c : cases) {
    SCOPED_TRACE(c.name);
    TSimSettings::isMultiSFS = c.multi;
    TSimSettings::noSingleton = true;
    ModelSpec s({1000, 2000, 1000}, {3, 2, 4});
    s.matrices = {{{0, 0.0005, 0}, {0.0005, 0, 0.0005}, {0, 0.0005, 0}}};
    s.events = {keepAll(event(800, 2, 1, 1.0, 1.0))};
    Model m;
    build(m, s, 5, c.pools);
    TDemeCollection& dc = m.dc;
    // The second set of spectra, filled by the whole-tree pass.
    AFS wDAF(false), wMAF(true);
    multiSFS* wmDAF = nullptr;
    multiSFS* wmMAF = nullptr;
    if (c.multi) {
      wmDAF = new multiSFS(*dc.expMultiSFSDAF);
      wmMAF = new multiSFS(*dc.expMultiSFSMAF);
    } else {
      wDAF = *dc.expDAF;
      wMAF = *dc.expMAF;
    }
    AFS* wd = &wDAF;
    AFS* wm = &wMAF;
    for (int r = 0; r < 300; ++r) {
      dc.resetIniNumLineagesAndNumGrowingDemes();
      dc.initialize_growth_rates(m.growth);
      ASSERT_EQ(dc.buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth(), 1);
      std::swap(dc.expDAF, wd);
      std::swap(dc.expMAF, wm);
      std::swap(dc.expMultiSFSDAF, wmDAF);
      std::swap(dc.expMultiSFSMAF, wmMAF);
      dc.tree.updateExpAFSForDNASNPs(dc.tree.root, &dc);
      std::swap(dc.expDAF, wd);
      std::swap(dc.expMAF, wm);
      std::swap(dc.expMultiSFSDAF, wmDAF);
      std::swap(dc.expMultiSFSMAF, wmMAF);
      dc.reset(m.sizes, m.growth);
    }
    auto near = [](std::vector<double> const& a, std::vector<double> const& b, long double la,
                   long double lb) {
      ASSERT_EQ(a.size(), b.size());
      for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], 1e-12 * static_cast<double>(la));
      EXPECT_NEAR(static_cast<double>(la), static_cast<double>(lb),
                  1e-12 * static_cast<double>(la));
    };
    if (c.multi) {
      for (int k = 0; k < 2; ++k) {
        multiSFS const& a = k == 0 ? *dc.expMultiSFSDAF : *dc.expMultiSFSMAF;
        multiSFS const& b = k == 0 ? *wmDAF : *wmMAF;
        near(std::vector<double>(a.multiJointSFS, a.multiJointSFS + a.totSFSEntries),
             std::vector<double>(b.multiJointSFS, b.multiJointSFS + b.totSFSEntries),
             a.totTreeLength, b.totTreeLength);
        EXPECT_NEAR(static_cast<double>(a.totSingletonTreeLength),
                    static_cast<double>(b.totSingletonTreeLength), 1e-12);
        EXPECT_GT(a.totSingletonTreeLength, 0);
      }
      delete wmDAF;
      delete wmMAF;
    } else {
      near(cellsOf(*dc.expDAF), cellsOf(wDAF), dc.expDAF->totTreeLength, wDAF.totTreeLength);
      near(cellsOf(*dc.expMAF), cellsOf(wMAF), dc.expMAF->totTreeLength, wMAF.totTreeLength);
      for (int i = 0; i < AFS::numSFSPools; ++i)
        for (int j = 0; j <= i; ++j)
          EXPECT_NEAR(dc.expMAF->singletonTreeLength[i][j], wMAF.singletonTreeLength[i][j], 1e-12);
    }
  }
}

// Copies a generator's whole state.
void copyGenerator(GlobalRandom& to, GlobalRandom const& from) {
  std::memcpy(to.ranNums, from.ranNums, sizeof to.ranNums);
  std::memcpy(to.logRanNums, from.logRanNums, sizeof to.logRanNums);
  to.ranIndex = from.ranIndex;
  to.logRanIndex = from.logRanIndex;
  to.s0 = from.s0;
  to.s1 = from.s1;
  to.poissonSqrt2Mean = from.poissonSqrt2Mean;
  to.poissonLogMean = from.poissonLogMean;
  to.poissonG = from.poissonG;
  to.poissonLastMean = from.poissonLastMean;
}

// Nothing of a genealogy carries over into the next: the 1000th genealogy
// of a collection equals the first of a fresh collection given the same
// draws, also when a deme dies at an event (and with growth).
TEST_F(FreqTest, LaterGenealogiesStartLikeTheFirst) {
  struct LeakCase {
    const char* name;
    Engine engine;
    std::function<ModelSpec()> model;
  };
  auto dying = [] {
    ModelSpec s({1000, 1000}, {2, 3});
    s.matrices = {{{0, 0.0002}, {0.0002, 0}}};
    // Deme 1's genes join deme 0, then deme 1 dies.
    s.events = {keepAll(event(300, 1, 0, 1.0, 1.0)), keepAll(event(300, 1, 1, 0, 0.0))};
    return s;
  };
  const std::vector<LeakCase> cases = {
      {"DyingDemeConstant", Engine::Constant, dying},
      {"DyingDemeGrowth", Engine::Growth, dying},
      {"GrowthThenResize", Engine::Growth, [] {
         ModelSpec s({10000, 5000}, {3, 2});
         s.growth = {-0.001, 0.0};
         s.matrices = {{{0, 0.0002}, {0.0002, 0}}};
         THistoricalEvent e = keepAll(event(200, 0, 0, 0, 0.5));
         e.keepGrowth = false;
         e.newGrowthRate = 0.0;
         s.events = {e, keepAll(event(400, 1, 0, 1.0, 1.0)), keepAll(event(400, 1, 1, 0, 0.0))};
         return s;
       }}};
  for (LeakCase const& c : cases) {
    SCOPED_TRACE(c.name);
    Model a;
    build(a, c.model(), 9);
    for (int r = 0; r < 999; ++r) ASSERT_EQ(genealogy(a, c.engine), 1);
    Model b;
    build(b, c.model(), 1);
    copyGenerator(*b.rng, *a.rng);
    a.dc.expDAF->resetArrays();
    ASSERT_EQ(genealogy(a, c.engine), 1);
    ASSERT_EQ(genealogy(b, c.engine), 1);
    EXPECT_EQ(cellsOf(*a.dc.expDAF), cellsOf(*b.dc.expDAF));
    EXPECT_EQ(a.dc.expDAF->totTreeLength, b.dc.expDAF->totTreeLength);
    EXPECT_EQ(a.rng->ranIndex, b.rng->ranIndex);
    EXPECT_EQ(a.rng->logRanIndex, b.rng->logRanIndex);
  }
}

// One constant deme of 10^6 genes (CT size 1) with three genes: the whole
// genealogy is the deterministic tail, at 1/3 and 1/3 + 1, drawing only
// the slots of the first pair (the second slot drawn again while it equals
// the first).
TEST_F(FreqTest, DeterministicTailOfThreeGenes) {
  for (Engine e : {Engine::Constant, Engine::Growth}) {
    Model m;
    build(m, ModelSpec({1000000}, {3}), 2);
    const int logs = m.rng->logRanIndex, unis = m.rng->ranIndex;
    auto slot = [&m](int i) { return std::min(2, static_cast<int>(m.rng->ranNums[i] * 3)); };
    int pairDraws = 2;
    while (slot(unis + pairDraws - 1) == slot(unis)) ++pairDraws;
    ASSERT_EQ(genealogy(m, e), 1);
    EXPECT_DOUBLE_EQ(m.node(3).time, 1.0 / 3);
    EXPECT_DOUBLE_EQ(m.node(4).time, 1.0 / 3 + 1.0);
    EXPECT_EQ(m.dc.tree.root, &m.node(4));
    EXPECT_EQ(m.rng->logRanIndex, logs);
    EXPECT_EQ(m.rng->ranIndex, unis + pairDraws);
    // Branch lengths: three tips of 1/3, then 1 more for two lineages.
    EXPECT_DOUBLE_EQ(static_cast<double>(m.dc.expDAF->totTreeLength), 3 * (1.0 / 3) + 2 * 1.0);
  }
}

// Genealogies that cannot complete: the count of iterations and the
// message (demes that never meet are refused before the first iteration).
TEST_F(FreqTest, GenealogiesWithoutRoot) {
  struct FailCase {
    const char* name;
    ModelSpec spec;
    int result;
    std::string message;
  };
  const std::vector<FailCase> cases = {
      {"OneGene", ModelSpec({1000}, {1}), 0, "Simulations did not converge. MRCA not found!\n"},
      {"DemesThatNeverMeet", ModelSpec({1000, 1000}, {1, 1}), -1000001,
       "The lineages of the genealogy can never meet: they are in 2 demes (0, 1) that no "
       "migration and no later event join (2 lineages remaining)\n"}};
  for (FailCase const& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    build(m, c.spec, 4);
    brmtest::CaptureErr err;
    EXPECT_EQ(m.dc.buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth(), c.result);
    EXPECT_EQ(err.text.str(), c.message);
  }
}

// Inbred individuals coalesce at their sampling time: present-day genes in
// pairs of tips, and the genes of an ancient sample that joins a deme
// already holding lineages (its tips come after those lineages).
TEST_F(FreqTest, InbredPairsCoalesceAtSampling) {
  for (bool incremental : {true, false}) {
    SCOPED_TRACE(incremental ? "spectra updated while building" : "spectra of the finished tree");
    TSimSettings::computePooledSFS = !incremental;  // pooled spectra are added afterwards
    {
      ModelSpec s({1000}, {4});
      s.F = {1.0};
      Model m;
      build(m, s, 6);
      ASSERT_EQ(m.dc.buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth(), 1);
      EXPECT_EQ(m.node(4).time, 0.0);
      EXPECT_EQ(m.node(4).left, &m.node(0));
      EXPECT_EQ(m.node(4).right, &m.node(1));
      EXPECT_EQ(m.node(5).time, 0.0);
      EXPECT_EQ(m.node(5).left, &m.node(2));
      EXPECT_EQ(m.node(5).right, &m.node(3));
      EXPECT_GT(m.node(6).time, 0.0);
    }
    {
      ModelSpec s({1000000000, 1000000000}, {2, 2});
      s.ages = {0, 20};
      s.F = {0, 1.0};
      s.events = {keepAll(event(10, 0, 1, 1.0, 1.0))};
      Model m;
      build(m, s, 7);
      ASSERT_EQ(m.dc.buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth(), 1);
      TNode& first = m.node(4);
      EXPECT_DOUBLE_EQ(first.time, 20 / TDemeCollection::CTTimeUnit);
      EXPECT_EQ(first.left, &m.node(2));
      EXPECT_EQ(first.right, &m.node(3));
    }
  }
}

// Expected lengths of the branches above i of n genes in one deme of size
// N0 exp(r t) at t generations back: the times E[T_k] spent with k
// lineages from the lineage-count chain (RK4 over 12000 generations, by
// which every genealogy of the test's model has its root), then
// E[L_i] = sum_k k E[T_k] C(n-i-1, k-2) / C(n-1, k-1).  Normalised cells.
std::vector<double> spectrumUnderGrowth(double N0, double r, int n) {
  std::vector<double> P(static_cast<size_t>(n + 1), 0.0), ET(P);
  P[static_cast<size_t>(n)] = 1.0;
  auto deriv = [&](double t, std::vector<double> const& p) {
    std::vector<double> d(p.size(), 0.0);
    for (int k = 2; k <= n; ++k) {
      const double flow = k * (k - 1) / 2.0 / (N0 * std::exp(r * t)) * p[static_cast<size_t>(k)];
      d[static_cast<size_t>(k)] -= flow;
      d[static_cast<size_t>(k - 1)] += flow;
    }
    return d;
  };
  auto step = [](std::vector<double> const& p, std::vector<double> const& d, double h) {
    std::vector<double> q(p);
    for (size_t i = 0; i < q.size(); ++i) q[i] += h * d[i];
    return q;
  };
  const double h = 0.25;
  for (double t = 0; t < 12000; t += h) {
    const auto k1 = deriv(t, P);
    const auto k2 = deriv(t + h / 2, step(P, k1, h / 2));
    const auto k3 = deriv(t + h / 2, step(P, k2, h / 2));
    const auto k4 = deriv(t + h, step(P, k3, h));
    for (size_t i = 0; i < P.size(); ++i) {
      const double next = P[i] + h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
      ET[i] += h / 2 * (P[i] + next);
      P[i] = next;
    }
  }
  auto choose = [](int a, int b) {
    double c = 1;
    for (int j = 1; j <= b; ++j) c = c * (a - b + j) / j;
    return c;
  };
  std::vector<double> L(static_cast<size_t>(n + 1), 0.0);
  double total = 0;
  for (int i = 1; i < n; ++i) {
    for (int k = 2; k <= n - i + 1; ++k)
      L[static_cast<size_t>(i)] +=
          k * ET[static_cast<size_t>(k)] * choose(n - i - 1, k - 2) / choose(n - 1, k - 1);
    total += L[static_cast<size_t>(i)];
  }
  for (double& x : L) x /= total;
  return L;
}

// A deme smaller in the past: its waiting times stay random to the root,
// so the spectrum is that of the exact process (mean waiting times would
// put the singleton cell at 0.5338 instead of 0.5368).
TEST_F(FreqTest, GrowingDemeSpectrumMatchesTheory) {
  const int n = 10, reps = 40000;
  const std::vector<double> th = spectrumUnderGrowth(10000, -0.0005, n);
  ModelSpec spec({10000}, {n});
  spec.growth = {-0.0005};
  Model m;
  build(m, spec, 8);
  std::vector<std::vector<double>> per;
  std::vector<double> perL;
  double L = 0;
  for (int r = 0; r < reps; ++r) {
    m.dc.expDAF->resetArrays();
    ASSERT_EQ(genealogy(m, Engine::Growth), 1);
    per.push_back(cellsOf(*m.dc.expDAF));
    perL.push_back(static_cast<double>(m.dc.expDAF->totTreeLength));
    L += perL.back();
  }
  for (int i = 1; i < n; ++i) {
    double s = 0, v = 0;
    for (int r = 0; r < reps; ++r) s += per[static_cast<size_t>(r)][static_cast<size_t>(i)];
    const double ratio = s / L;
    for (int r = 0; r < reps; ++r) {
      const double z = per[static_cast<size_t>(r)][static_cast<size_t>(i)] -
                       ratio * perL[static_cast<size_t>(r)];
      v += z * z;
    }
    const double se = std::sqrt(v) / reps / (L / reps);
    EXPECT_NEAR(ratio, th[static_cast<size_t>(i)], 5 * se) << "cell " << i;
  }
}

}  // namespace
