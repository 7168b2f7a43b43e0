// Set-up shared by the benchmark models: island demes of equal size and
// sample built through the collection's API as the program entry does.
#ifndef BRM_BENCH_BENCHMODELS_H
#define BRM_BENCH_BENCHMODELS_H

#include <memory>

#include "coalescent/deme.h"

namespace benchModels {

// The generator's look-up tables, built once per program.
inline void initializeTablesOnce() {
  static bool tables = false;
  if (!tables) {
    GlobalRandom::initializeLookUpTables();
    tables = true;
  }
}

// The arrays a model is read into.
struct ModelArrays {
  MY_TArrayAsVector<TMigrationMatrix> mats{0, 10};
  MY_TArrayAsVector<long> sizes{0, 10};
  MY_TArrayAsVector<int> samples{0, 10};
  MY_TArrayAsVector<double> zeros{0, 10};
  MY_TSArrayAsVector<THistoricalEvent> events{1, 10};

  // numDemes demes of the given size and sample under island migration at
  // migrationPerGeneration, no growth, no events.
  void islands(int numDemes, long size, int genesPerDeme, double migrationPerGeneration) {
    TMigrationMatrix m;
    m.size = numDemes;
    m.allocate_matrix();
    for (int a = 0; a < numDemes; ++a)
      for (int b = 0; b < numDemes; ++b)
        m.rows[a][b] = a == b ? 0.0 : migrationPerGeneration * TDemeCollection::CTTimeUnit;
    mats.Add(m);
    for (int d = 0; d < numDemes; ++d) {
      sizes.Add(size);
      samples.Add(genesPerDeme);
      zeros.Add(0.0);
    }
  }
};

// The demes of the model, their sizes, rates, events and samples; no event
// is in force and nobody is inbred.
inline void createDemes(TDemeCollection& dc, ModelArrays& a) {
  TNode::numPop = a.sizes.count;
  dc.create_demes(&a.mats);
  dc.initialize_deme_size(a.sizes);
  dc.initialize_growth_rates(a.zeros);
  dc.initialize_events(a.events);
  dc.initialize_samp_size(a.samples);
  dc.initialize_sample_ages(a.zeros);
  dc.initialize_inbreeding_coefficients(a.zeros);
  dc.numEvents = 0;
  TDemeCollection::isInbreeding = false;
}

// The sampled lineages over numSites sites and the rates in CT units.
inline void createLineages(TDemeCollection& dc, ModelArrays& a, int numSites, int totalGenes) {
  dc.create_lineagesNoRec(a.samples, numSites);
  TDemeCollection::calcInvNChoose2(totalGenes);
  TDemeCollection::iniNumLineages = dc.count_all_lineages();
  dc.computeEmigrProbaForAllMigrMatrices(1);
  computeInitDemeSizeCT(dc);
}

// The model's generator, seeded.
inline void seedGenerator(TDemeCollection& dc, std::unique_ptr<GlobalRandom>& rng, long seed) {
  rng->InitializeGenerator(seed);
  dc.ranGen = rng.get();
}

}  // namespace benchModels

#endif  // BRM_BENCH_BENCHMODELS_H
