// The reset of the run-wide settings to the values a process starts with.
#include "settings/runWideSettings.h"

#include <gtest/gtest.h>

#include "core/UniqueRandom.h"
#include "settings/commandLine.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"

namespace {

// Every run-wide setting away from its starting value, as a run with many
// options and a parameter file leaves them.
void setEveryRunWideSetting() {
  // Each value differs from the one the reset test expects, for example 40 batches against the
  // starting 12, so a setting the reset skips makes its check fail.
  TSimSettings::numBatches = 40;
  TSimSettings::numThreads = 8;
  TSimSettings::ascertainedDeme = 2;
  TSimSettings::ascertainedSize = 6;
  TSimSettings::numPolSitesToKeepInMemory = 5;
  TSimSettings::maxNumSNPs = 30;
  TSimSettings::useInfiniteSiteModel = 1;
  TSimSettings::brentTOL = 0.05;
  TSimSettings::pASM = 0.2;
  TSimSettings::testValue = 3.5;
  TSimSettings::numRandParams = 4;
  TSimSettings::numMigMat = 2;
  // Every bool member listed here is set true because the reset test expects each of them false;
  // flags that start true are set false separately further down.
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
                     &TSimSettings::isReferenceParameters,
                     &TSimSettings::foundSFSPool,
                     &TSimSettings::isPopGrowthInParFile,
                     &TSimSettings::isDNA,
                     &TSimSettings::defFileSimpleValues})
    *flag = true;
  // Non-empty paths make a reset to the empty string observable in the checks.
  TSimSettings::workingDirectory = "run/";
  TSimSettings::tplFilePath = "/data/run.tpl";
  TSimSettings::tplFilePathOf = "run.tpl";
  // These four are set to the opposite of their starting values: includeMonoSites, consoleOutput
  // and OUTPUT_KORVANEL start true, while foldedSFS and OUTPUT_DNA_AS_SNP start false and join the
  // flag table in the test.
  AFS::includeMonoSites = false;
  AFS::minValidSFSEntry = 4;
  AFS::foldedSFS = true;
  GlobalRandom::logPrecision = 12;
  consoleOutput = false;
  OUTPUT_KORVANEL = false;
  OUTPUT_DNA_AS_SNP = true;
}

// The order matters: every setting is moved away first, so each check after the reset can only
// pass if resetRunWideSettings itself wrote that value.
TEST(RunWideSettings, ResetRestoresTheStartingValueOfEverySetting) {
  setEveryRunWideSetting();
  resetRunWideSettings();
  EXPECT_EQ(TSimSettings::numBatches, 12);
  EXPECT_EQ(TSimSettings::numThreads, 1);
  EXPECT_EQ(TSimSettings::ascertainedDeme, -1);
  EXPECT_EQ(TSimSettings::ascertainedSize, 0);
  EXPECT_EQ(TSimSettings::numPolSitesToKeepInMemory, 100000);
  EXPECT_EQ(TSimSettings::maxNumSNPs, 0);
  EXPECT_EQ(TSimSettings::useInfiniteSiteModel, 0);
  EXPECT_EQ(TSimSettings::brentTOL, 0.01);
  EXPECT_EQ(TSimSettings::pASM, 0);
  EXPECT_EQ(TSimSettings::testValue, 0);
  EXPECT_EQ(TSimSettings::numRandParams, 0);
  EXPECT_EQ(TSimSettings::numMigMat, 0);
  // Each flag's value is copied after the reset together with its name, so one loop can check them
  // all and still report which one failed.
  const struct {
    char const* name;
    bool value;
  } flags[] = {{"printAllSites", TSimSettings::printAllSites},
               {"outputTree", TSimSettings::outputTree},
               {"noSingleton", TSimSettings::noSingleton},
               {"pureSMC", TSimSettings::pureSMC},
               {"SMC2", TSimSettings::SMC2},
               {"ASM", TSimSettings::ASM},
               {"recordMRCAs", TSimSettings::recordMRCAs},
               {"doF4GT", TSimSettings::doF4GT},
               {"compMAF", TSimSettings::compMAF},
               {"compDAF", TSimSettings::compDAF},
               {"isMultiSFS", TSimSettings::isMultiSFS},
               {"computePooledSFS", TSimSettings::computePooledSFS},
               {"SNPascertainment", TSimSettings::SNPascertainment},
               {"generateIndividualGenotypeTable", TSimSettings::generateIndividualGenotypeTable},
               {"isInitParamValues", TSimSettings::isInitParamValues},
               {"isReferenceParameters", TSimSettings::isReferenceParameters},
               {"foundSFSPool", TSimSettings::foundSFSPool},
               {"isPopGrowthInParFile", TSimSettings::isPopGrowthInParFile},
               {"isDNA", TSimSettings::isDNA},
               {"defFileSimpleValues", TSimSettings::defFileSimpleValues},
               {"AFS::foldedSFS", AFS::foldedSFS},
               {"OUTPUT_DNA_AS_SNP", OUTPUT_DNA_AS_SNP}};
  // The streamed name is printed only when that expectation fails.
  for (auto const& f : flags) EXPECT_FALSE(f.value) << f.name;
  // STREQ compares the characters held in str, not the pointer.
  EXPECT_STREQ(TSimSettings::workingDirectory.str, "");
  EXPECT_STREQ(TSimSettings::tplFilePath.str, "");
  EXPECT_STREQ(TSimSettings::tplFilePathOf.str, "");
  EXPECT_TRUE(AFS::includeMonoSites);
  EXPECT_EQ(AFS::minValidSFSEntry, 1.0);
  EXPECT_EQ(GlobalRandom::logPrecision, 23u);
  EXPECT_TRUE(consoleOutput);
  EXPECT_TRUE(OUTPUT_KORVANEL);
}

// The pointer the reset must leave alone is set to a local array, so any write to it by the reset
// shows up as a changed address.
TEST(RunWideSettings, ResetLeavesTheOwnedObjectsToTheirReleaseFunctions) {
  int pools[2] = {0, 1};
  TSimSettings::sfsPools = pools;
  resetRunWideSettings();
  // Equality with the local array's address shows the reset left the pointer unchanged rather than
  // clearing or freeing it.
  EXPECT_EQ(TSimSettings::sfsPools, pools);
  // Clearing the pointer keeps later tests from seeing an address into this finished test's stack.
  TSimSettings::sfsPools = nullptr;
}

}  // namespace
