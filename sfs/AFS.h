// Site frequency spectra: the one-dimensional spectrum of every SFS pool and
// the joint two-dimensional spectrum of every pair of pools, or, in pooled
// mode, the single spectrum of all sampled genes.
//
// Cell layout (jointSFS[i][j][r][c], j <= i):
//   [i][i][0][k]  cell k (0..n_i) of the 1D spectrum of pool i;
//   [i][j][r][c]  (j < i) the joint cell with r copies in pool i (0..n_i)
//                 and c copies in pool j (0..n_j).
// Pooled mode has one pool whose size is the total sample size.
//
// Every spectrum is one block of cells with its own row pointers. The
// triangles (jointSFS, jointSFSnoASM, minSFS, singletonTreeLength,
// totObsNumPolymSites) carry one extra null row pointer after their last
// row, so they are released correctly whatever the pool statics hold by
// then. Build them only through the functions of this class.
//
// The shape of a spectrum (pools and their sizes) is read from the statics
// numSFSPools and sampSize: all spectra alive at one time share it.
#ifndef BRM_SFS_AFS_H
#define BRM_SFS_AFS_H

#include <iosfwd>
#include <string>

class TDemeCollection;
class TSimSettings;
class multiSFS;
class TObsFileCursor;

// The largest single-precision value: the "no positive cell yet" minimum.
constexpr double AFS_INITIAL_MIN_SFS = 3.4028234663852886e+38;

class AFS {
 public:
  double**** jointSFS;
  long double totTreeLength;           // summed total branch lengths
  long double totSingletonTreeLength;  // summed singleton branch lengths
  int numNonEmptyPools;
  int totSampSize;
  bool isMAF;
  char popFileTag[20];
  char jointFileTag[20];
  char multiFileTag[20];
  int numSims;          // genealogies summed into an expected spectrum
  bool absoluteValues;  // cells still hold summed branch lengths
  double** minSFS;      // smallest positive relative cell, per spectrum
  double** singletonTreeLength;
  double invalidExpSum;
  bool arraysCreated;
  double**** jointSFSnoASM;  // relative cells before misidentification mixing

  // Run-wide shape and options.
  static int* sampSize;  // sample size per pool
  static int numSFSPools;
  static int numDemes;
  static bool foldedSFS;
  static double minValidSFSEntry;
  static bool includeMonoSites;
  static double mutRate;
  static double totObsNumSites;
  static double** totObsNumPolymSites;

  explicit AFS(bool isMAF = false);
  AFS(AFS const& src);
  ~AFS();

  // Building and emptying. The forms taking plain arrays receive, per deme
  // of the collection, its sample size and its SFS pool.
  void createArrays(TDemeCollection& demes);
  void createArrays(int numCollectionDemes, const int* demeSampleSizes, const int* demeSfsPools);
  void createPooledArray(TDemeCollection& demes);
  void createPooledArray(int numCollectionDemes, const int* demeSampleSizes);
  void resetArrays();
  void resetPooledArray();
  void deleteVectors();
  void deleteJointAFS();

  AFS& operator=(AFS const& src);
  // Cell-wise sum; the singleton lengths are added only when asked (runs
  // that leave singletons out of the likelihood). operator+= asks for them
  // with TSimSettings::noSingleton.
  AFS& operator+=(AFS const& src);
  void addSpectrum(AFS const& src, bool addSingletonLengths);
  void copyJointSFSnoASM(AFS const& src);
  void copyAllJointSFS(AFS const& src);

  void fold1POPAFS();
  void fold2POPAFS();

  // Makes an expected spectrum relative (once, while absoluteValues is set),
  // keeps a copy of the relative cells and mixes for ancestral-state
  // misidentification with probability pASM when pASM > 0. The form without
  // arguments takes TSimSettings::SNPascertainment and TSimSettings::pASM.
  void setAFSRelativeValuesAndComputeMinSFS();
  void setAFSRelativeValuesAndComputeMinSFS(bool SNPascertainment, double pASM);
  void correctExpectedSFSforASM(double const& p);
  void rescaleSFS(double const& f);

  double** operator()(int i, int j) { return i >= j ? jointSFS[i][j] : jointSFS[j][i]; }

  static void createTotObsNumPolymSitesArray();
  static void freeTotObsNumPolymSitesArray();

  // Replaces sampSize by a copy of sizes (length elements); an equal array
  // already in place is kept, so that rebuilding spectra with unchanged
  // pools never writes the static. Every code that sets the pool sizes goes
  // through it, and the array is released with freeSampSize at shut-down.
  static void replaceSampSize(const int* sizes, int length);
  static void freeSampSize();

 private:
  static int sampSizeLength;

  void setTags();
  void initFields();
  int cellPools() const;
  void mixForASM(double p);
  void normaliseSpectrum(double** cells, int rows, int cols, bool byOwnSum, double invTreeLength,
                         double* minEntry);

 public:
  // --- Observed spectrum files, written spectra and likelihoods ----------
  // Totals of an observation read from a file, taken when its record was
  // read: the sites of its last spectrum and the polymorphic sites of each
  // pool and pair. ownTotObsNumSites < 0 and a null triangle when the
  // spectrum was not read from a file; the likelihoods then use the
  // run-wide totals.
  double ownTotObsNumSites;
  double** ownTotObsNumPolymSites;
  // The expected cells were folded and conditioned on polymorphism for the
  // likelihood; cleared whenever the relative cells are rebuilt.
  bool conditionedForLHood;

  // Record readers (the cursor stands after the header lines); false after
  // a message naming the file and the line.
  bool readObsPopAFS(TObsFileCursor& in, int pool);
  bool readObsPopPairAFS(TObsFileCursor& in, int i, int j);
  bool readPooledObsPopAFS(TObsFileCursor& in, int n);
  void setOwnTotals(double sites, int i, int j, double polymSites);
  void dropOwnTotals();

  // Writers of the spectrum files.
  void printAllPopAFS(char const* dir, char const* base, int defIndex, int numDefs, int printHeader,
                      bool observed, int numObs, bool printExpValues, int oneObsPerFile,
                      bool append, int numMultiMut, double const& lhood, TDemeCollection& dc);
  void printAllPairwiseAFS(char const* dir, char const* base, int defIndex, int numDefs,
                           int printHeader, bool observed, int numObs, bool printExpValues,
                           int oneObsPerFile, bool append, int numMultiMut, double const& lhood,
                           TDemeCollection& dc);
  void printJointAFS(std::ostream& os, int rowPool, int colPool, int numMultiMut, bool labels,
                     bool observed, bool printExpValues);
  // numObs: the rows of the whole run (data sets x replicates x
  // iterations), which can pass the range of an int.
  void printNumMonoAndPolymSites(char const* dir, char const* base, int printHeader,
                                 long long numObs, int oneObsPerFile, bool append,
                                 TDemeCollection const& dc);
  void printAllPopAFS4dadi(char const* dir, char const* base, int defIndex, bool observed,
                           int numMultiMut, bool append, bool isMAFSpectrum);
  void printAllPairwiseAFS4dadi(char const* dir, char const* base, int defIndex, bool observed,
                                int numMultiMut, bool append, bool isMAFSpectrum);
  void printJointAFS4dadi(std::ostream& os, int rowPool, int colPool, int numMultiMut,
                          bool observed, bool isMAFSpectrum);

  // Composite log10 likelihoods of an observation against this expected
  // spectrum (relative cells). computeTotLogLHood folds and conditions this
  // spectrum in place the first time only.
  double computeTotLogLHood(AFS const& obs);
  double computePopLogLHood(AFS const& obs, int pool, bool polymorphicPart);
  double computePopPairLogLHood(AFS const& obs, int i, int j, bool polymorphicPart);
  void rescaleSFSForPolymorphicSites(bool only1D);
  void rescaleSFSForPolymorphicSitesWithFoldedSFS(bool only1D);
  // Turns a copy of an observed spectrum into an expected one (its own
  // relative frequencies) and sets the run-wide totals from it.
  void setExpJointAFStoObs();
  // Observed / expected polymorphic sites, weighted over the spectra used
  // by the likelihood.
  double computeRescaleFactorFromAFS(AFS const& obs);

 private:
  double obsSites(AFS const& obs) const;
  double obsPolymSites(AFS const& obs, int i, int j) const;
  double monomorphicTerm(double o0, double e0, double a, double polym, double t,
                         double sites) const;
  void printPopFile(char const* name, int pool, int printHeader, bool observed, int numObs,
                    bool printExpValues, int oneObsPerFile, bool append, int numMultiMut,
                    double lhood, bool alwaysTruncate);
};

// Observed spectrum files that collect one observation per data set carry
// the number of observations of the whole run in their header. The writers
// note each such file when they write its header (its path, where the number
// starts, the number asked for), write the number as 0 in the width of the
// number asked for, and count each observation they write. Once every file
// of a data set is written, the data-set loop raises the number of every
// noted file to the observations written to it, in place; a run that ends, well or not, gives every noted file
// the number actually written without padding, cut after its last whole data
// set (a file without one is removed), and forgets them. So no file ever
// claims more observations than it holds, not even after a SIGKILL.
// startSpectrumCountFiles starts the counting (forgetting earlier files);
// without it the writers write the number asked for and note nothing.
void startSpectrumCountFiles();
void noteSpectrumCountFile(std::string const& path, long long offset, long long numObs);
// One more observation written to a noted file (no effect on other files).
void noteObservationWritten(std::string const& path);
// Forgets the files and stops the counting.
void forgetSpectrumCountFiles();
// False after the report when a file could not be written.
bool countSpectraWritten();
// The end of a data-set loop: every file is cut after its last whole data
// set; those of the loop get their number without padding and are
// forgotten. The site-count file, which the next iteration goes on filling,
// keeps its padded number until the end of the run. False after a message
// when a file could not be cut.
bool markSpectrumCountFiles();
// The end of the run: the site-count file too gets its number without
// padding (rewritten only when the run wrote fewer rows than asked for),
// and every file is forgotten.
bool endSpectrumCountFilesOfRun();

// Removal of the singleton cells of a joint spectrum of n_i + 1 rows and
// n_j + 1 columns, and its one-dimensional twin.
void rescalejointSFSForSingletons(double** cells, int ni, int nj, bool isMAF);
void rescaleMarginalSFSForSingletons(double* cells, int n, bool isMAF);

// Fills sizes (AFS::numDemes elements) with the sample size of every SFS
// pool and sets AFS::numSFSPools; false, with a message on the error
// stream, when the pools of the sampled demes are not 0..P-1.
bool getSFSPoolSizes(TDemeCollection& demes, int* sizes);
bool getSFSPoolSizes(int numCollectionDemes, const int* demeSampleSizes, const int* demeSfsPools,
                     int* sizes);

// The observed spectra read from files, one spectrum set per observation.
// The arrays are allocated with new[] by the readers and owned here.
class TObsAFS {
 public:
  AFS* obsMAF;
  AFS* obsDAF;
  multiSFS* obsMultiDAF;
  multiSFS* obsMultiMAF;
  int numObservations;

  TObsAFS();
  ~TObsAFS();
  TObsAFS(const TObsAFS&) = delete;
  TObsAFS& operator=(const TObsAFS&) = delete;

  // --- Observed spectrum files -----------------------------------------
  // Observations of each kind (minor allele, derived allele), whatever the
  // shape; numObservations is the count of the last file read.
  int numMAFObservations;
  int numDAFObservations;

  // Readers of the files named from the prefix (the generic name, with
  // "../" when working in the output directory). 1 when every record of
  // every file was read, 0 after a message on the error stream.
  int readObsAFS(char const* prefix, TSimSettings const& settings, TDemeCollection& dc, bool isMAF);
  int readObsJointAFS(char const* prefix, TDemeCollection& dc, bool isMAF);
  int readPooledObsAFS(char const* prefix, TDemeCollection& dc, bool isMAF);
  int readPooledObsJointAFS(char const* prefix, TDemeCollection& dc, bool isMAF);
  int readObsMultiSFS(char const* prefix, TDemeCollection& dc, bool isMAF, TSimSettings* settings);

  // The file whose first line gave the number of observations of a kind
  // (the later files of the run announce the same number).
  std::string const& countFileName(bool isMAF) const { return countFileNames_[isMAF ? 1 : 0]; }

  // Observations of a kind and their number.
  AFS* observations(bool isMAF) const { return isMAF ? obsMAF : obsDAF; }
  multiSFS* multiObservations(bool isMAF) const { return isMAF ? obsMultiMAF : obsMultiDAF; }
  int count(bool isMAF) const { return isMAF ? numMAFObservations : numDAFObservations; }

 private:
  bool makeArray(bool isMAF, int n, TDemeCollection& dc, bool pooled);
  std::string countFileNames_[2];  // derived allele, minor allele
};

// A batch's copy of a collection's expected spectra; each slot an owned deep
// copy, or null when the collection has no such spectrum.
class TExpectedSFS {
 public:
  AFS* expMAF;
  AFS* expDAF;
  multiSFS* expMultiDAF;
  multiSFS* expMultiMAF;
  bool failed;  // the batch met a genealogy that did not complete

  explicit TExpectedSFS(TDemeCollection const& demes);
  TExpectedSFS(TExpectedSFS const& src);
  TExpectedSFS& operator=(TExpectedSFS const& src);
  ~TExpectedSFS();

 private:
  void release();
};

#endif  // BRM_SFS_AFS_H
