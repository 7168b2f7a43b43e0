// Exact output of the engine for fixed seeds: a checksum of the node times,
// the topology and the demes of 100 genealogies per model.  Any change to
// the order or the values of the random draws, or to the arithmetic of the
// clocks, changes these numbers; a change made only for speed must not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "coalescent/deme.h"
#include "demeModel.h"

using demetest::event;
using demetest::keepAll;
using demetest::Model;
using demetest::ModelSpec;

namespace {

// FNV-1a over 64-bit words.
struct Hash {
  uint64_t h = 1469598103934665603ull;
  void add(uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFFu;
      h *= 1099511628211ull;
    }
  }
  void add(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    add(b);
  }
};

struct PinnedCase {
  std::string name;
  std::function<ModelSpec()> model;
  long seed;
  uint64_t checksum;
};

void PrintTo(PinnedCase const& c, std::ostream* os) { *os << c.name; }

uint64_t checksumOf(PinnedCase const& c) {
  demetest::ensureTables();
  Model m;
  m.build(c.model(), c.seed);
  Hash h;
  for (int g = 0; g < 100; ++g) {
    const int ok = g == 0 ? m.dc.buildTreeNoRecContinousTime() : m.next();
    EXPECT_EQ(ok, 1) << "genealogy " << g;
    if (ok != 1) break;
    TTree& t = m.dc.tree;
    const int nodes = t.n + t.numCoalEvents;
    h.add(static_cast<uint64_t>(nodes));
    for (int k = 0; k < nodes; ++k) {
      TNode& x = t.nodes[k];
      h.add(x.time);
      h.add(static_cast<uint64_t>(x.ancestor ? x.ancestor - &t.nodes[0] : -1));
      h.add(static_cast<uint64_t>(x.deme));
    }
    h.add(static_cast<uint64_t>(t.root - &t.nodes[0]));
    // Where the streams of draws stand after each genealogy.
    h.add(static_cast<uint64_t>(m.rng->ranIndex));
    h.add(static_cast<uint64_t>(m.rng->logRanIndex));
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
            22, 0x068ec7284f5010b6ull},
        PinnedCase{"EventsAndGrowth", eventsAndGrowth, 33, 0xddf338e85f2862f4ull}),
    [](::testing::TestParamInfo<PinnedCase> const& i) { return i.param.name; });

}  // namespace
