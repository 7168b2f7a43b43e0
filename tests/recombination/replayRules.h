// The replay rules of the recombination tests: the trees along a chromosome
// under SMC' or strict SMC, and the second tree of the two-locus path under
// SMC', strict SMC or --SMC2, with the settings each one reads and the
// two-locus path of a model.
#ifndef BRM_TESTS_RECOMBINATION_REPLAYRULES_H
#define BRM_TESTS_RECOMBINATION_REPLAYRULES_H

#include "coalescent/deme.h"
#include "recModel.h"
#include "settings/simSettings.h"

namespace rectest {

enum class ReplayRule {
  Chromosome,
  ChromosomeStrict,
  SecondTree,
  SecondTreeStrict,
  SecondTreeSMC2
};

inline char const* nameOf(ReplayRule r) {
  switch (r) {
    case ReplayRule::Chromosome:
      return "SMCPrime";
    case ReplayRule::ChromosomeStrict:
      return "StrictSMC";
    case ReplayRule::SecondTree:
      return "SecondTreeSMCPrime";
    case ReplayRule::SecondTreeStrict:
      return "SecondTreeStrictSMC";
    case ReplayRule::SecondTreeSMC2:
      return "SecondTreeSMC2";
  }
  return "";
}

inline bool alongChromosome(ReplayRule r) {
  return r == ReplayRule::Chromosome || r == ReplayRule::ChromosomeStrict;
}

// The options of the rule, no console lines, and genealogies of the
// spectrum-only engines without spectra attached, for the lifetime of the
// object.
struct ReplayRuleSwitches {
  bool pure = TSimSettings::pureSMC, smc2 = TSimSettings::SMC2, console = consoleOutput,
       pooled = TSimSettings::computePooledSFS;
  explicit ReplayRuleSwitches(ReplayRule r) {
    TSimSettings::pureSMC = r == ReplayRule::ChromosomeStrict || r == ReplayRule::SecondTreeStrict;
    TSimSettings::SMC2 = r == ReplayRule::SecondTreeSMC2;
    TSimSettings::computePooledSFS = true;
    consoleOutput = false;
  }
  ~ReplayRuleSwitches() {
    TSimSettings::pureSMC = pure;
    TSimSettings::SMC2 = smc2;
    TSimSettings::computePooledSFS = pooled;
    consoleOutput = console;
  }
};

// A model of the recombination tests that also takes the two-locus path: a
// first tree, then the second tree after a Poisson number of recombinations
// of mean `perGeneration` x the first tree's length in generations.
struct TwoLocusModel : RecModel {
  int trees = 0;

  void buildTwoLocus(demetest::ModelSpec const& s, long seed) {
    demetest::ensureTables();
    build(s, seed);
    settings.dataType = FREQ;
    settings.demeSizes = sizes;
    settings.growthRates = growth;
    dc.isRecombining = true;
    dc.rescaleEventsCT();
  }
  // 1 when both trees are whole.
  int secondTree(double perGeneration) {
    if (trees++ > 0) dc.reset(sizes, growth);
    if (dc.buildRandomFirstTreeForRecCTFast() != 1) return 0;
    dc.treeLength = dc.tree.root->calcTreeSizeC();
    const int recs = static_cast<int>(
        rng->PoissonDistributionValue(dc.treeLength * TDemeCollection::CTTimeUnit * perGeneration));
    return dc.implementRecombinationsOnSecondTree(settings, recs) ? 1 : 0;
  }
};

}  // namespace rectest

#endif
