// Settings and statics for the tests of the observed-spectrum files and the
// likelihoods: a model of demes with samples and pools, every run-wide
// spectrum switch at its default again at the end.
#ifndef BRM_TESTS_SFS_OBSSPECTRUMFIXTURE_H
#define BRM_TESTS_SFS_OBSSPECTRUMFIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "coalescent/deme.h"
#include "settings/runWideSettings.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"
#include "demesFixture.h"

class SpectrumStatics : public ::testing::Test {
 protected:
  void TearDown() override {
    multiSFS::releaseStaticLists();
    TDemeCollection::releaseValidDemes();
    AFS::freeSampSize();
    AFS::freeTotObsNumPolymSitesArray();
    AFS::numDemes = 0;
    AFS::numSFSPools = 0;
    AFS::mutRate = 0;
    AFS::totObsNumSites = 0;
    resetRunWideSettings();
  }

  // The settings' collection gets demes with these samples and pools; the
  // pool statics follow.
  static void model(TSimSettings& s, std::vector<int> const& samples,
                    std::vector<int> const& pools) {
    setDemes(s.demes, samples, pools);
    for (int d = 0; d < s.demes.numDemes; ++d) s.demes.demes[d].id = d;
    AFS::numDemes = s.demes.numDemes;
    if (TSimSettings::computePooledSFS) {
      AFS::numDemes = 1;
      AFS::numSFSPools = 1;
    }
    s.genericName = "model";
  }
};

#endif
