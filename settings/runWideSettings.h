// The run-wide settings: the statics of TSimSettings, AFS and GlobalRandom
// and the globals of the command line. A process starts with the values
// below; the command line writes them (the parameter-file and
// estimation-file readers a few more) before any parallel region, and every
// other piece of code only reads them.
#ifndef BRM_SETTINGS_RUNWIDESETTINGS_H
#define BRM_SETTINGS_RUNWIDESETTINGS_H

#include "core/UniqueRandom.h"

// Starting values of the run-wide settings that are numbers. Every switch
// not named here starts false.
namespace runWideDefaults {
constexpr int numBatches = 12;
constexpr int numThreads = 1;
constexpr int ascertainedDeme = -1;  // no ascertainment deme
constexpr int ascertainedSize = 0;
constexpr int numPolSitesToKeepInMemory = 100000;
constexpr int maxNumSNPs = 0;  // every SNP
constexpr int useInfiniteSiteModel = 0;
constexpr double brentTOL = 0.01;
constexpr double pASM = 0;
constexpr double testValue = 0;
constexpr int numRandParams = 0;
constexpr int numMigMat = 0;
constexpr bool includeMonoSites = true;  // AFS: monomorphic sites in the likelihoods
constexpr double minValidSFSEntry = 1.0;
constexpr unsigned int logPrecision = GlobalRandom::defaultLogPrecision;
constexpr bool consoleOutput = true;
constexpr bool outputKorvanel = true;  // OUTPUT_KORVANEL
}  // namespace runWideDefaults

// Puts every run-wide setting back to its starting value, as in a fresh
// process, for a harness or a test that runs the program (or a part of it)
// many times in one process. The objects that statics own (the tree
// streams, the SFS pools of the demes, the observed four-gamete
// distribution) are left to their own release functions. Main thread only.
void resetRunWideSettings();

#endif
