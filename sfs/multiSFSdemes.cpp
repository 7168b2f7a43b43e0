// The parts of the multidimensional spectrum that read a deme collection:
// pool sizes from its demes and the coordinates it keeps for the
// expected-spectrum updates.
#include <vector>

#include "coalescent/deme.h"
#include "sfs/multiSFS.h"

void TSFSCoord::initDadiLike(TDemeCollection* dc) {
  const int n = dc->numDemes;
  std::vector<int> sizes(n > 0 ? n : 0);
  for (int d = 0; d < n; ++d) sizes[d] = dc->demes[d].sampleSize;
  initFromSizes(n, sizes.data());
}

multiSFS::multiSFS(TDemeCollection& dc, bool isMAF_) : AFS(false) {
  isMAF = isMAF_;
  initOwnFields();
  createSFSdadiLike(dc);
}

int multiSFS::createSFSdadiLike(TDemeCollection& dc) {
  if (sfsCreated) return 1;
  if (tooLarge) return 0;
  const int n = dc.numDemes > 0 ? dc.numDemes : 0;
  std::vector<int> sizes(n), pools(n);
  for (int d = 0; d < n; ++d) {
    sizes[d] = dc.demes[d].sampleSize;
    pools[d] = dc.demes[d].sfsPool;
  }
  if (!createSFSdadiLike(n, sizes.data(), pools.data())) return 0;
  // The collection's coordinates for the expected-spectrum updates.
  if (!dc.sfsCoord) {
    dc.sfsCoord = new TSFSCoord;
    dc.sfsCoord->initDadiLikePooledSFS(AFS::sampSize);
  }
  if (!dc.sfsCoordLeft) {
    dc.sfsCoordLeft = new TSFSCoord;
    dc.sfsCoordLeft->initDadiLikePooledSFS(AFS::sampSize);
  }
  if (!dc.sfsCoordRight) {
    dc.sfsCoordRight = new TSFSCoord;
    dc.sfsCoordRight->initDadiLikePooledSFS(AFS::sampSize);
  }
  return 1;
}

void multiSFS::identifySingletonEntries(TDemeCollection* dc) {
  int n = 0;
  for (int d = 0; d < dc->numDemes; ++d) n += dc->demes[d].sampleSize;
  identifySingletonEntries(n);
}
