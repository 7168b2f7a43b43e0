// Settings of one iteration of the program: input and output file names, the
// demographic model read from the parameter file, the chromosome structures
// with their linkage blocks, the deme collection the engines simulate on, the
// parameter tables of template mode and the cached template and parameter
// texts. Run-wide configuration lives in the static members, written by the
// command line and the parameter-file reader before any simulation starts.
#ifndef BRM_SETTINGS_SIMSETTINGS_H
#define BRM_SETTINGS_SIMSETTINGS_H

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <vector>

#include "coalescent/deme.h"
#include "coalescent/migrmat.h"
#include "core/arrays.h"
#include "core/cstring.h"
#include "core/collectingFile.h"
#include "core/outputFile.h"
#include "core/public.h"
#include "inference/parameters.h"

class TF4GTDistr;
class TInputLines;
class TObsAFS;
class TBrentMinimization;
class TRetiredLoci;

// Process-wide switch of the console messages (false with -q).
extern bool consoleOutput;

// Kind of data of a linkage block. The names are also the keywords of the
// block lines of the parameter file.
enum DataType : int32_t {
  MICROSAT = 0,
  RFLP = 1,
  DNA = 2,
  SNP = 3,  // refused by the reader; data type of SNP sites taken from DNA blocks
  STANDARD = 4,
  FREQ = 5  // no data written: expected site frequency spectra only
};

// One linkage block of a chromosome structure. A plain record: block lists
// are copied byte-wise.
struct TBlock {
  double recRate = 0;             // between adjacent markers of the block
  double prevBlockRecRate = 0;    // recRate of the previous block (0 for the first)
  double mutRate = 0;             // per marker
  double geomParam = 0;           // MICROSAT geometric parameter; 0 for other types
  double transitionRate = 0.333;  // DNA proportion of transitions
  int32_t rangeConstraint = 0;    // MICROSAT range constraint (0 = none)
  DataType dataType = STANDARD;
  double minFreq = 0;  // minimum frequency of a SNP branch; always 0
  int64_t numMarkers = 0;
  int64_t firstMarker = 0;  // index of the first marker within the chromosome
  int64_t lastMarker = 0;   // firstMarker + numMarkers - 1
};

// An owned array of one entry per chromosome structure, null until it is
// allocated. A copy holds copies of every entry (a null array gives a null
// copy), so that the member-wise copy of the settings copies every
// structure. Indexing and null tests go through the pointer, as with a plain
// array.
template <class T>
class TStructureArray {
 public:
  TStructureArray() = default;
  TStructureArray(TStructureArray const& src) : data_(copiedEntries(src)), size_(src.size_) {}
  TStructureArray& operator=(TStructureArray const& src) {
    if (&src == this) return *this;
    T* fresh = copiedEntries(src);
    delete[] data_;
    data_ = fresh;
    size_ = src.size_;
    return *this;
  }
  ~TStructureArray() { delete[] data_; }

  // n value-initialised entries in place of the old ones (n >= 0).
  void allocate(int n) {
    T* fresh = new T[static_cast<size_t>(n)]();
    delete[] data_;
    data_ = fresh;
    size_ = n;
  }
  void release() {
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
  }
  int size() const { return size_; }
  operator T*() const { return data_; }

 private:
  static T* copiedEntries(TStructureArray const& src) {
    if (src.data_ == nullptr) return nullptr;
    T* fresh = new T[static_cast<size_t>(src.size_)]();
    std::copy(src.data_, src.data_ + src.size_, fresh);
    return fresh;
  }
  T* data_ = nullptr;
  int size_ = 0;
};

class TSimSettings;

// A field of the settings that belongs to the object holding it rather than
// to what the object describes: a copy of the settings starts with a
// value-initialised field, and an assignment of the settings leaves the
// target's own value. Only TSimSettings copies the wrapper itself; other
// code assigns the value (a my_string, a number), never the field of
// another object. A class type is extended, so that its members stay
// reachable; any other type is wrapped and converts to a reference to it.
template <class T, bool = std::is_class<T>::value>
class TOwnValue : public T {
 public:
  TOwnValue() : T() {}
  template <class U>
  TOwnValue& operator=(U const& v) {
    T::operator=(v);
    return *this;
  }

 private:
  friend class TSimSettings;
  TOwnValue(TOwnValue const&) : T() {}
  TOwnValue& operator=(TOwnValue const&) { return *this; }
};

template <class T>
class TOwnValue<T, false> {
 public:
  TOwnValue() : value() {}
  TOwnValue& operator=(T const& v) {
    value = v;
    return *this;
  }
  operator T&() { return value; }
  operator T const&() const { return value; }

 private:
  friend class TSimSettings;
  TOwnValue(TOwnValue const&) : value() {}
  TOwnValue& operator=(TOwnValue const&) { return *this; }
  T value;
};

// What the writer of a data set did.
enum TDataSetWrite : int {
  DATA_SET_FAILED = -1,
  DATA_SET_SPECTRA_SKIPPED = 0,  // written, without spectra (sites in temporary files)
  DATA_SET_WRITTEN = 1,
  DATA_SET_STOPPED = 2,  // a stop between two bootstrap replicates
};

class TSimSettings {
 public:
  // --- File names ---------------------------------------------------------
  my_string parFileName;
  my_string korBatchFileName;
  my_string f4gtFilePrefix;
  my_string batFileName;
  my_string korProjectFilePrefix;
  my_string paupFileName;
  my_string logFileName;
  my_string trueTreesFileName;
  my_string mutTreesFileName;
  my_string ascTreesFileName;
  my_string simparamFileName;
  my_string genericName;           // parameter-file name without directory and extension
  my_string tplFileName;           // template file (template mode)
  my_string initValuesFileName;    // parameter-values file
  my_string generatedParFileName;  // parameter file written from the template

  // --- Model counts ---------------------------------------------------------
  int numDemes;
  int numChromStructures;  // 1, or numLoci when every locus has its own structure
  int numLoci;
  int differentChromStructures;
  int numEvents;

  // --- The model ------------------------------------------------------------
  TDemeCollection demes;
  MY_TSArrayAsVector<THistoricalEvent> events;  // sorted by time
  MY_TArrayAsVector<long> demeSizes;
  MY_TArrayAsVector<double> sampleAges;
  MY_TArrayAsVector<double> inbreedingCoefs;
  MY_TArrayAsVector<double> growthRates;
  MY_TArrayAsVector<int> sampleSizes;
  MY_TArrayAsVector<TMigrationMatrix> migrationMatrices;  // rates x TDemeCollection::CTTimeUnit

  // --- Chromosome structures (numChromStructures entries each, null until
  // createNewChromStructures) ------------------------------------------------
  TStructureArray<MY_TArrayAsVector<int>> markersPerBlock;
  TStructureArray<MY_TArrayAsVector<TBlock>> blocks;
  DataType dataType;  // type of the last block read: the type of the iteration
  bool isOutExpSFS;   // a FREQ block line carried "OUTEXP"
  TStructureArray<int64_t> numSitesPerStructure;
  TStructureArray<double> totRecRatePerStructure;  // not above 0: no recombination
  TStructureArray<double> totMutRatePerStructure;

  // Values of the block line being read (scratch of the reader).
  double blockTransitionRate;
  double blockRecRate;
  double blockMutRate;
  double blockGeomParam;
  int blockRangeConstraint;

  // --- Counters and parameter tables ---------------------------------------
  TOwnValue<int> treeCounter;  // trees written for the current chromosome
  TSampleParameters sampleParameters;
  MY_TArrayAsVector<my_string> paramNames;          // names substituted into the template
  MY_TIArrayAsVector<TParamValues> paramValueSets;  // owns its sets
  TStructureArray<bool> mixedDataTypes;  // per structure: two adjacent blocks differ in type
  TStructureArray<int> numBlocks;        // per structure
  int totalSampleSize;
  int dataSetCounter;
  int numParamNames;
  int numParamValueSets;
  int iterationIndex;
  // Set by the likelihood modes that give one likelihood per parameter set
  // (-M, -Z): readObservedSFS then refuses files of several observations.
  bool oneObservationOnly = false;
  std::string tplText;  // the template, read once and kept
  std::string parText;  // parameter-file text made from the template
  TOwnValue<my_string> f4gtFileName;

  // --- Run-wide configuration ------------------------------------------------
  static int numBatches;
  static int numThreads;
  static int ascertainedDeme;
  static int numPolSitesToKeepInMemory;
  static double brentTOL;
  static int ascertainedSize;
  static int maxNumSNPs;
  static int useInfiniteSiteModel;
  static bool printAllSites;
  static bool outputTree;
  static bool noSingleton;
  static bool pureSMC;
  static bool SMC2;
  static bool ASM;
  static bool recordMRCAs;
  static bool doF4GT;
  static bool compMAF;
  static bool compDAF;
  static bool isMultiSFS;
  static bool computePooledSFS;
  static bool SNPascertainment;
  static bool generateIndividualGenotypeTable;
  static bool isInitParamValues;
  // The values of the parameter-values file are the ones to use (-Z scores
  // them): a file that does not give them is refused, never replaced by a
  // draw from the priors.
  static bool initValuesRequired;
  static bool isReferenceParameters;
  static double pASM;
  static double testValue;
  static int numRandParams;
  // The tree files of the run (collecting files of the run; null before
  // the first head).
  static TCollectingFile* PaupTrueTreesFile;
  static TCollectingFile* PaupMutTreesFile;
  static TCollectingFile* PaupAscTreesFile;
  static TF4GTDistr* F4GTDistr;
  static int* sfsPools;  // pool of each deme, -1 for none
  static bool foundSFSPool;
  static int numMigMat;
  static bool isPopGrowthInParFile;
  static bool isDNA;
  // Output directory: the generic name followed by "/". Kept as a string so
  // that no input name can overrun it.
  static my_string workingDirectory;
  // Absolute path of the template file, taken before any change of
  // directory (empty until the template has been opened from the starting
  // directory).
  static my_string tplFilePath;
  static my_string tplFilePathOf;  // the template name tplFilePath was resolved from
  // The definition file was read in its simple-values form: the parameter
  // values of value set i are put back into sampleParameters when the
  // parameter file of iteration i is written.
  static bool defFileSimpleValues;

  // --- Construction, copy, release -----------------------------------------
  TSimSettings();
  // A default object, then assigned from other.
  TSimSettings(TSimSettings const& other);
  ~TSimSettings();
  // Deep copy, member by member: every member's type copies deeply;
  // treeCounter and f4gtFileName keep the target's values, and the copied
  // collection points at the target's own migration matrices.
  TSimSettings& operator=(TSimSettings const& src) = default;

  // Releases the per-structure arrays; numChromStructures becomes 0.
  void clean();
  // Allocates n fresh structures. A negative n is refused with a message on
  // the error stream and false (the settings are left without structures).
  bool createNewChromStructures(int n);
  // Empties every structure, keeping the allocations; returns 1.
  int resetChromStructures();
  // Data type of the block that holds marker `marker` of chromosome
  // `chromosome`; STANDARD beyond the last block or without blocks.
  DataType getDataType(int const& marker, int const& chromosome) const;

  // --- NEXUS tree files (-T) --------------------------------------------------
  // With one chromosome structure: opens the tree streams not open yet and
  // writes the head of this iteration's block; returns 1.
  int writePAUPHeader();
  // One genealogy: the tree counter goes up by one and the tree line goes to
  // the generation file and to the mutation file.
  void writePAUPTrees(int position, TDemeCollection const& dc);
  // With one chromosome structure: the end of this iteration's block.
  void writePAUPTreeFooter(int numSims);

  // --- Parameter-file reader (settings/readParFile.cpp) -------------------------
  // Reads the whole model from the stream; returns 1, or 0 after a message.
  int readInputFile(std::istream& in, bool newStructures, int run, bool echo);
  // Builds the output names, makes the output directory, then reads the file.
  int readInputFile(my_string fileName, bool newStructures, int run, bool echo);
  // The read of one iteration: the parameter file, or in template mode the
  // file written from the template.
  int readInputFiles(const bool& templateMode, const bool& drawFromPriors, const my_string& parFile,
                     const my_string& tplFile, const int& run);
  // Reads the model of a text generated from the template (echo on);
  // messages name the text `shownName`.
  int readGeneratedParText(std::string const& text, my_string const& shownName);
  // Re-reads parText (echo off).
  int readParFileFromString(bool newStructures, int run);

  // --- Templates, estimation, definition and parameter-values files --------
  int readEstimationFile(my_string const& fileName);
  bool readDefinitionFile(my_string const& defFileName, my_string const& tplFile,
                          bool const& simpleValuesOnly);
  void scanTplFile(char const* fileName);
  // False after a message naming the parameter, the keyword and the line
  // when a parameter name occurs inside a keyword of the parameter-file
  // reader (PAR_FILE_KEYWORDS) outside comments of the template.
  bool checkNamesLeaveKeywordsWhole(char const* fileName) const;
  // False after a message naming the word, the template line and the files
  // searched when a word that looks like a parameter name stands where the
  // parameter-file reader needs a number but is not one of paramNames. The
  // estimation and definition file names are those given (empty if not).
  bool checkTplNumbersAreDefined(char const* fileName, my_string const& estFile,
                                 my_string const& defFile) const;
  bool drawParametersFromDistributions();
  bool readParametersFromFile();
  // Puts the values of value set `index` (a row of a definition file read in
  // its simple-values form) into sampleParameters: simple values as written,
  // relative positions of paraminrange parameters, complex parameters
  // recomputed. False when the set does not exist or a value is out of range.
  bool setParameterValuesFromValueSet(int index);
  bool createParFileFromTemplateFile(my_string const& tplFile, my_string const& outFile, int index);
  // The template read (and kept in tplText) and filled with value set
  // `index` into `result`: OK, or why not (messages written, except for a
  // template that cannot be opened, which the caller names).
  FileRead fillTemplate(my_string const& tplFile, int index, std::string& result);
  // A generated parameter file, written whole under a name of its own and
  // renamed to `path`; false after the report.
  static bool writeGeneratedParFile(my_string const& path, std::string const& text);
  // Where the parameter file generated for iteration `run` is kept: next to
  // the template for FREQ data (the likelihood modes keep no parameter file
  // of their own), else in the output directory as <name>_<run + 1>.par.
  // Called once the output names are built.
  my_string generatedParFilePath(int run) const;
  bool createParFileFromTemplateFile(TParamValues& values, bool maxL);
  bool createParFileFromTemplateFileNew(TParamValues& values, bool maxL);
  // The maximum-likelihood parameter file of a maximisation, from the state
  // of that maximisation: its current parameter set, its best set and its
  // printed value set. The current set becomes a copy of the best one, every
  // value is printed into the value set, the complex parameters (isBetween
  // twins included) are recomputed and reprinted, and the generated name
  // less its extension + "_maxL.par" is written in the output directory.
  // 1 when the file was written, 0 after a message on the error stream.
  int createParFileFromTemplateFile(TSampleParameters& current, TSampleParameters const& best,
                                    TParamValues& values);
  // The same through the in-memory form: parText is made too.
  int createParFileFromTemplateFileNew(TSampleParameters& current, TSampleParameters const& best,
                                       TParamValues& values);
  void writeParametersFromDef(std::ostream& os, int index);
  // The parameter text of a genealogy that did not converge, as
  // "<generated name>_bad.par" in the output directory; false after the
  // report when the file cannot be written.
  bool write_bad_param_file();

  // Substitutes the first n names by the value texts, names from the last to
  // the first, every occurrence of a name as a plain substring. Text already
  // inserted for one name is never searched for the others.
  static std::string substituteParamValues(std::string const& text,
                                           MY_TArrayAsVector<my_string> const& names,
                                           TParamValues const& values, int n);

  // --- Expected spectra in batches of spectrum simulations (sfs/spectrumBatches.cpp)
  // Add the spectra of n spectrum simulations, split into batches that each
  // run on their own copy of these settings and their own generator, to the
  // expected spectra of this object, in batch order whatever the thread
  // count. 1 when every genealogy completed, 0 when one failed (its message
  // written). NoRec serves the likelihood evaluations, Ver2 the expected
  // spectra of a FREQ iteration, Old the two-locus path and the random
  // parameter sets.
  int generateSFSPerSimulationNoRec(int n, int& unused);
  int generateSFSPerSimulationVer2(int n, int& unused);
  int generateSFSPerSimulationOld(int n, int& unused);
  // Empties (while no likelihood has been computed yet: creates the arrays
  // of) every expected spectrum of the asked kinds; absent ones stay absent.
  void resetActiveSFS();
  // Adds the expected spectra of other into those of this object.
  void aggregateExpSFS(TSimSettings const& other);
  // One spectrum simulation on this object's collection, then the reset for
  // the next one; 1, or 0 after a failed genealogy (-1 when its
  // bad-parameter file could not be written either).
  int generateTreeAndUpdateSFSFast();

  // --- Likelihood modes (inference/likelihoodModes.cpp, inference/maximization.cpp)
  // Likelihood of the current model against the observed spectra (-Z):
  // the likelihood; 0 when the observed spectra cannot be read and
  // FAILED_LHOOD when the simulation failed (messages written).
  double doSingleLikelihoodComputation(int numSims, TObsAFS*& obs);
  // Likelihoods of sets drawn from the priors (--randParam), one line each
  // in the random-parameter likelihood file: 1, 0 when the observed spectra
  // cannot be read, -1 when every likelihood failed (messages written).
  double compLHoodForRandomParams(int numSims);
  // ECM maximisation of the likelihood (-M): 1 completed, 0 stopped early
  // (the caller goes on), -1 failed so that the run must end with status 1.
  double performBrenMinimization(int numSims, int maxNumSims, int const& refCycle,
                                 int const& numCycles, TObsAFS*& obs, TOutputFile*& lhoodStream,
                                 std::ofstream*& otherStream);
  // The maximum-likelihood parameter file of a maximisation.
  int createParFileFromTemplateFile(TBrentMinimization& brent);

  // The maximum-likelihood parameter file of a maximisation, in the output
  // directory.
  my_string maxLikelihoodParFileName() const;

 private:
  // After the member-wise copy of demes and migrationMatrices: a collection
  // that pointed at the source's matrices points at this object's own.
  void relinkMigrationMatrices(TSimSettings const& src);
  // Declared after every other member, so that the member-wise assignment
  // reaches it last.
  class TMatricesLink {
   public:
    explicit TMatricesLink(TSimSettings* owner) : owner_(owner) {}
    TMatricesLink(TMatricesLink const&) = delete;
    TMatricesLink& operator=(TMatricesLink const& src) {
      owner_->relinkMigrationMatrices(*src.owner_);
      return *this;
    }

   private:
    TSimSettings* owner_;
  };

  void releaseStructures();
  void appendParamName(my_string const& name);
  // The reading of readParametersFromFile, without the closing refusal.
  bool readInitValues();
  // Path under which the template is read while the current directory is the
  // output directory.
  my_string templatePathFromOutputDir() const;
  // Name of a file written in the output directory, whatever the current
  // directory (the starting directory or the output directory).
  my_string outputDirFileName(my_string const& leaf) const;
  // The generated parameter-file name without directory and extension.
  my_string generatedBaseName() const;
  // current = best; the values printed into `values`, complex parameters
  // recomputed and reprinted.
  void takeBestValues(TSampleParameters& current, TSampleParameters const& best,
                      TParamValues& values);

  // --- values of a definition-file row
  // False, after naming it, when the template uses a name that value set
  // `index` leaves without a value.
  // `where` names the set in the message.
  bool everyUsedNameHasAValue(std::string const& text, my_string const& tplFile,
                              TParamValues const& set, std::string const& where) const;

  // --- steps of the definition-file reader
  // The header of a simple-values file names the estimation file's simple
  // parameters in order; false after saying which does not.
  bool simpleValuesHeaderMatches(my_string const& defFileName) const;
  // False after a message when the header names a parameter twice.
  bool headerNamesEachParameterOnce(std::vector<std::string> const& header,
                                    my_string const& defFileName, long line) const;
  // One value set per row that holds words; false after a value out of its
  // range, or a row that leaves a name of the template `tplUsed` (when it
  // could be read) without a value.
  bool readDefinitionRows(TInputLines& in, my_string const& defFileName, bool simpleValuesOnly,
                          TSampleParameters& copy, std::string const& tplUsed,
                          my_string const& tplFile);
  void echoDefinitionFile(TSampleParameters& copy) const;

 public:
  // --- Data-set loop and batches of chromosomes (settings/dataSetLoop.cpp) ---
  // Simulates and writes numDataSets data sets of numLoci independent
  // chromosomes each; counter goes up by one per data set written. The
  // arguments from genotypic on are passed through to the writer of a data
  // set. 1 when every data set was simulated and written, 0 at the first
  // that failed or whose files could not be written (after a message on the
  // error stream).
  int generateDataPerSimulation(int numDataSets, int& counter, int genotypic, int phased,
                                int numBoot, double* mafLhoods, double* dafLhoods,
                                bool& sfsComputed, int dadiFlag, int jobs,
                                TCollectingFile& korBatchFile);
  // Opens the files of data set `dataSet` (0-based) and writes their heads,
  // simulates its chromosomes in batches and merges the batches into
  // `demes` in batch order. 1, or 0 when a batch failed (nothing is merged).
  // `afterBatches`, when given, is called once the batches are done (failed
  // or not) and before anything of them is merged or opened; false from it
  // ends the data set with 0.
  // The matrices in `retiredLoci`, when given, are freed by the batches.
  int generateTreeAndMutationsMultiThreaded(int dataSet, TOutputFile& projectFile,
                                            TCollectingFile& korBatchFile, TOutputFile& genotypeFile,
                                            int genotypic, int phased,
                                            std::function<bool()> const& afterBatches = {},
                                            TRetiredLoci* retiredLoci = nullptr);

 public:
  // --- Observed spectra, written spectra and likelihoods ------------------
  // Reads the observed spectra of the run's shape (when readObs) and opens
  // the likelihood file with its header line; 1, or 0 after a message when
  // a spectrum cannot be read.
  int readObservedSFS(bool fromOutputDir, bool const& readObs, TObsAFS*& obs,
                      TOutputFile*& lhoodStream, bool const& writeEstimatedParamNames,
                      bool const& writeTemplateParamNames, my_string const& lhoodFileName,
                      bool withIndexColumn);
  // False after a message naming the file when a kind of the observed
  // spectra holds more than one observation.
  bool holdsOneObservation(TObsAFS const& obs) const;
  // Likelihood of the first observation against its own relative values.
  double computeMaxObsLhood(TObsAFS const& obs);
  // Writes the run's expected spectra into the directory.
  void outputExpectedSFS(char const* dir, bool printHeader, bool observed, int numObs,
                         bool printExpValues, bool oneObsPerFile, bool append, bool dadiNames,
                         double const& lhood);

  // --- Four-gamete test ----------------------------------------------------
  // Every chromosome of the data set (computeF4GTstats); one chromosome with
  // the distance classes read again. 1, or 0 after a message (the data set's
  // sites are in temporary files, or the output file cannot be written).
  int computeF4GTstats();
  int create4GTArraysAndCompute4GTFailures(int h);
  // Reads the observed distribution named f4gtFileName ("../" first with
  // fromParent); false after a message when the file cannot be opened or
  // is malformed.
  bool readObs4GTDistr(bool fromParent);
  // With -4: reads "<generic>_4GT.obs" of the current directory; true
  // without -4, false after a message when the file is missing or malformed.
  bool readObservedF4GTForEstimation();
  static void releaseF4GTDistr();

  // --- Writing a data set ---------------------------------------------------
  // The Korvanel project file and genotype table of the merged data set,
  // then (DNA written as SNPs) its observed spectra and those of its numBoot
  // bootstrap replicates, with the likelihood of each replicate's spectrum
  // under its own relative frequencies in entry m - 1 of the arrays
  // (m = (numBoot + 1) dataSet + r + 1). With jobs every replicate is
  // written in its own directory; the current directory is the starting one
  // again on every return. 1, or 0 when the spectra were skipped (sites in
  // temporary files), 2 when a stop came between two replicates (the
  // replicates written are whole), or -1 when the data set failed: its
  // sites could not be read back from the temporary site files, one of its
  // files could not be written, or a replicate directory could not be
  // made, entered or left.
  TDataSetWrite writeDataToOutputFiles(int dataSet, TOutputFile& projectFile, TOutputFile& genotypeFile,
                             int genotypic, int numBoot, int numDataSets, double* mafLhoods,
                             double* dafLhoods, bool& sfsComputed, int dadiFlag, int jobs,
                             int64_t counter);

  // --- Two-locus path of the expected spectra (sfs/twoLocusPath.cpp) -------
  // With -4: a first tree, a Poisson number of recombinations on a stretch
  // of sites, the tree that follows them added to the expected spectra and,
  // when the MRCA file of FREQ runs is open, its line. 0 after an update, 1
  // when nothing was added (no first tree, or the recombinations could not
  // be placed).
  int updateSFSand4GTDistributions();
  // The same path: 1 after the tree was added; else the negated step count
  // of a first tree that reached no root (below 0), or 0 when the
  // recombinations could not be placed, each after its message.
  int runTwoLocusPath();

 private:
  TMatricesLink matricesLink{this};  // last member
};

// A likelihood array of the spectra of a data-set iteration: one zeroed
// entry per data set and bootstrap replicate, (numBoot + 1) numDataSets
// entries, or null when that is not positive.
double* newLikelihoodArray(int numBoot, int numDataSets);

// Copies of the settings, one per batch.
class TBatchSettings {
 public:
  TSimSettings* settings = nullptr;  // owned array
  int numSettings = 0;

  TBatchSettings() = default;
  TBatchSettings(TBatchSettings const&) = delete;
  TBatchSettings& operator=(TBatchSettings const&) = delete;
  ~TBatchSettings();

  void build(const TSimSettings& src, const int& n);
};

#endif
