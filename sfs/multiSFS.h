// The multidimensional site frequency spectrum over all SFS pools, its
// coordinates and the run-wide lists of valid and singleton cells.
//
// Flat index. With P pools of sample sizes n_0..n_{P-1} the spectrum has
// N = prod (n_p + 1) cells. The cell of the counts c_0..c_{P-1} has the index
// sum c_p * stride_p, with stride_{P-1} = 1 and
// stride_p = (n_{p+1} + 1) * stride_{p+1}: the last pool varies fastest.
// Cell 0 has every count 0, cell N-1 every count at its maximum.
//
// The run-wide lists are kept per kind of spectrum (derived allele and
// minor allele): a run that computes both judges each expected spectrum
// against the observed spectrum of its own kind. Index them with kind().
#ifndef BRM_SFS_MULTISFS_H
#define BRM_SFS_MULTISFS_H

#include <map>
#include <vector>

#include "core/arrays.h"
#include "sfs/AFS.h"

class TDemeCollection;
class TObsAFS;

// Largest number of cells of a multidimensional spectrum.
constexpr int MAX_SFS_ENTRIES = 5000000;
// Floor given to expected cells that are 0 where the observed spectrum
// counts sites.
constexpr double MIN_EXP_SFS_PROB = 1e-8;

// A coordinate in the multidimensional spectrum: one count per dimension and
// the strides of the flat index. Owns both arrays.
class TSFSCoord {
 public:
  int* c;
  int* stride;
  int dim;

  TSFSCoord();
  TSFSCoord(TSFSCoord const& src);
  ~TSFSCoord();
  TSFSCoord& operator=(TSFSCoord const& src);

  // One dimension per SFS pool (AFS::numSFSPools), strides from the pool
  // sample sizes given; every count 0.
  void initDadiLikePooledSFS(const int* poolSizes);
  // One dimension per deme of the collection, strides from the deme sample
  // sizes; every count 0.
  void initDadiLike(TDemeCollection* dc);
  // The same from an explicit list of sizes.
  void initFromSizes(int numDims, const int* sizes);

  // Flat index over the first numDims dimensions.
  int index(int numDims) const {
    int k = 0;
    for (int p = 0; p < numDims; ++p) k += c[p] * stride[p];
    return k;
  }
  void resetCounts() {
    for (int p = 0; p < dim; ++p) c[p] = 0;
  }

 private:
  void release();
};

// Steps the pool counts of a cell of the flat order to those of the next
// cell (an odometer: the last pool fastest, each count up to its pool's
// size) and keeps their sum, the copies the cell stands for, in `total`.
void nextCellCounts(std::vector<int>& counts, const int* sizes, long& total);

class multiSFS : public AFS {
 public:
  double* multiJointSFS;       // totSFSEntries cells, owned
  int totSFSEntries;           // N
  bool tooLarge;               // the size was refused; sticky
  bool sfsCreated;             // the cells exist
  double* multiJointSFSnoASM;  // relative cells before misidentification mixing

  // Run-wide lists and totals of the last observed spectrum read, one slot
  // per kind (see kind()). validSFSEntries: ascending flat indexes of the
  // observed cells whose count is at least AFS::minValidSFSEntry and above 0.
  // singletonSFSEntriesCoord: ascending flat indexes of the singleton cells.
  static MY_TArrayAsVector<int>* validSFSEntries[2];
  static MY_TArrayAsVector<int>* singletonSFSEntriesCoord[2];
  static double totInvalidObsSites[2];   // observed counts outside the valid cells
  static double totNumObsPolymSites[2];  // observed total less cell 0

  // Slot of the run-wide lists: 0 derived allele, 1 minor allele.
  static int kind(bool isMAF) { return isMAF ? 1 : 0; }
  int kind() const { return kind(isMAF); }

  // An empty derived-allele spectrum without cells (elements of arrays of
  // observed spectra, given their kind and cells afterwards).
  multiSFS();
  // Spectrum over the pools of the collection; builds the cells
  // (createSFSdadiLike), which may refuse the size (tooLarge).
  multiSFS(TDemeCollection& dc, bool isMAF);
  // The same from the per-deme sample sizes and SFS pools, without the
  // collection's coordinates.
  multiSFS(int numCollectionDemes, const int* demeSampleSizes, const int* demeSfsPools, bool isMAF);
  multiSFS(multiSFS const& src);
  ~multiSFS();

  // Result 1 when the cells exist, 0 when the pools are missing or the size
  // is refused.
  int createSFSdadiLike(TDemeCollection& dc);
  int createSFSdadiLike(int numCollectionDemes, const int* demeSampleSizes,
                        const int* demeSfsPools);

  // Copies isMAF, the size, the cells and sfsCreated; the AFS part is not
  // copied.
  multiSFS& operator=(multiSFS const& src);
  // Cell-wise sum with both tree-length sums; into an object without cells,
  // a copy of the cells (tree lengths not copied).
  multiSFS& operator+=(multiSFS const& src);

  void deleteVectors();
  void resetSFS();

  // Cell of the coordinate, indexed over the first AFS::numSFSPools
  // dimensions.
  double* SFS(TSFSCoord& coord) { return multiJointSFS + coord.index(AFS::numSFSPools); }
  void incSFS(TSFSCoord& coord) { multiJointSFS[coord.index(coord.dim)] += 1.0; }
  void incSFSHalf(TSFSCoord& coord) { multiJointSFS[coord.index(coord.dim)] += 0.5; }
  void incSFSandReset_c(TSFSCoord& coord) {
    multiJointSFS[coord.index(coord.dim)] += 1.0;
    coord.resetCounts();
  }
  void incSFSHalfandReset_c(TSFSCoord& coord) {
    multiJointSFS[coord.index(coord.dim)] += 0.5;
    coord.resetCounts();
  }

  // Normalises an expected spectrum (once, while absoluteValues is set),
  // mixes it for ancestral-state misidentification when mixASM is set (a
  // derived-allele run with ASM), then floors the expected cells that are 0
  // where the observed spectrum counts sites and rescales, and with
  // noSingleton takes the singleton mass out. obs is the observed spectrum
  // of the same kind (null when none was read).
  void setSFSRelativeValuesAndComputeMinSFS(const multiSFS* obs, bool SNPascertainment,
                                            bool noSingleton, bool mixASM, double pASM);
  // The same against the observed spectra read: the first observation of
  // this spectrum's kind, or of the other kind when that one was not read.
  void setSFSRelativeValuesAndComputeMinSFS(TObsAFS const* obs, bool SNPascertainment,
                                            bool noSingleton, bool mixASM, double pASM);
  // The observation that judges a spectrum of the given kind (null when none).
  static const multiSFS* observedOfKind(TObsAFS const* obs, bool isMAF);
  // Cells 1..N-2 from the kept relative copy u: u[N-1-i] p + u[i] (1-p);
  // cells 0 and N-1 become 0.
  void correctExpectedMultiSFSforASM(double const& p);

  // Builds the singleton list of this spectrum's kind: cells with one pool
  // count 1 and the others 0 (derived allele), or cells whose counts sum to 1
  // or to n-1 (minor allele; n the total sample size of the demes).
  void identifySingletonEntries(TDemeCollection* dc);
  void identifySingletonEntries(int totalSampleSize);

  void copyMultiSFS(multiSFS const& src);
  void copySFSnoASM();
  void rescaleSFSIfNoMonomorphicSites();

  // Releases the run-wide lists of both kinds.
  static void releaseStaticLists();

 private:
  void initOwnFields();
  // Pool sizes of the collection into the AFS statics; false on missing
  // pools.
  bool computePoolSizes(int numCollectionDemes, const int* demeSampleSizes,
                        const int* demeSfsPools);

 public:
  // --- Observed spectrum files, written spectra and likelihoods ----------
  // One record of an observed file: the pool line when first is set, then
  // totSFSEntries cells; sets the run-wide valid list and totals of this
  // kind. False after a message naming the file and the line.
  bool readObsSFS(TObsFileCursor& in, bool first);
  void printSFS(char const* dir, char const* base, int defIndex, int numDefs, int printHeader,
                bool observed, int numObs, bool unusedPrintExpValues, int oneObsPerFile,
                bool append, int numMultiMut, double const& lhood, bool dadiNames);
  // Composite log10 likelihood of an observation against this expected
  // spectrum; the expected cells are left unchanged.
  double computeLhood(multiSFS& obs, bool unchanged);
  void setExpJointAFStoObs(multiSFS const& obs);
  double computeRescaleFactorFromMultiSFS(multiSFS const& obs);
};

// Order of coordinate vectors: lexicographic.
struct index_cmp_t {
  bool operator()(std::vector<int> const& a, std::vector<int> const& b) const { return a < b; }
};

// Enumerates every coordinate vector of the given sizes from dimension d on
// (counts 0..sizes[p]; dimensions of size 0 stay 0) and gives each the next
// consecutive number in the map.
void addSFSIndex(std::map<std::vector<int>, int, index_cmp_t>& indexes, std::vector<int>& coord,
                 const int* sizes, int numDims, int d, int& next);

#endif  // BRM_SFS_MULTISFS_H
