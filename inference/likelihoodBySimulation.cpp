// Likelihoods by simulation: the expected spectra of the model the settings
// hold, simulated in batches, normalised and scored against the observed
// spectra; the evaluations of a trial value or a whole parameter set; the
// grid of ancestral-state misidentification and the rescaling factor.
#include <sys/time.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <ostream>

#include "core/public.h"
#include "inference/demogInference.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"

namespace {

// Multiplying an exponent by this gives a power of ten through exp, as in estimateASMCorrection,
// where exp(-3*LN10) is 10^-3.
constexpr double LN10 = 2.302585092994046;

// The site count of structure 0, or 0 when there is no structure or no per-structure array.
int64_t sitesOfFirstStructure(TSimSettings const& s) {
  return s.numChromStructures > 0 && s.numSitesPerStructure ? s.numSitesPerStructure[0] : 0;
}

// The mutation rate of the first block of structure 0, or 0 when there is no structure, no block
// array or an empty first block.
double firstBlockMutRate(TSimSettings const& s) {
  if (s.numChromStructures < 1 || !s.blocks || s.blocks[0].count < 1) return 0;
  return s.blocks[0].data[0].mutRate;
}

// The collection's state for a likelihood: chromosome counts of structure 0.
void setChromosomeCounts(TSimSettings& s) {
  TDemeCollection& dc = s.demes;
  dc.numChromosomes = s.numLoci;
  dc.numSites = sitesOfFirstStructure(s);
  // With no chromosome structure the block count is 0, like the site count.
  dc.numBlocks = s.numChromStructures > 0 && s.numBlocks ? s.numBlocks[0] : 0;
  dc.totNumSites = 0;
}

// A stream that takes the likelihood columns of an evaluation nobody reads.
std::ostream& discardStream() {
  // With no stream buffer attached, every write only sets the stream's badbit and nothing is kept;
  // the one static sink is shared by all callers.
  static std::ostream sink(nullptr);
  return sink;
}

}  // namespace

double TBrentMinimization::likelihoodOfModel() {
  // doF4GT selects the lineage creation and generator of computeLhoodBySimulation; otherwise the
  // NoRec path runs without timing.
  return TSimSettings::doF4GT ? computeLhoodBySimulation() : computeLhoodBySimulationNoRec(false);
}

double TBrentMinimization::computeLhoodForParameterNew(int index, double x) {
  // curParamIndex is set even when the index is out of range and the evaluation is recorded as
  // failed with likelihood 0.
  curParamIndex = index;
  TSampleParameters& sp = curParams ? *curParams : settings->sampleParameters;
  if (index < 0 || index >= sp.params.count) return recordLhood(false, 0);
  TParameter& p = sp.params.data[index];
  p.value = x;
  // The printed value goes into the values table, then the complex parameters depending on p are
  // recomputed before the model is rebuilt.
  paramValues->setValue(index, p.printedValue());
  updateComplexParameterValues(p.id);
  if (!refreshModelFromValues()) return recordLhood(false, 0);
  return likelihoodOfModel();
}

double TBrentMinimization::computeLhood(TSampleParameters& set) {
  TSampleParameters& cur = curParams ? *curParams : settings->sampleParameters;
  // Copying is skipped when set is already the current set, so a set is never assigned to itself.
  if (&cur != &set) cur = set;
  if (!updateAllParValuesAndParFile(cur)) {
    std::cerr << "The values under evaluation could not be put into the template" << std::endl;
    return recordLhood(false, 0);
  }
  if (!rereadParTextAndRebuildDemes()) return recordLhood(false, 0);
  return likelihoodOfModel();
}

// Steps after the batches: counts into the spectra, the values row, the
// normalisation and the likelihood columns.
double TBrentMinimization::scoreExpectedSpectra() {
  TSimSettings& s = *settings;
  TDemeCollection& dc = s.demes;
  // The static AFS::mutRate is set from the first block before any spectrum is normalised or
  // scored.
  AFS::mutRate = firstBlockMutRate(s);
  bool any = false;
  for (AFS* a : {static_cast<AFS*>(dc.expMultiSFSMAF), static_cast<AFS*>(dc.expMultiSFSDAF),
                 dc.expMAF, dc.expDAF}) {
    if (!a) continue;
    a->numSims = numSims;
    any = true;
  }
  // No allocated expected spectrum, or neither -d nor -m, means no likelihood; each exit frees the
  // tree nodes.
  if (!any || (!TSimSettings::compMAF && !TSimSettings::compDAF)) {
    std::cerr << "No expected spectrum to compute a likelihood from (options -d or -m)"
              << std::endl;
    dc.tree.deleteNodes();
    return recordLhood(false, 0);
  }
  // From here on, the current set is the settings' own sample parameters.
  curParams = &s.sampleParameters;
  // When rows are not written, the likelihood columns go to the discarding sink, so scoring runs
  // the same either way.
  std::ostream& out = writeEachLhood && lhoodStream ? *lhoodStream : discardStream();
  if (writeEachLhood && lhoodStream) curParams->writeParameters(-1, out, false, false);
  normaliseExpectedSpectra();
  double lhood = TSimSettings::isMultiSFS ? dc.computeLHoodsFromMultiSFS(out, 0, obsSFS)
                                          : dc.computeLHoodsFromAFS(out, 0, obsSFS);
  out << "\n";
  // The gene tree is freed after every evaluation so the next one builds from an empty tree.
  dc.tree.deleteNodes();
  return recordLhood(true, lhood);
}

void TBrentMinimization::normaliseExpectedSpectra() {
  TDemeCollection& dc = settings->demes;
  for (multiSFS* m : {dc.expMultiSFSMAF, dc.expMultiSFSDAF}) {
    if (!m) continue;
    m->absoluteValues = true;
    // The ancestral-state correction with pASM reaches only the derived (non-MAF) multi-spectra.
    m->setSFSRelativeValuesAndComputeMinSFS(obsSFS, TSimSettings::SNPascertainment,
                                            TSimSettings::noSingleton,
                                            TSimSettings::ASM && !m->isMAF, TSimSettings::pASM);
  }
  for (AFS* a : {dc.expMAF, dc.expDAF}) {
    if (!a) continue;
    a->absoluteValues = true;
    a->setAFSRelativeValuesAndComputeMinSFS();
  }
}

double TBrentMinimization::computeLhoodBySimulationNoRec(bool withTiming) {
  TSimSettings& s = *settings;
  TDemeCollection& dc = s.demes;
  if (!dc.createLineagesAndGeneTreeNoRec(s.sampleSizes, static_cast<int>(sitesOfFirstStructure(s))))
    return recordLhood(false, 0);
  s.resetActiveSFS();
  setChromosomeCounts(s);
  timeval start{};
  if (withTiming) gettimeofday(&start, nullptr);
  // The count returned by the generator is not used.
  int unused = 0;
  if (!s.generateSFSPerSimulationNoRec(numSims, unused)) {
    dc.tree.deleteNodes();
    return recordLhood(false, 0);
  }
  if (withTiming) {
    // Timing prints in fixed notation with 7 decimals, then the float format and precision 6 of
    // std::cout are restored.
    std::cout << "\nExpected SFS computation time: " << std::fixed << std::setprecision(7)
              << timeProgramGCC(start) << " seconds\n"
              << "\n";
    std::cout.unsetf(std::ios::floatfield);
    std::cout << std::setprecision(6);
  }
  return scoreExpectedSpectra();
}

double TBrentMinimization::computeLhoodBySimulation() {
  TSimSettings& s = *settings;
  TDemeCollection& dc = s.demes;
  if (!dc.create_lineagesNoRec(s.sampleSizes, static_cast<int>(sitesOfFirstStructure(s))))
    return recordLhood(false, 0);
  s.resetActiveSFS();
  setChromosomeCounts(s);
  int unused = 0;
  if (!s.generateSFSPerSimulationOld(numSims, unused)) {
    dc.tree.deleteNodes();
    return recordLhood(false, 0);
  }
  return scoreExpectedSpectra();
}

double TBrentMinimization::estimateASMCorrection() {
  TSimSettings& s = *settings;
  TSampleParameters& cur = curParams ? *curParams : s.sampleParameters;
  // pASM is zeroed so the baseline is simulated without correction; that baseline is the score to
  // beat.
  TSimSettings::pASM = 0;
  cur.pASM = 0;
  double best = computeLhoodBySimulationNoRec(false);
  // A failed baseline is returned as it is and pASM stays 0.
  if (lastLhoodFailed) return best;
  double bestP = 0;
  TDemeCollection& dc = s.demes;
  for (int k = 100; k >= 0; --k) {
    // 101 grid values: k=100 gives 10^-5, k=50 gives 10^-3, k=0 gives 10^-1.
    const double p = std::exp(-(1.0 + 0.04 * k) * LN10);
    if (TSimSettings::isMultiSFS) {
      if (dc.expMultiSFSDAF) dc.expMultiSFSDAF->correctExpectedMultiSFSforASM(p);
    } else if (dc.expDAF) {
      dc.expDAF->correctExpectedSFSforASM(p);
    }
    const double l = TSimSettings::isMultiSFS
                         ? dc.computeLHoodsFromMultiSFS(discardStream(), 0, obsSFS)
                         : dc.computeLHoodsFromAFS(discardStream(), 0, obsSFS);
    // Only a strictly higher likelihood replaces the best, so on ties the earlier p, or 0, is
    // kept.
    if (l > best) {
      best = l;
      bestP = p;
    }
  }
  cur.pASM = bestP;
  TSimSettings::pASM = bestP;
  return best;
}

double TBrentMinimization::computeRescalingFactorToMatchNumPolymSites() {
  TDemeCollection& dc = settings->demes;
  // The factor is 1 when there is no observed spectrum, and also below when the matching expected
  // or observed spectrum is missing; DAF is used when compDAF is set, otherwise MAF, against the
  // first observed spectrum.
  if (!obsSFS) return 1.0;
  const bool daf = TSimSettings::compDAF;
  if (TSimSettings::isMultiSFS) {
    multiSFS* e = daf ? dc.expMultiSFSDAF : dc.expMultiSFSMAF;
    multiSFS* o = daf ? obsSFS->obsMultiDAF : obsSFS->obsMultiMAF;
    return e && o ? e->computeRescaleFactorFromMultiSFS(o[0]) : 1.0;
  }
  AFS* e = daf ? dc.expDAF : dc.expMAF;
  AFS* o = daf ? obsSFS->obsDAF : obsSFS->obsMAF;
  return e && o ? e->computeRescaleFactorFromAFS(o[0]) : 1.0;
}
