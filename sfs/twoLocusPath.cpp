// The two-locus path of the expected spectra (-4 with FREQ data): the tree
// of a site a stretch of sites away from the first tree's site, derived from
// the first tree by the recombinations between the two, feeds the spectra.
#include <iostream>

#include "coalescent/deme.h"
#include "coalescent/genealgy.h"
#include "core/public.h"
#include "core/runStop.h"
#include "settings/dataTypeWork.h"
#include "settings/simSettings.h"

namespace {

// Stretch of sites between the two trees: the integer part of --testValue
// when it is positive, else 1000.
int stretchOfSites() {
  return TSimSettings::testValue > 0 ? static_cast<int>(TSimSettings::testValue) : 1000;
}

}  // namespace

int TSimSettings::updateSFSand4GTDistributions() { return runTwoLocusPath() == 1 ? 0 : 1; }

int TSimSettings::runTwoLocusPath() {
  TDemeCollection& dc = demes;
  const int first = dc.buildRandomFirstTreeForRecCTFast();
  // The first tree's own message has said why it has no root.
  if (first != 1) return first < 0 ? first : -1;
  if (dc.tree.root == nullptr) return -1;
  const double firstLength = dc.tree.root->calcTreeSizeC();
  dc.treeLength = firstLength;
  const int stretch = stretchOfSites();
  const double mean = firstLength * TDemeCollection::CTTimeUnit * blockRecRate * stretch;
  const int numRecs = static_cast<int>(dc.ranGen->PoissonDistributionValue(mean));
  if (!dc.implementRecombinationsOnSecondTree(*this, numRecs) || dc.tree.root == nullptr) {
    // A replay cut short by a stop of the run is no failure of the model.
    if (stopRequested()) return 0;
    std::lock_guard<std::mutex> lock(consoleMutex);
    std::cerr << "Error: the recombinations of the second genealogy of the four-gamete test "
                 "could not be placed\n"
              << "\n";
    return 0;
  }
  const double secondLength = dc.tree.root->calcTreeSizeC();
  dc.treeLength = secondLength;
  // The line waits in the batch's text: the batches' texts go to the file
  // in batch order.
  if (tmrcas) {
    dc.walkMrcaLines << firstLength * TDemeCollection::CTTimeUnit << "\t" << stretch << "\t" << blockRecRate
            << "\t" << numRecs << "\t" << secondLength * TDemeCollection::CTTimeUnit << "\n";
  }
  dc.tree.updateExpAFSForDNASNPs(dc.tree.root, &dc);
  return 1;
}
