// Builds demographic models for the deme and engine tests through the
// collection's own API, in the order the program entry uses.
#ifndef BRM_TESTS_COALESCENT_DEMEMODEL_H
#define BRM_TESTS_COALESCENT_DEMEMODEL_H

#include <memory>
#include <utility>
#include <vector>

#include "coalescent/deme.h"

namespace demetest {

// An event in generations, as the parameter-file reader stores it.
inline THistoricalEvent event(int64_t time, int source, int sink, double migrants, double newSize,
                              double growth = 0.0, int matrix = 0) {
  THistoricalEvent e;
  e.time = time;
  e.source = source;
  e.sink = sink;
  e.migrants = migrants;
  e.newSize = newSize;
  e.newGrowthRate = growth;
  e.newMigrMat = matrix;
  return e;
}
inline THistoricalEvent keepAll(THistoricalEvent e) {
  e.keepGrowth = true;
  e.newGrowthRate = 0;
  e.keepMigrMat = true;
  e.newMigrMat = -1;
  return e;
}

struct ModelSpec {
  ModelSpec(std::vector<long> s, std::vector<int> n) : sizes(std::move(s)), samples(std::move(n)) {}
  std::vector<long> sizes;
  std::vector<int> samples;
  std::vector<double> growth;  // per generation; empty: all 0
  std::vector<double> ages;    // generations; empty: all 0
  std::vector<double> F;       // empty: all 0
  // Migration matrices per generation (converted to CT units here); empty:
  // one all-zero matrix.
  std::vector<std::vector<std::vector<double>>> matrices;
  std::vector<THistoricalEvent> events;  // sampling events are added for ages
};

// The settings-side data of a model plus the collection built from it.
struct Model {
  MY_TArrayAsVector<TMigrationMatrix> mats;
  MY_TArrayAsVector<long> sizes;
  MY_TArrayAsVector<int> samples;
  MY_TArrayAsVector<double> growth, ages, F;
  MY_TSArrayAsVector<THistoricalEvent> events;
  std::unique_ptr<GlobalRandom> rng;
  TDemeCollection dc;

  Model()
      : mats(0, 10),
        sizes(0, 10),
        samples(0, 10),
        growth(0, 10),
        ages(0, 10),
        F(0, 10),
        events(10, 10),
        rng(new GlobalRandom()) {}

  // Build, then seed the generator.
  void build(ModelSpec const& s, long seed) {
    const int n = static_cast<int>(s.sizes.size());
    auto fill = [n](MY_TArrayAsVector<double>& a, std::vector<double> const& v) {
      for (int i = 0; i < n; ++i) a.Add(v.empty() ? 0.0 : v[static_cast<size_t>(i)]);
    };
    for (int i = 0; i < n; ++i) {
      sizes.Add(s.sizes[static_cast<size_t>(i)]);
      samples.Add(s.samples[static_cast<size_t>(i)]);
    }
    fill(growth, s.growth);
    fill(ages, s.ages);
    fill(F, s.F);
    auto addMatrix = [&](std::vector<std::vector<double>> const* rows) {
      TMigrationMatrix m;
      m.size = n;
      m.allocate_matrix();
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
          m.rows[a][b] = rows ? (*rows)[static_cast<size_t>(a)][static_cast<size_t>(b)] *
                                    TDemeCollection::CTTimeUnit
                              : 0.0;
      mats.Add(m);
    };
    if (s.matrices.empty()) addMatrix(nullptr);
    for (auto const& rows : s.matrices) addMatrix(&rows);
    // Sampling events come first, as the parameter file lists samples
    // before historical events.
    for (int i = 0; i < n; ++i) {
      if (ages.data[i] > 0) {
        THistoricalEvent e = event(static_cast<int64_t>(ages.data[i]), i, i, 0, 1.0);
        e.timeCT = ages.data[i] / TDemeCollection::CTTimeUnit;
        e.activateSample = true;
        events.Add(e);
      }
    }
    for (auto const& e : s.events) events.Add(e);
    TNode::numPop = n;
    dc.create_demes(&mats);
    dc.initialize_deme_size(sizes);
    dc.initialize_growth_rates(growth);
    dc.initialize_events(events);
    dc.initialize_samp_size(samples);
    dc.initialize_sample_ages(ages);
    dc.initialize_inbreeding_coefficients(F);
    dc.numEvents = events.count;
    bool inbred = false;
    for (int i = 0; i < n; ++i) inbred = inbred || F.data[i] > 0;
    TDemeCollection::isInbreeding = inbred;
    dc.isMigration = true;
    dc.create_lineagesNoRec(samples, 1);
    int total = 0;
    for (int i = 0; i < n; ++i) total += samples.data[i];
    TDemeCollection::calcInvNChoose2(total);
    TDemeCollection::iniNumLineages = dc.count_all_lineages();
    dc.computeEmigrProbaForAllMigrMatrices(mats.count);
    computeInitDemeSizeCT(dc);
    rng->InitializeGenerator(seed);
    dc.ranGen = rng.get();
  }

  // One genealogy after the first: reset as the loci loop does.
  int next() {
    dc.reset(sizes, growth);
    return dc.buildTreeNoRecContinousTime();
  }

  // Script the next draws: uniforms and log-uniforms are read from these
  // lists from now on (up to the buffer size).
  void script(std::vector<double> const& uniforms, std::vector<float> const& logUniforms) {
    for (size_t i = 0; i < uniforms.size(); ++i) rng->ranNums[i] = uniforms[i];
    for (size_t i = 0; i < logUniforms.size(); ++i) rng->logRanNums[i] = logUniforms[i];
    rng->ranIndex = 0;
    rng->logRanIndex = 0;
  }

  TNode& node(int i) { return dc.tree.nodes[i]; }
  // The columns of record i and its state at column c: a tip's in the
  // tree's tip states, an inner node's in its own list.
  int columns(int i) {
    return i < dc.tree.tipStates.numTips ? dc.tree.tipStates.columns : node(i).polymSites->count;
  }
  int state(int i, int c) {
    return i < dc.tree.tipStates.numTips ? dc.tree.tipStates.state(i, c)
                                         : node(i).polymSites->data[c];
  }
  int lastState(int i) { return state(i, columns(i) - 1); }
};

// The shared fast-log tables, created once for the whole test program.
inline void ensureTables() {
  static bool done = false;
  if (!done) {
    GlobalRandom::initializeLookUpTables();
    done = true;
  }
}

}  // namespace demetest

#endif
