// The site lists of the spectra of simulated data (every polymorphic site,
// and the bootstrap list the spectra walk), their redraw with replacement
// and the allele properties of one site.
#include <cassert>
#include <iostream>
#include <memory>

#include "coalescent/deme.h"
#include "core/UniqueRandom.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"
#include "sfs/simulatedSFS.h"

TAlleleProperties alleleProperties(int const counts[4], int n) {
  TAlleleProperties p;
  int present = 0;
  for (int x = 0; x < 4; ++x) {
    if (counts[x] == 0) continue;
    ++present;
    if (p.minorAllele < 0 || counts[x] < counts[p.minorAllele]) p.minorAllele = x;
  }
  p.minorIsDerived = p.minorAllele != 0;
  p.moreThan2Alleles = present >= 3;
  p.singleAllele = present == 1;
  const int minorCount = p.minorAllele >= 0 ? counts[p.minorAllele] : 0;
  p.isTie = !p.moreThan2Alleles && 2 * minorCount == n;
  p.noDerived = counts[1] == 0 && counts[2] == 0 && counts[3] == 0;
  p.noAncestral = counts[1] + counts[2] + counts[3] == n;
  return p;
}

void redrawSites(TSiteRef const* src, int n, GlobalRandom& g, TSiteRef* dst, int32_t* origin) {
  for (int i = 0; i < n; ++i) {
    const int k = g.randIndex(n);
    dst[i] = src[k];
    origin[i] = k;
  }
}

// ---------------------------------------------------------------------------
// Site lists
// ---------------------------------------------------------------------------

namespace {

// The site list and the bootstrap lists go, with their blocks.
void releaseSiteLists(TDemeCollection& dc) {
  delete[] dc.polPositions;
  delete[] dc.bootPolPositions;
  delete[] dc.bootPolOrigin;
  dc.polPositions = dc.bootPolPositions = nullptr;
  dc.bootPolOrigin = nullptr;
  dc.siteListCapacity = 0;
}

}  // namespace

void TDemeCollection::releaseSimulatedSpectra() {
  releaseSiteLists(*this);
  delete obsMAF;
  delete obsDAF;
  delete obsPooledMAF;
  delete obsPooledDAF;
  delete obsMultiSFSMAF;
  delete obsMultiSFSDAF;
  obsMAF = obsDAF = obsPooledMAF = obsPooledDAF = nullptr;
  obsMultiSFSMAF = obsMultiSFSDAF = nullptr;
  siteCounts.release();
}

void TDemeCollection::createPolymPosVector(int*) {
  // A new site list: the allele counts of the old one no longer apply
  // (their table is kept for the next counts).
  siteCounts.reset();
  numBootPolSites = numPolSites;
  if (numPolSites <= 0) {
    numBootPolSites = 0;
    return;
  }
  // The blocks of an earlier data set serve while they are large enough:
  // fresh blocks of this size for every data set cost more than filling
  // them.
  if (numPolSites > siteListCapacity) {
    releaseSiteLists(*this);
    polPositions = new TSiteRef[static_cast<size_t>(numPolSites)];
    bootPolPositions = new TSiteRef[static_cast<size_t>(numPolSites)];
    bootPolOrigin = new int32_t[static_cast<size_t>(numPolSites)];
    siteListCapacity = numPolSites;
  }
  int i = 0;
  for (int c = 0; c < numChromosomes && polSitesPerChrom != nullptr; ++c)
    for (int s = 0; s < polSitesPerChrom[c] && i < numPolSites; ++s, ++i)
      polPositions[i] = TSiteRef{c, s};
  assert(i == numPolSites && "the polymorphic sites of the chromosomes sum to numPolSites");
  // Entries the chromosome counts do not cover stay unused.
  numPolSites = numBootPolSites = i;
  for (int k = 0; k < i; ++k) {
    bootPolPositions[k] = polPositions[k];
    bootPolOrigin[k] = k;
  }
}

void TDemeCollection::updateBootPolymPosVector() {
  numBootPolSites = numPolSites;
  if (numPolSites <= 0 || polPositions == nullptr) {
    numBootPolSites = 0;
    return;
  }
  if (ranGen == nullptr) {
    std::cerr << "Error: the bootstrap of the polymorphic sites has no random generator (internal "
                 "error)\n";
    return;
  }
  // The redraw fills the blocks of the site list in place: they hold
  // numPolSites entries since the site list was made.
  assert(numPolSites <= siteListCapacity && bootPolPositions != nullptr &&
         bootPolOrigin != nullptr && "the bootstrap lists hold the whole site list");
  redrawSites(polPositions, numPolSites, *ranGen, bootPolPositions, bootPolOrigin);
}
