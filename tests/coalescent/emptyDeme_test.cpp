// A deme of size 0 is absent from the model until an event gives it a size,
// in every engine: the full engine, the two spectrum-only engines and the
// first tree of a recombining chromosome.  It takes no migrant, so a model
// with such a deme equals the same model without it; once resized it takes
// lineages like any deme.  Fixed seeds, 10^4 genealogies, four standard
// errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "../recombination/recModel.h"
#include "coalescent/deme.h"
#include "demeModel.h"
#include "settings/simSettings.h"

using demetest::event;
using demetest::keepAll;
using demetest::ModelSpec;
using rectest::Moments;

namespace {

enum class Engine { Full, FreqGrowth, FreqConstant, FirstTree };

char const* nameOf(Engine e) {
  switch (e) {
    case Engine::Full:
      return "Full";
    case Engine::FreqGrowth:
      return "FreqGrowth";
    case Engine::FreqConstant:
      return "FreqConstant";
    case Engine::FirstTree:
      return "FirstTree";
  }
  return "";
}

// The spectrum-only engines walk the finished tree for pooled spectra: with
// this flag they build genealogies without any spectrum attached.
class EmptyDeme : public ::testing::TestWithParam<Engine> {
 protected:
  bool savedPooled = false;
  void SetUp() override {
    demetest::ensureTables();
    savedPooled = TSimSettings::computePooledSFS;
    TSimSettings::computePooledSFS = true;
  }
  void TearDown() override { TSimSettings::computePooledSFS = savedPooled; }
};

// Genealogy r of a model, as the callers of each engine run them: the
// first one on the built model, the later ones after the reset.
int genealogy(rectest::RecModel& m, Engine e, int r) {
  TDemeCollection& dc = m.dc;
  switch (e) {
    case Engine::Full:
      return r == 0 ? dc.buildTreeNoRecContinousTime() : m.demetest::Model::next();
    case Engine::FreqGrowth:
    case Engine::FreqConstant: {
      if (r > 0) dc.reset(m.sizes, m.growth);
      dc.resetIniNumLineagesAndNumGrowingDemes();
      dc.initialize_growth_rates(m.growth);
      return e == Engine::FreqGrowth ? dc.buildTreeNoRecContinousTimeForFreqData()
                                     : dc.buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth();
    }
    case Engine::FirstTree:
      return m.first();
  }
  return 0;
}

void buildFor(rectest::RecModel& m, Engine e, ModelSpec const& s, long seed) {
  if (e == Engine::FirstTree)
    m.buildRec(s, seed);
  else
    m.build(s, seed);
}

struct Figures {
  Moments tmrca, segSites;
};

// TMRCA and segregating sites of a 1000-site chromosome (5e-6 per site and
// generation; the sites drawn here, apart from the engine's generator) over
// `reps` genealogies.  Every root lies in `rootDeme` (-1: any deme).
Figures figuresOf(Engine e, ModelSpec const& s, long seed, int reps, int rootDeme) {
  rectest::RecModel m;
  buildFor(m, e, s, seed);
  std::mt19937_64 mut(static_cast<uint64_t>(seed));
  Figures f;
  for (int r = 0; r < reps; ++r) {
    const int ok = genealogy(m, e, r);
    EXPECT_EQ(ok, 1) << nameOf(e) << " genealogy " << r;
    if (ok != 1) break;
    TNode* root = m.dc.tree.root;
    if (rootDeme >= 0) {
      EXPECT_EQ(root->deme, rootDeme);
    }
    f.tmrca.add(root->time * TDemeCollection::CTTimeUnit);
    const double length = root->calcTreeSizeC() * TDemeCollection::CTTimeUnit;
    std::poisson_distribution<int> sites(1000 * 5e-6 * length);
    f.segSites.add(sites(mut));
  }
  return f;
}

// Standardised difference of two means; the spectrum-only engines give
// every genealogy of one deme its expected TMRCA, without spread.
double z(Moments const& a, Moments const& b) {
  const double se = std::sqrt(a.se() * a.se() + b.se() * b.se());
  if (se == 0) return a.mean() == b.mean() ? 0.0 : HUGE_VAL;
  return (a.mean() - b.mean()) / se;
}

TEST_P(EmptyDeme, IsAbsentUntilResized) {
  // Two demes of 1000 and 0 exchanging migrants at 0.01 per generation,
  // against deme 0 alone.
  ModelSpec withEmpty({1000, 0}, {10, 0});
  withEmpty.matrices = {{{0, 0.01}, {0.01, 0}}};
  const ModelSpec alone({1000}, {10});
  const Figures a = figuresOf(GetParam(), withEmpty, 101, 10000, 0);
  const Figures b = figuresOf(GetParam(), alone, 202, 10000, 0);
  const double zT = z(a.tmrca, b.tmrca);
  const double zS = z(a.segSites, b.segSites);
  std::printf(
      "[ figures  ] %s: TMRCA %.1f +- %.1f vs %.1f +- %.1f (z %.2f); S %.2f +- %.2f vs "
      "%.2f +- %.2f (z %.2f)\n",
      nameOf(GetParam()), a.tmrca.mean(), a.tmrca.se(), b.tmrca.mean(), b.tmrca.se(), zT,
      a.segSites.mean(), a.segSites.se(), b.segSites.mean(), b.segSites.se(), zS);
  EXPECT_LT(std::fabs(zT), 4.0);
  EXPECT_LT(std::fabs(zS), 4.0);
}

TEST_P(EmptyDeme, TakesLineagesOnceResized) {
  // Deme 1 has no size until generation 100, when it becomes 2000 gene
  // copies; at 200 the pair of deme 0 moves into it.
  ModelSpec s({1000, 0}, {2, 0});
  THistoricalEvent resize = keepAll(event(100, 1, 1, 0, 2000));
  resize.absoluteResize = true;
  s.events = {resize, keepAll(event(200, 0, 1, 1.0, 1.0))};
  const Figures f = figuresOf(GetParam(), s, 303, 10000, -1);
  const double expected = 1000 * (1 - std::exp(-0.2)) + std::exp(-0.2) * 2000;
  EXPECT_NEAR(f.tmrca.mean(), expected, 4 * f.tmrca.se()) << nameOf(GetParam());
}

INSTANTIATE_TEST_SUITE_P(AllEngines, EmptyDeme,
                         ::testing::Values(Engine::Full, Engine::FreqGrowth, Engine::FreqConstant,
                                           Engine::FirstTree),
                         [](::testing::TestParamInfo<Engine> const& i) {
                           return std::string(nameOf(i.param));
                         });

}  // namespace
