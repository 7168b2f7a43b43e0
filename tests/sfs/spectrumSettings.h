// The process-wide settings that the spectrum code reads, saved when a test
// starts and put back when it ends, with the spectra's shared sample sizes
// released, so that a test may set them as its case needs.
#ifndef BRM_TESTS_SFS_SPECTRUMSETTINGS_H
#define BRM_TESTS_SFS_SPECTRUMSETTINGS_H

#include "coalescent/genealgy.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"

class TSavedSpectrumSettings {
 public:
  TSavedSpectrumSettings() = default;
  TSavedSpectrumSettings(TSavedSpectrumSettings const&) = delete;
  TSavedSpectrumSettings& operator=(TSavedSpectrumSettings const&) = delete;
  ~TSavedSpectrumSettings() {
    TSimSettings::compDAF = compDAF_;
    TSimSettings::compMAF = compMAF_;
    TSimSettings::isMultiSFS = isMultiSFS_;
    TSimSettings::computePooledSFS = computePooledSFS_;
    TSimSettings::noSingleton = noSingleton_;
    TSimSettings::SNPascertainment = SNPascertainment_;
    TSimSettings::ascertainedDeme = ascertainedDeme_;
    TSimSettings::ascertainedSize = ascertainedSize_;
    TSimSettings::sfsPools = sfsPools_;
    TNode::numPop = numPop_;
    consoleOutput = consoleOutput_;
    AFS::freeSampSize();
    AFS::numDemes = 0;
    AFS::numSFSPools = 0;
  }

 private:
  bool compDAF_ = TSimSettings::compDAF;
  bool compMAF_ = TSimSettings::compMAF;
  bool isMultiSFS_ = TSimSettings::isMultiSFS;
  bool computePooledSFS_ = TSimSettings::computePooledSFS;
  bool noSingleton_ = TSimSettings::noSingleton;
  bool SNPascertainment_ = TSimSettings::SNPascertainment;
  int ascertainedDeme_ = TSimSettings::ascertainedDeme;
  int ascertainedSize_ = TSimSettings::ascertainedSize;
  int* sfsPools_ = TSimSettings::sfsPools;
  int numPop_ = TNode::numPop;
  bool consoleOutput_ = consoleOutput;
};

#endif
