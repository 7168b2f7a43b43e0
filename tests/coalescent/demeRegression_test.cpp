// Exact output of the engines for fixed seeds: a checksum of the node times,
// the topology and the demes of 100 genealogies per model, with the event
// records of the first trees of recombining chromosomes and the expected
// spectra of the spectrum-only engines.  Any change to the order or the
// values of the random draws, or to the arithmetic of the clocks, changes
// these numbers; a change made only for speed must not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "../recombination/recModel.h"
#include "../sfs/spectrumSettings.h"
#include "coalescent/deme.h"
#include "demeModel.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "tests/support.h"

using demetest::event;
using demetest::keepAll;
using demetest::Model;
using demetest::ModelSpec;

namespace {

using brmtest::Hash;

struct PinnedCase {
  std::string name;
  std::function<ModelSpec()> model;
  long seed;
  uint64_t checksum;
};

void PrintTo(PinnedCase const& c, std::ostream* os) { *os << c.name; }

// The genealogy just built and where the streams of draws stand after it.
void hashGenealogy(Hash& h, Model const& m) {
  TTree const& t = m.dc.tree;
  const int nodes = t.n + t.numCoalEvents;
  h.add(static_cast<uint64_t>(nodes));
  for (int k = 0; k < nodes; ++k) {
    TNode const& x = t.nodes.nodes[k];
    h.add(x.time);
    h.add(static_cast<uint64_t>(x.ancestor ? x.ancestor - &t.nodes.nodes[0] : -1));
    h.add(static_cast<uint64_t>(x.deme));
  }
  h.add(static_cast<uint64_t>(t.root - &t.nodes.nodes[0]));
  h.add(static_cast<uint64_t>(m.rng->ranIndex));
  h.add(static_cast<uint64_t>(m.rng->logRanIndex));
}

uint64_t checksumOf(PinnedCase const& c) {
  demetest::ensureTables();
  Model m;
  m.build(c.model(), c.seed);
  Hash h;
  for (int g = 0; g < 100; ++g) {
    const int ok = g == 0 ? m.dc.buildTreeNoRecContinousTime() : m.next();
    EXPECT_EQ(ok, 1) << "genealogy " << g;
    if (ok != 1) break;
    hashGenealogy(h, m);
  }
  return h.h;
}

class PinnedOutput : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(PinnedOutput, ChecksumOfOneHundredGenealogies) {
  PinnedCase const& c = GetParam();
  EXPECT_EQ(checksumOf(c), c.checksum) << "0x" << std::hex << checksumOf(c);
}

ModelSpec eventsAndGrowth() {
  // Three demes with growth, migration under two matrices, an ancient
  // inbred sample, a partial and a full migration of lineages, a resize
  // that starts growth, a matrix change and a bottleneck.
  ModelSpec s({1000, 2000, 500}, {6, 4, 4});
  s.growth = {0.0, 0.0005, -0.0002};
  s.ages = {0, 0, 150};
  s.F = {0, 0, 0.5};
  s.matrices = {{{0, 0.00123, 0.0005}, {0.002, 0, 0.001}, {0.001, 0.0007, 0}},
                {{0, 0.0001, 0.0001}, {0.0001, 0, 0}, {0.0001, 0, 0}}};
  THistoricalEvent grow = event(400, 1, 1, 0, 1.5, -0.0003, 1);
  THistoricalEvent bot = keepAll(event(1200, 0, 0, 0, 0.8));
  bot.instBot = true;
  s.events = {keepAll(event(300, 2, 0, 0.5, 2.0)), grow, bot, event(2500, 1, 0, 1.0, 1.0, 0.0, 1)};
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Engine, PinnedOutput,
    ::testing::Values(
        PinnedCase{"OneDemeOf50", [] { return ModelSpec({1000}, {50}); }, 11,
                   0xb4675271d29422deull},
        PinnedCase{
            "IslandOfThree",
            [] {
              ModelSpec s({1000, 1000, 1000}, {5, 5, 5});
              s.matrices = {{{0, 0.00123, 0.00123}, {0.00123, 0, 0.00123}, {0.00123, 0.00123, 0}}};
              return s;
            },
            22, 0xf896fda32f82cc4aull},
        PinnedCase{"EventsAndGrowth", eventsAndGrowth, 33, 0x40f4c8ba38653501ull}),
    [](::testing::TestParamInfo<PinnedCase> const& i) { return i.param.name; });

// --- The other engines: spectrum-only, first trees of recombining
// chromosomes and of the two-locus path.

enum class Engine { FreqGrowth, FreqConstant, FirstTree, RandomFirstTree, ExpectedFirstTree };

struct PinnedEngineCase {
  std::string name;
  Engine engine;
  std::function<ModelSpec()> model;
  long seed;
  uint64_t checksum;
};

void PrintTo(PinnedEngineCase const& c, std::ostream* os) { *os << c.name; }

// The run-wide settings these engines read, restored after each case.
class PinnedEngines : public ::testing::TestWithParam<PinnedEngineCase> {
 protected:
  TSavedSpectrumSettings saved;
  void SetUp() override {
    demetest::ensureTables();
    TSimSettings::compDAF = TSimSettings::compMAF = true;
    TSimSettings::isMultiSFS = TSimSettings::computePooledSFS = false;
    TSimSettings::noSingleton = TSimSettings::SNPascertainment = false;
    consoleOutput = false;
  }
};

// Expected spectra of one pool per deme, updated at each coalescence.
void attachSpectra(TDemeCollection& dc) {
  AFS::numDemes = dc.numDemes;
  AFS::numSFSPools = 0;
  for (bool isMAF : {false, true}) {
    AFS* a = new AFS(isMAF);
    a->createArrays(dc);
    (isMAF ? dc.expMAF : dc.expDAF) = a;
  }
}

// Each pool's one-dimensional cells (row 0 of its diagonal entry), then
// each pair's joint cells.
void hashSpectrum(Hash& h, AFS const& a) {
  for (int i = 0; i < AFS::numSFSPools; ++i)
    for (int c = 0; c <= AFS::sampSize[i]; ++c) h.add(a.jointSFS[i][i][0][c]);
  for (int i = 0; i < AFS::numSFSPools; ++i)
    for (int j = 0; j < i; ++j)
      for (int r = 0; r <= AFS::sampSize[i]; ++r)
        for (int c = 0; c <= AFS::sampSize[j]; ++c) h.add(a.jointSFS[i][j][r][c]);
}

void hashRecords(Hash& h, MY_TArrayAsVector<TTinyEvent> const* rec) {
  if (rec == nullptr) return;
  h.add(static_cast<uint64_t>(rec->count));
  for (int k = 0; k < rec->count; ++k) {
    TTinyEvent const& e = rec->data[k];
    h.add(e.time);
    for (int v : {e.kind, e.pos1, e.pos2, e.deme, e.sink, e.histEvent})
      h.add(static_cast<uint64_t>(v));
  }
}

// Genealogy g of the engine, run as its callers run it.
int runEngine(rectest::RecModel& m, Engine e) {
  TDemeCollection& dc = m.dc;
  switch (e) {
    case Engine::FreqGrowth:
    case Engine::FreqConstant: {
      dc.resetIniNumLineagesAndNumGrowingDemes();
      dc.initialize_growth_rates(m.growth);
      const int r = e == Engine::FreqGrowth
                        ? dc.buildTreeNoRecContinousTimeForFreqData()
                        : dc.buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth();
      dc.reset(m.sizes, m.growth);
      return r;
    }
    case Engine::FirstTree:
      return m.first();
    case Engine::RandomFirstTree:
      dc.reset(m.sizes, m.growth);
      return dc.buildRandomFirstTreeForRecCTFast();
    case Engine::ExpectedFirstTree:
      dc.reset(m.sizes, m.growth);
      return dc.buildExpectedFirstTreeForRecCTFast();
  }
  return 0;
}

uint64_t checksumOf(PinnedEngineCase const& c) {
  rectest::RecModel m;
  const bool freq = c.engine == Engine::FreqGrowth || c.engine == Engine::FreqConstant;
  std::vector<int> pools;
  int* const savedPools = TSimSettings::sfsPools;
  if (freq) {
    const ModelSpec spec = c.model();
    for (size_t d = 0; d < spec.sizes.size(); ++d) pools.push_back(static_cast<int>(d));
    TSimSettings::sfsPools = pools.data();
    m.build(spec, c.seed);
    attachSpectra(m.dc);
  } else {
    m.buildRec(c.model(), c.seed);
    // The two-locus path rescales the events before its first trees.
    m.dc.rescaleEventsCT();
  }
  Hash h;
  for (int g = 0; g < 100; ++g) {
    const int ok = runEngine(m, c.engine);
    EXPECT_EQ(ok, 1) << "genealogy " << g;
    if (ok != 1) break;
    hashGenealogy(h, m);
    hashRecords(h, freq ? nullptr : m.dc.tinyEvents);
  }
  if (freq) {
    hashSpectrum(h, *m.dc.expDAF);
    hashSpectrum(h, *m.dc.expMAF);
  }
  TSimSettings::sfsPools = savedPools;
  return h.h;
}

TEST_P(PinnedEngines, ChecksumOfOneHundredGenealogies) {
  PinnedEngineCase const& c = GetParam();
  const uint64_t sum = checksumOf(c);
  EXPECT_EQ(sum, c.checksum) << "0x" << std::hex << sum;
}

ModelSpec island() {
  ModelSpec s({1000, 1000, 1000}, {5, 5, 5});
  s.matrices = {{{0, 0.00123, 0.00123}, {0.00123, 0, 0.00123}, {0.00123, 0.00123, 0}}};
  return s;
}

// Two demes without migration that merge at 500, the elder growing: the
// deterministic tails take over after the merge.
ModelSpec split() {
  ModelSpec s({1000, 2000}, {6, 4});
  s.growth = {0.0, 0.0004};
  s.events = {event(500, 1, 0, 1.0, 1.0)};
  return s;
}

// Without inbreeding, which recombining chromosomes refuse.
ModelSpec eventsAndGrowthOutbred() {
  ModelSpec s = eventsAndGrowth();
  s.F = {};
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Engines, PinnedEngines,
    ::testing::Values(
        PinnedEngineCase{"FreqGrowthIsland", Engine::FreqGrowth, island, 44, 0xb72b71db66deb9a7ull},
        PinnedEngineCase{"FreqGrowthEvents", Engine::FreqGrowth, eventsAndGrowth, 55,
                         0x4d4fa38de0bbae33ull},
        PinnedEngineCase{"FreqConstantIsland", Engine::FreqConstant, island, 44,
                         0xb72b71db66deb9a7ull},
        PinnedEngineCase{"FreqConstantEvents", Engine::FreqConstant, eventsAndGrowth, 55,
                         0x081da3cce9c37c05ull},
        PinnedEngineCase{"FirstTreeIsland", Engine::FirstTree, island, 66, 0x11026e54d5fcfa0bull},
        PinnedEngineCase{"FirstTreeEvents", Engine::FirstTree, eventsAndGrowthOutbred, 77,
                         0xc8e21155ea860217ull},
        PinnedEngineCase{"RandomFirstTreeIsland", Engine::RandomFirstTree, island, 66,
                         0x11026e54d5fcfa0bull},
        PinnedEngineCase{"RandomFirstTreeEvents", Engine::RandomFirstTree, eventsAndGrowthOutbred,
                         77, 0xc8e21155ea860217ull},
        PinnedEngineCase{"ExpectedFirstTreeIsland", Engine::ExpectedFirstTree, island, 66,
                         0x11026e54d5fcfa0bull},
        PinnedEngineCase{"ExpectedFirstTreeEvents", Engine::ExpectedFirstTree,
                         eventsAndGrowthOutbred, 77, 0xc8e21155ea860217ull},
        PinnedEngineCase{"FreqGrowthSplit", Engine::FreqGrowth, split, 88, 0x882fc475f0b05b36ull},
        PinnedEngineCase{"FreqConstantSplit", Engine::FreqConstant, split, 88,
                         0x1d16a39057eb8894ull},
        PinnedEngineCase{"FirstTreeSplit", Engine::FirstTree, split, 99, 0x4f91efb84cd85cdaull},
        PinnedEngineCase{"ExpectedFirstTreeSplit", Engine::ExpectedFirstTree, split, 99,
                         0x2ac70c747b80e184ull}),
    [](::testing::TestParamInfo<PinnedEngineCase> const& i) { return i.param.name; });

}  // namespace
