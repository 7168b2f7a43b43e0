/*
 * Puts the run-wide statics of TSimSettings, AFS and GlobalRandom and the command-line globals
 * back to the starting values of runWideDefaults. Switches that have no default are set to false.
 * The TSimSettings part sits in a private helper that mirrors the static definitions of
 * simSettings.cpp, and the public function calls it before setting the other globals. Owned
 * pointer statics such as the tree files, sfsPools and F4GTDistr are not touched.
 */
#include "settings/runWideSettings.h"

#include "settings/commandLine.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"

namespace {

void resetSimSettingsStatics() {
  namespace d = runWideDefaults;
  TSimSettings::numBatches = d::numBatches;
  TSimSettings::numThreads = d::numThreads;
  TSimSettings::ascertainedDeme = d::ascertainedDeme;
  TSimSettings::numPolSitesToKeepInMemory = d::numPolSitesToKeepInMemory;
  TSimSettings::brentTOL = d::brentTOL;
  TSimSettings::ascertainedSize = d::ascertainedSize;
  TSimSettings::maxNumSNPs = d::maxNumSNPs;
  TSimSettings::useInfiniteSiteModel = d::useInfiniteSiteModel;
  // Each of these switches starts false in its definition. A new boolean static of TSimSettings
  // must be listed here too, or a later run inherits the previous run's value.
  for (bool* flag : {&TSimSettings::printAllSites,
                     &TSimSettings::outputTree,
                     &TSimSettings::noSingleton,
                     &TSimSettings::pureSMC,
                     &TSimSettings::SMC2,
                     &TSimSettings::ASM,
                     &TSimSettings::recordMRCAs,
                     &TSimSettings::doF4GT,
                     &TSimSettings::compMAF,
                     &TSimSettings::compDAF,
                     &TSimSettings::isMultiSFS,
                     &TSimSettings::computePooledSFS,
                     &TSimSettings::SNPascertainment,
                     &TSimSettings::generateIndividualGenotypeTable,
                     &TSimSettings::isInitParamValues,
                     &TSimSettings::initValuesRequired,
                     &TSimSettings::isReferenceParameters,
                     &TSimSettings::foundSFSPool,
                     &TSimSettings::isPopGrowthInParFile,
                     &TSimSettings::isDNA,
                     &TSimSettings::defFileSimpleValues})
    *flag = false;
  TSimSettings::pASM = d::pASM;
  TSimSettings::testValue = d::testValue;
  TSimSettings::numRandParams = d::numRandParams;
  TSimSettings::numMigMat = d::numMigMat;
  // Emptied, as the default-constructed definitions start.
  TSimSettings::workingDirectory = "";
  TSimSettings::tplFilePath = "";
  TSimSettings::tplFilePathOf = "";
}

}  // namespace

void resetRunWideSettings() {
  resetSimSettingsStatics();
  AFS::includeMonoSites = runWideDefaults::includeMonoSites;
  AFS::minValidSFSEntry = runWideDefaults::minValidSFSEntry;
  // runWideDefaults has no entry for this switch or OUTPUT_DNA_AS_SNP, and false is the starting
  // value it gives unnamed switches.
  AFS::foldedSFS = false;
  GlobalRandom::logPrecision = runWideDefaults::logPrecision;
  consoleOutput = runWideDefaults::consoleOutput;
  OUTPUT_KORVANEL = runWideDefaults::outputKorvanel;
  OUTPUT_DNA_AS_SNP = false;
}
