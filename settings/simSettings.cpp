#include "settings/simSettings.h"

#include <iostream>

// --- Run-wide configuration --------------------------------------------------
int TSimSettings::numBatches = 12;
int TSimSettings::numThreads = 1;
int TSimSettings::ascertainedDeme = -1;
int TSimSettings::numPolSitesToKeepInMemory = 100000;
double TSimSettings::brentTOL = 0.01;
int TSimSettings::ascertainedSize = 0;
int TSimSettings::maxNumSNPs = 0;
int TSimSettings::useInfiniteSiteModel = 0;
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
bool TSimSettings::isReferenceParameters = false;
double TSimSettings::pASM = 0;
double TSimSettings::testValue = 0;
int TSimSettings::numRandParams = 0;
TOutputFile* TSimSettings::PaupTrueTreesFile = nullptr;
TOutputFile* TSimSettings::PaupMutTreesFile = nullptr;
TOutputFile* TSimSettings::PaupAscTreesFile = nullptr;
TF4GTDistr* TSimSettings::F4GTDistr = nullptr;
int* TSimSettings::sfsPools = nullptr;
bool TSimSettings::foundSFSPool = false;
int TSimSettings::numMigMat = 0;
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
      markersPerBlock(nullptr),
      blocks(nullptr),
      dataType(STANDARD),
      isOutExpSFS(false),
      numSitesPerStructure(nullptr),
      totRecRatePerStructure(nullptr),
      totMutRatePerStructure(nullptr),
      blockTransitionRate(0),
      blockRecRate(0),
      blockMutRate(0),
      blockGeomParam(0),
      blockRangeConstraint(0),
      treeCounter(0),
      paramNames(0, 10),
      paramValueSets(0, 10, 1),
      mixedDataTypes(nullptr),
      numBlocks(nullptr),
      totalSampleSize(0),
      dataSetCounter(0),
      numParamNames(0),
      numParamValueSets(0),
      iterationIndex(0) {}

TSimSettings::TSimSettings(TSimSettings const& other) : TSimSettings() {
  if (&other != this) *this = other;
}

TSimSettings::~TSimSettings() { clean(); }

namespace {

// Copy of a per-structure array of plain values: n entries, or null for a
// null source.
template <class T>
T* copyStructureArray(T const* src, int n) {
  if (src == nullptr) return nullptr;
  int m = n > 0 ? n : 0;
  T* dst = new T[static_cast<size_t>(m)]();
  for (int i = 0; i < m; ++i) dst[i] = src[i];
  return dst;
}

}  // namespace

TSimSettings& TSimSettings::operator=(TSimSettings const& src) {
  if (&src == this) return *this;

  parFileName = src.parFileName;
  korBatchFileName = src.korBatchFileName;
  f4gtFilePrefix = src.f4gtFilePrefix;
  batFileName = src.batFileName;
  korProjectFilePrefix = src.korProjectFilePrefix;
  paupFileName = src.paupFileName;
  logFileName = src.logFileName;
  trueTreesFileName = src.trueTreesFileName;
  mutTreesFileName = src.mutTreesFileName;
  ascTreesFileName = src.ascTreesFileName;
  simparamFileName = src.simparamFileName;
  genericName = src.genericName;
  tplFileName = src.tplFileName;
  initValuesFileName = src.initValuesFileName;
  generatedParFileName = src.generatedParFileName;

  numDemes = src.numDemes;
  numLoci = src.numLoci;
  differentChromStructures = src.differentChromStructures;
  numEvents = src.numEvents;

  demes = src.demes;
  events = src.events;
  demeSizes = src.demeSizes;
  sampleAges = src.sampleAges;
  growthRates = src.growthRates;
  inbreedingCoefs = src.inbreedingCoefs;
  sampleSizes = src.sampleSizes;
  migrationMatrices = src.migrationMatrices;
  // The source's collection points at the source's matrices; the copy must
  // point at its own, or it would depend on the source staying alive.
  if (src.demes.migrMatrices == &src.migrationMatrices) {
    demes.migrMatrices = &migrationMatrices;
    uintptr_t cur = reinterpret_cast<uintptr_t>(src.demes.curMigrMatrix);
    uintptr_t first = reinterpret_cast<uintptr_t>(src.migrationMatrices.data);
    uintptr_t end =
        reinterpret_cast<uintptr_t>(src.migrationMatrices.data + src.migrationMatrices.lim);
    if (src.demes.curMigrMatrix != nullptr && cur >= first && cur < end)
      demes.curMigrMatrix =
          migrationMatrices.data + (src.demes.curMigrMatrix - src.migrationMatrices.data);
  }

  // Chromosome structures.
  releaseStructures();
  numChromStructures = src.numChromStructures;
  int n = numChromStructures > 0 ? numChromStructures : 0;
  if (src.markersPerBlock != nullptr) {
    markersPerBlock = new MY_TArrayAsVector<int>[static_cast<size_t>(n)];
    for (int s = 0; s < n; ++s) markersPerBlock[s] = src.markersPerBlock[s];
  }
  if (src.blocks != nullptr) {
    blocks = new MY_TArrayAsVector<TBlock>[static_cast<size_t>(n)];
    for (int s = 0; s < n; ++s) blocks[s].directMemCopy(src.blocks[s]);
  }
  numSitesPerStructure = copyStructureArray(src.numSitesPerStructure, n);
  totRecRatePerStructure = copyStructureArray(src.totRecRatePerStructure, n);
  totMutRatePerStructure = copyStructureArray(src.totMutRatePerStructure, n);
  mixedDataTypes = copyStructureArray(src.mixedDataTypes, n);
  numBlocks = copyStructureArray(src.numBlocks, n);

  dataType = src.dataType;
  isOutExpSFS = src.isOutExpSFS;
  blockTransitionRate = src.blockTransitionRate;
  blockRecRate = src.blockRecRate;
  blockMutRate = src.blockMutRate;
  blockGeomParam = src.blockGeomParam;
  blockRangeConstraint = src.blockRangeConstraint;

  sampleParameters = src.sampleParameters;
  paramNames = src.paramNames;
  paramValueSets = src.paramValueSets;
  // The sets are fresh copies: this list owns them whatever the source does.
  paramValueSets.ownsItems = 1;

  totalSampleSize = src.totalSampleSize;
  dataSetCounter = src.dataSetCounter;
  numParamNames = src.numParamNames;
  numParamValueSets = src.numParamValueSets;
  iterationIndex = src.iterationIndex;
  tplText = src.tplText;
  parText = src.parText;
  return *this;
}

void TSimSettings::releaseStructures() {
  delete[] markersPerBlock;
  markersPerBlock = nullptr;
  delete[] blocks;
  blocks = nullptr;
  delete[] numSitesPerStructure;
  numSitesPerStructure = nullptr;
  delete[] totRecRatePerStructure;
  totRecRatePerStructure = nullptr;
  delete[] totMutRatePerStructure;
  totMutRatePerStructure = nullptr;
  delete[] mixedDataTypes;
  mixedDataTypes = nullptr;
  delete[] numBlocks;
  numBlocks = nullptr;
}

void TSimSettings::clean() {
  releaseStructures();
  numChromStructures = 0;
}

bool TSimSettings::createNewChromStructures(int n) {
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
  size_t m = static_cast<size_t>(n);
  markersPerBlock = new MY_TArrayAsVector<int>[m];
  blocks = new MY_TArrayAsVector<TBlock>[m];
  numSitesPerStructure = new int64_t[m]();
  totRecRatePerStructure = new double[m]();
  totMutRatePerStructure = new double[m]();
  mixedDataTypes = new bool[m]();
  numBlocks = new int[m]();
  return true;
}

int TSimSettings::resetChromStructures() {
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
  int s = differentChromStructures ? chromosome : 0;
  if (numBlocks == nullptr || markersPerBlock == nullptr || blocks == nullptr) return STANDARD;
  if (s < 0 || s >= numChromStructures) return STANDARD;
  int nb = numBlocks[s];
  if (nb <= 0) return STANDARD;
  MY_TArrayAsVector<int> const& mpb = markersPerBlock[s];
  MY_TArrayAsVector<TBlock> const& bl = blocks[s];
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
  delete[] settings;
  settings = nullptr;
  numSettings = n;
  if (n < 1) return;
  settings = new TSimSettings[static_cast<size_t>(n)];
  for (int i = 0; i < n; ++i) settings[i] = src;
}
