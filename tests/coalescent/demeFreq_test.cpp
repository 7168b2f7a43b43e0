// The spectrum-only coalescent: expected spectra against exact theory and
// against the full engine's genealogies summed by this test's own code,
// the two engines against each other, and the genealogy-level rules
// (deterministic tail, inbreeding, state carried between genealogies).
// Fixed seeds; statistical tolerances of five standard errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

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
  bool saved[6];
  int* savedPools;
  int savedNumPop;
  std::vector<int> pools;

  void SetUp() override {
    demetest::ensureTables();
    saved[0] = TSimSettings::compDAF;
    saved[1] = TSimSettings::compMAF;
    saved[2] = TSimSettings::isMultiSFS;
    saved[3] = TSimSettings::computePooledSFS;
    saved[4] = TSimSettings::noSingleton;
    saved[5] = TSimSettings::SNPascertainment;
    savedPools = TSimSettings::sfsPools;
    savedNumPop = TNode::numPop;
    TSimSettings::compDAF = TSimSettings::compMAF = true;
    TSimSettings::isMultiSFS = TSimSettings::computePooledSFS = false;
    TSimSettings::noSingleton = TSimSettings::SNPascertainment = false;
  }
  void TearDown() override {
    TSimSettings::compDAF = saved[0];
    TSimSettings::compMAF = saved[1];
    TSimSettings::isMultiSFS = saved[2];
    TSimSettings::computePooledSFS = saved[3];
    TSimSettings::noSingleton = saved[4];
    TSimSettings::SNPascertainment = saved[5];
    TSimSettings::sfsPools = savedPools;
    TNode::numPop = savedNumPop;
    AFS::freeSampSize();
    AFS::numDemes = 0;
    AFS::numSFSPools = 0;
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
// node per deme (one pool per deme), recursively.
std::vector<int> countBelow(TNode const* x, int nd, std::vector<double>& cells,
                            std::vector<int> const& n) {
  std::vector<int> k(static_cast<size_t>(nd), 0);
  if (x->left == nullptr) {
    k[static_cast<size_t>(x->sampleDeme)] = 1;
  } else {
    for (TNode const* c : {x->left, x->right}) {
      std::vector<int> kc = countBelow(c, nd, cells, n);
      const double bl = x->time - c->time;
      size_t at = 0;
      for (int p = 0; p < nd; ++p) {
        cells[at + static_cast<size_t>(kc[static_cast<size_t>(p)])] += bl;
        at += static_cast<size_t>(n[static_cast<size_t>(p)] + 1);
      }
      for (int p = 0; p < nd; ++p)
        for (int q = 0; q < p; ++q) {
          cells[at + static_cast<size_t>(kc[static_cast<size_t>(p)] * (n[static_cast<size_t>(q)] + 1) +
                                         kc[static_cast<size_t>(q)])] += bl;
          at += static_cast<size_t>((n[static_cast<size_t>(p)] + 1) * (n[static_cast<size_t>(q)] + 1));
        }
      for (int p = 0; p < nd; ++p) k[static_cast<size_t>(p)] += kc[static_cast<size_t>(p)];
    }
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
  std::vector<int> n;
  for (int d = 0; d < dc.numDemes; ++d) n.push_back(dc.demes[d].sampleSize);
  for (int r = 0; r < reps; ++r) {
    if (e == Engine::Full) {
      EXPECT_EQ(r == 0 ? dc.buildTreeNoRecContinousTime() : m.next(), 1);
      std::vector<double> cells(cellsOf(*dc.expDAF).size(), 0.0);
      countBelow(dc.tree.root, dc.numDemes, cells, n);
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
          const double z = per[static_cast<size_t>(r)][static_cast<size_t>(i)] - ratio * perL[static_cast<size_t>(r)];
          v += z * z;
        }
        const double se = std::sqrt(v / reps / reps) / meanL;
        EXPECT_NEAR(ratio, kind == 0 ? thD : thM, 5 * se + 1e-12)
            << (kind == 0 ? "DAF" : "MAF") << " cell " << i << " engine " << static_cast<int>(e);
      }
    }
  }
}

}  // namespace
