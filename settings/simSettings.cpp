/*
 * Gives TSimSettings' run-wide statics their starting values and implements the lifetime of one
 * settings object. A copy is a default object followed by the defaulted member-wise assignment.
 * The last step of that assignment, the matricesLink member, points the copied deme collection at
 * the copy's own migration matrices. clean releases the per-structure arrays,
 * createNewChromStructures allocates them again, resetChromStructures empties them, and
 * getDataType reads them to find a marker's block. TBatchSettings builds one such copy per batch.
 */
#include "settings/simSettings.h"

#include <iostream>

#include "settings/runWideSettings.h"

// --- Run-wide configuration (starting values: settings/runWideSettings.h) -----
int TSimSettings::numBatches = runWideDefaults::numBatches;
int TSimSettings::numThreads = runWideDefaults::numThreads;
int TSimSettings::ascertainedDeme = runWideDefaults::ascertainedDeme;
int TSimSettings::numPolSitesToKeepInMemory = runWideDefaults::numPolSitesToKeepInMemory;
double TSimSettings::brentTOL = runWideDefaults::brentTOL;
int TSimSettings::ascertainedSize = runWideDefaults::ascertainedSize;
int TSimSettings::maxNumSNPs = runWideDefaults::maxNumSNPs;
int TSimSettings::useInfiniteSiteModel = runWideDefaults::useInfiniteSiteModel;
bool TSimSettings::printAllSites = false;
bool TSimSettings::outputTree = false;
bool TSimSettings::noSingleton = false;
bool TSimSettings::pureSMC = false;
bool TSimSettings::SMC2 = false;
bool TSimSettings::ASM = false;
bool TSimSettings::recordMRCAs = false;
bool TSimSettings::doF4GT = false;
bool TSimSettings::compMAF = false;
bool TSimSettings::compDAF = false;
bool TSimSettings::isMultiSFS = false;
bool TSimSettings::computePooledSFS = false;
bool TSimSettings::SNPascertainment = false;
bool TSimSettings::generateIndividualGenotypeTable = false;
bool TSimSettings::isInitParamValues = false;
bool TSimSettings::initValuesRequired = false;
bool TSimSettings::isReferenceParameters = false;
double TSimSettings::pASM = runWideDefaults::pASM;
double TSimSettings::testValue = runWideDefaults::testValue;
int TSimSettings::numRandParams = runWideDefaults::numRandParams;
// Null until opened or allocated elsewhere; resetRunWideSettings leaves them as they are.
TCollectingFile* TSimSettings::PaupTrueTreesFile = nullptr;
TCollectingFile* TSimSettings::PaupMutTreesFile = nullptr;
TCollectingFile* TSimSettings::PaupAscTreesFile = nullptr;
TF4GTDistr* TSimSettings::F4GTDistr = nullptr;
int* TSimSettings::sfsPools = nullptr;
bool TSimSettings::foundSFSPool = false;
int TSimSettings::numMigMat = runWideDefaults::numMigMat;
bool TSimSettings::isPopGrowthInParFile = false;
bool TSimSettings::isDNA = false;
my_string TSimSettings::workingDirectory;
my_string TSimSettings::tplFilePath;
my_string TSimSettings::tplFilePathOf;
bool TSimSettings::defFileSimpleValues = false;

// --- Construction, copy, release ------------------------------------------------

TSimSettings::TSimSettings()
    : numDemes(0),
      numChromStructures(0),
      numLoci(0),
      differentChromStructures(0),
      numEvents(0),
      events(10, 10),
      demeSizes(),
      sampleAges(10, 10),
      inbreedingCoefs(),
      growthRates(10, 10),
      sampleSizes(10, 10),
      migrationMatrices(1, 10),
      dataType(STANDARD),
      isOutExpSFS(false),
      blockTransitionRate(0),
      blockRecRate(0),
      blockMutRate(0),
      blockGeomParam(0),
      blockRangeConstraint(0),
      paramNames(0, 10),
      paramValueSets(0, 10, 1),
      totalSampleSize(0),
      dataSetCounter(0),
      numParamNames(0),
      numParamValueSets(0),
      iterationIndex(0) {}

// Running the default constructor first gives the TOwnValue fields and matricesLink a fresh state,
// so the assignment then copies only what describes the model.
TSimSettings::TSimSettings(TSimSettings const& other) : TSimSettings() {
  if (&other != this) *this = other;
}

TSimSettings::~TSimSettings() { clean(); }

void TSimSettings::relinkMigrationMatrices(TSimSettings const& src) {
  // This runs after demes and migrationMatrices have been assigned, because matricesLink is the
  // last member. Only a collection that pointed at the source's own matrices is relinked; any
  // other pointer stays as the assignment of demes left it.
  if (src.demes.migrMatrices != &src.migrationMatrices) return;
  // The source's collection points at the source's matrices; the copy must
  // point at its own, or it would depend on the source staying alive.
  demes.migrMatrices = &migrationMatrices;
  // Addresses are compared as integers because curMigrMatrix may point outside the array. For
  // example, a current matrix at the source's data + 2 becomes this object's data + 2, while one
  // outside [data, data + lim) is kept as copied.
  uintptr_t cur = reinterpret_cast<uintptr_t>(src.demes.curMigrMatrix);
  uintptr_t first = reinterpret_cast<uintptr_t>(src.migrationMatrices.data);
  uintptr_t end =
      reinterpret_cast<uintptr_t>(src.migrationMatrices.data + src.migrationMatrices.lim);
  if (src.demes.curMigrMatrix != nullptr && cur >= first && cur < end)
    demes.curMigrMatrix =
        migrationMatrices.data + (src.demes.curMigrMatrix - src.migrationMatrices.data);
}

void TSimSettings::releaseStructures() {
  markersPerBlock.release();
  blocks.release();
  numSitesPerStructure.release();
  totRecRatePerStructure.release();
  totMutRatePerStructure.release();
  mixedDataTypes.release();
  numBlocks.release();
}

void TSimSettings::clean() {
  // Zeroing the count keeps resetChromStructures and getDataType from indexing the freed arrays.
  releaseStructures();
  numChromStructures = 0;
}

bool TSimSettings::createNewChromStructures(int n) {
  // Old structures and block scratch are dropped before n is checked, so a negative n leaves the
  // object without structures. An n of 0 gives arrays with no entries.
  clean();
  blockTransitionRate = 0;
  blockRecRate = 0;
  blockMutRate = 0;
  blockGeomParam = 0;
  blockRangeConstraint = 0;
  if (n < 0) {
    std::cerr << "\nERROR: the number of chromosome structures cannot be negative (" << n << ")"
              << std::endl;
    return false;
  }
  numChromStructures = n;
  markersPerBlock.allocate(n);
  blocks.allocate(n);
  numSitesPerStructure.allocate(n);
  totRecRatePerStructure.allocate(n);
  totMutRatePerStructure.allocate(n);
  mixedDataTypes.allocate(n);
  numBlocks.allocate(n);
  return true;
}

int TSimSettings::resetChromStructures() {
  // Each array is tested because the structures may never have been allocated. The allocations and
  // numBlocks are kept.
  for (int s = 0; s < numChromStructures; ++s) {
    if (markersPerBlock) markersPerBlock[s].count = 0;
    if (blocks) blocks[s].count = 0;
    if (numSitesPerStructure) numSitesPerStructure[s] = 0;
    if (totRecRatePerStructure) totRecRatePerStructure[s] = 0;
    if (totMutRatePerStructure) totMutRatePerStructure[s] = 0;
    if (mixedDataTypes) mixedDataTypes[s] = false;
  }
  blockTransitionRate = 0;
  blockRecRate = 0;
  blockMutRate = 0;
  blockGeomParam = 0;
  blockRangeConstraint = 0;
  return 1;
}

DataType TSimSettings::getDataType(int const& marker, int const& chromosome) const {
  // Without differentChromStructures every chromosome shares structure 0. A running sum of markers
  // per block finds the first block whose end passes the marker. With blocks of 3 and 5 markers,
  // marker 2 is in block 0, marker 3 is in block 1, and marker 8 gets STANDARD.
  int s = differentChromStructures ? chromosome : 0;
  if (numBlocks == nullptr || markersPerBlock == nullptr || blocks == nullptr) return STANDARD;
  if (s < 0 || s >= numChromStructures) return STANDARD;
  int nb = numBlocks[s];
  if (nb <= 0) return STANDARD;
  MY_TArrayAsVector<int> const& mpb = markersPerBlock[s];
  MY_TArrayAsVector<TBlock> const& bl = blocks[s];
  // The sum is 64-bit so that long blocks cannot overflow it. The loop also stops at the shorter
  // of the two block lists.
  int64_t sum = 0;
  for (int b = 0; b < nb && b < mpb.count && b < bl.count; ++b) {
    sum += mpb.data[b];
    if (sum > marker) return bl.data[b].dataType;
  }
  return STANDARD;
}

// --- Copies per batch ----------------------------------------------------------

TBatchSettings::~TBatchSettings() { delete[] settings; }

void TBatchSettings::build(const TSimSettings& src, const int& n) {
  // The previous copies are freed first. With n below 1 the array stays null while numSettings
  // still records n. Each copy is assigned from src, so it owns its own structures and relinked
  // matrices.
  delete[] settings;
  settings = nullptr;
  numSettings = n;
  if (n < 1) return;
  settings = new TSimSettings[static_cast<size_t>(n)];
  for (int i = 0; i < n; ++i) settings[i] = src;
}
