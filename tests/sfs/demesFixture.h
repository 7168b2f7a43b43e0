// Deme collections for the spectrum tests, built directly.
#ifndef BRM_TESTS_SFS_DEMESFIXTURE_H
#define BRM_TESTS_SFS_DEMESFIXTURE_H

#include <vector>

#include "coalescent/deme.h"

// A collection whose demes carry the given samples and pools.
inline void setDemes(TDemeCollection& dc, const std::vector<int>& samples,
                     const std::vector<int>& pools) {
  dc.numDemes = static_cast<int>(samples.size());
  dc.demes = new TDeme[samples.size()];
  for (size_t d = 0; d < samples.size(); ++d) {
    dc.demes[d].sampleSize = samples[d];
    dc.demes[d].sfsPool = pools[d];
  }
}

#endif
