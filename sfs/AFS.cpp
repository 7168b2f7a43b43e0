/*
 * Holds allele-frequency spectra for SFS pools as a triangle of spectra: row i has one 1-row
 * spectrum for pool i on the diagonal and one joint spectrum with each lower pool j. The row and
 * column counts of every block come from the static sampSize, which getSFSPoolSizes fills through
 * createArrays. sampSize must therefore match an instance's layout before it is copied, reset,
 * folded or summed. Normalising turns counts into relative values and keeps an unmixed snapshot in
 * jointSFSnoASM. Mixing with weight pASM then rebuilds jointSFS from that snapshot. TExpectedSFS
 * and TObsAFS own the spectra kept for a batch and for the observations.
 */
#include "sfs/AFS.h"

#include <cassert>
#include <cstring>
#include <utility>
#include <iostream>
#include <set>
#include <vector>

#include "coalescent/deme.h"
#include "core/public.h"
#include "sfs/multiSFS.h"
#include "settings/runWideSettings.h"
#include "settings/simSettings.h"

// Shared by every AFS instance; newCells, operator= and the reset, fold, sum and mix loops all
// read block sizes from it, so it must describe the layout the cells were built with.
int* AFS::sampSize = nullptr;
int AFS::sampSizeLength = 0;
int AFS::numSFSPools = 0;
int AFS::numDemes = 0;
bool AFS::foldedSFS = false;
double AFS::minValidSFSEntry = runWideDefaults::minValidSFSEntry;
bool AFS::includeMonoSites = runWideDefaults::includeMonoSites;
double AFS::mutRate = 0.0;
double AFS::totObsNumSites = 0.0;
// Triangle with one row per deme, built by createTotObsNumPolymSitesArray and freed by
// freeTotObsNumPolymSitesArray.
double** AFS::totObsNumPolymSites = nullptr;

// ---------------------------------------------------------------------------
// Storage: one block of cells per spectrum, triangles ending in a null row.
// ---------------------------------------------------------------------------
namespace {

// A zeroed spectrum of rows x cols cells in one block.
double** newSpectrum(int rows, int cols) {
  // All cells live in one zeroed block and the row pointers index into it, so freeSpectrum frees
  // s[0] then s. Example: rows 3, cols 4 gives 12 cells, and s[1] is block + 4.
  double** s = new double*[rows];
  double* block = new double[static_cast<size_t>(rows) * cols]();
  for (int r = 0; r < rows; ++r) s[r] = block + static_cast<size_t>(r) * cols;
  return s;
}

void freeSpectrum(double** s) {
  if (!s) return;
  delete[] s[0];
  delete[] s;
}

// Zeroed cells for P pools of the sizes n: row i has i+1 spectra.
double**** newCells(int P, const int* n) {
  // The null entry c[P] lets cellRows, freeCells and copies find the pool count without sizes.
  // Example: P 2, n {4,6} gives c[0][0] of 1x5, c[1][0] of 7x5 and c[1][1] of 1x7.
  double**** c = new double***[P + 1];
  for (int i = 0; i < P; ++i) {
    c[i] = new double**[i + 1];
    for (int j = 0; j < i; ++j) c[i][j] = newSpectrum(n[i] + 1, n[j] + 1);
    c[i][i] = newSpectrum(1, n[i] + 1);
  }
  c[P] = nullptr;
  return c;
}

// A null set of cells counts as zero pools.
int cellRows(double**** c) {
  int P = 0;
  if (c)
    while (c[P]) ++P;
  return P;
}

// Takes the pointer by reference and nulls it, so a second call or a later deleteVectors does
// nothing.
void freeCells(double****& c) {
  if (!c) return;
  for (int i = 0; c[i]; ++i) {
    for (int j = 0; j <= i; ++j) freeSpectrum(c[i][j]);
    delete[] c[i];
  }
  delete[] c;
  c = nullptr;
}

// A triangle of P rows, row i of i+1 entries set to value.
double** newTriangle(int P, double value) {
  // P + 1 row pointers; the last is null so triangleRows and freeTriangle can stop there.
  double** t = new double*[P + 1];
  for (int i = 0; i < P; ++i) {
    t[i] = new double[i + 1];
    for (int j = 0; j <= i; ++j) t[i][j] = value;
  }
  t[P] = nullptr;
  return t;
}

int triangleRows(double** t) {
  int P = 0;
  if (t)
    while (t[P]) ++P;
  return P;
}

double** copyTriangle(double** src) {
  if (!src) return nullptr;
  int P = triangleRows(src);
  double** t = newTriangle(P, 0.0);
  for (int i = 0; i < P; ++i)
    for (int j = 0; j <= i; ++j) t[i][j] = src[i][j];
  return t;
}

void freeTriangle(double**& t) {
  if (!t) return;
  for (int i = 0; t[i]; ++i) delete[] t[i];
  delete[] t;
  t = nullptr;
}

void setTriangle(double** t, double value) {
  if (!t) return;
  for (int i = 0; t[i]; ++i)
    for (int j = 0; j <= i; ++j) t[i][j] = value;
}

// Cells of spectrum [i][j] of P pools: rows and columns.
inline int spectrumRows(int i, int j) { return i == j ? 1 : AFS::sampSize[i] + 1; }
// With spectrumRows this reproduces newCells' layout from the static sampSize: a diagonal block is
// 1 x (n_i + 1) and block [i][j] is (n_i + 1) x (n_j + 1). Example: sizes {4,6}, block [1][0]
// gives 7 rows and 5 columns.
inline int spectrumCols(int i, int j) { return AFS::sampSize[i == j ? i : j] + 1; }

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

void AFS::setTags() {
  // The tags are chosen by isMAF alone, so the copy constructor sets them again after initFields.
  std::strcpy(popFileTag, isMAF ? "_MAFpop" : "_DAFpop");
  std::strcpy(jointFileTag, isMAF ? "_jointMAFpop" : "_jointDAFpop");
  std::strcpy(multiFileTag, isMAF ? "_MSFS" : "_DSFS");
}

// A value of -1 in ownTotObsNumSites means no own totals; dropOwnTotals restores it.
void AFS::initFields() {
  jointSFS = nullptr;
  totTreeLength = 0;
  totSingletonTreeLength = 0;
  numNonEmptyPools = 0;
  totSampSize = 0;
  numSims = 0;
  absoluteValues = true;
  minSFS = nullptr;
  singletonTreeLength = nullptr;
  invalidExpSum = 0;
  arraysCreated = false;
  jointSFSnoASM = nullptr;
  ownTotObsNumSites = -1.0;
  ownTotObsNumPolymSites = nullptr;
  conditionedForLHood = false;
}

AFS::AFS(bool isMAF_) : isMAF(isMAF_) {
  initFields();
  setTags();
}

// initFields runs first so the deleteVectors inside operator= only meets null pointers.
AFS::AFS(AFS const& src) : isMAF(src.isMAF) {
  initFields();
  setTags();
  *this = src;
}

AFS::~AFS() { deleteVectors(); }

// Counts rows of the cells actually built, which can differ from numSFSPools, for example after
// createPooledArray.
int AFS::cellPools() const { return cellRows(jointSFS); }

// ---------------------------------------------------------------------------
// Pool statics
// ---------------------------------------------------------------------------

void AFS::replaceSampSize(const int* sizes, int length) {
  // Equal contents return early and keep the pointer unchanged. Otherwise the new array is filled
  // before the old one is deleted. A length of 0 still allocates one zeroed slot.
  if (sampSize && sampSizeLength == length &&
      (length == 0 || std::memcmp(sampSize, sizes, length * sizeof(int)) == 0))
    return;
  int* fresh = new int[length > 0 ? length : 1]();
  for (int i = 0; i < length; ++i) fresh[i] = sizes[i];
  delete[] sampSize;
  sampSize = fresh;
  sampSizeLength = length;
}

void AFS::freeSampSize() {
  delete[] sampSize;
  sampSize = nullptr;
  sampSizeLength = 0;
}

// sizes needs numDemes slots. Only demes with a nonzero sample and a pool of at least 0 count.
// Their pools must be exactly 0..P-1. Example: pools {0,1} with samples 10, 4 and 6 in pools 0, 1
// and 0 give sizes {16, 4}. Pools {0,2} give P 2 but a highest pool of 2, so the call fails.
// numSFSPools is updated even on failure.
bool getSFSPoolSizes(int numCollectionDemes, const int* demeSampleSizes, const int* demeSfsPools,
                     int* sizes) {
  bool ok = AFS::numDemes > 0;
  std::set<int> pools;
  int maxPool = 0;
  if (ok) {
    for (int d = 0; d < AFS::numDemes; ++d) sizes[d] = 0;
    for (int d = 0; d < numCollectionDemes; ++d) {
      if (demeSampleSizes[d] != 0 && demeSfsPools[d] >= 0) {
        pools.insert(demeSfsPools[d]);
        if (demeSfsPools[d] > maxPool) maxPool = demeSfsPools[d];
      }
    }
  }
  int numPools = static_cast<int>(pools.size());
  // Written only when it changes: batches rebuilding their spectra inside a
  // parallel region find the value already in place.
  if (AFS::numSFSPools != numPools) AFS::numSFSPools = numPools;
  // The pools must be exactly 0..P-1, and each must have a slot in sizes.
  if (ok && numPools == maxPool + 1 && maxPool < AFS::numDemes) {
    for (int d = 0; d < numCollectionDemes; ++d)
      if (demeSampleSizes[d] != 0 && demeSfsPools[d] >= 0)
        sizes[demeSfsPools[d]] += demeSampleSizes[d];
    return true;
  }
  std::cerr << "Error! Missing sfs pools. Check input files\n" << std::endl;
  std::cerr.flush();
  return false;
}

// The sample size and the SFS pool of every deme of a collection.
namespace {
// Copies the sample size and pool of each deme; a collection without demes gives empty vectors and
// a count of 0.
struct DemeSamples {
  std::vector<int> sizes, pools;
  explicit DemeSamples(TDemeCollection const& dc) {
    const int n = (dc.demes && dc.numDemes > 0) ? dc.numDemes : 0;
    sizes.resize(n);
    pools.resize(n);
    for (int d = 0; d < n; ++d) {
      sizes[d] = dc.demes[d].sampleSize;
      pools[d] = dc.demes[d].sfsPool;
    }
  }
  int count() const { return static_cast<int>(sizes.size()); }
};
}  // namespace

bool getSFSPoolSizes(TDemeCollection& demes, int* sizes) {
  DemeSamples s(demes);
  return getSFSPoolSizes(s.count(), s.sizes.data(), s.pools.data(), sizes);
}

// ---------------------------------------------------------------------------
// Building, emptying, freeing
// ---------------------------------------------------------------------------

void AFS::createArrays(TDemeCollection& demes) {
  // Once arrays exist, a later call leaves them and sampSize untouched.
  if (arraysCreated) return;
  DemeSamples s(demes);
  createArrays(s.count(), s.sizes.data(), s.pools.data());
}

void AFS::createPooledArray(TDemeCollection& demes) {
  DemeSamples s(demes);
  createPooledArray(s.count(), s.sizes.data());
}

void AFS::createArrays(int numCollectionDemes, const int* demeSampleSizes,
                       const int* demeSfsPools) {
  if (arraysCreated) return;
  int n = numDemes > 0 ? numDemes : 0;
  int* sizes = new int[n > 0 ? n : 1]();
  // sampSize is replaced even when the pools are rejected, but the existing cells are kept in that
  // case.
  bool ok = getSFSPoolSizes(numCollectionDemes, demeSampleSizes, demeSfsPools, sizes);
  replaceSampSize(sizes, n);
  delete[] sizes;
  if (!ok) return;

  deleteVectors();
  totTreeLength = 0;
  totSampSize = 0;
  numNonEmptyPools = 0;
  const int P = numSFSPools;
  // Only the first numSFSPools entries of sampSize are pool sizes; the rest stay 0 from the zeroed
  // buffer.
  for (int i = 0; i < P; ++i) {
    if (sampSize[i] != 0) ++numNonEmptyPools;
    totSampSize += sampSize[i];
  }
  minSFS = newTriangle(P, AFS_INITIAL_MIN_SFS);
  singletonTreeLength = newTriangle(P, 0.0);
  jointSFS = newCells(P, sampSize);
  arraysCreated = true;
}

// Sums all demes into one pool whatever their sfsPool. Example: samples 10, 4 and 6 give sampSize
// {20} and one 1x21 spectrum. arraysCreated is left as it was.
void AFS::createPooledArray(int numCollectionDemes, const int* demeSampleSizes) {
  int sum = 0;
  for (int d = 0; d < numCollectionDemes; ++d) sum += demeSampleSizes[d];
  replaceSampSize(&sum, 1);
  deleteVectors();
  totSampSize = sum;
  numNonEmptyPools = sum != 0 ? 1 : 0;
  totTreeLength = 0;
  totSingletonTreeLength = 0;
  minSFS = newTriangle(1, AFS_INITIAL_MIN_SFS);
  singletonTreeLength = newTriangle(1, 0.0);
  jointSFS = newCells(1, sampSize);
}

void AFS::resetArrays() {
  conditionedForLHood = false;
  totTreeLength = 0;
  totSingletonTreeLength = 0;
  setTriangle(minSFS, AFS_INITIAL_MIN_SFS);
  setTriangle(singletonTreeLength, 0.0);
  const int P = cellPools();
  for (int i = 0; i < P; ++i)
    for (int j = 0; j <= i; ++j) {
      // memset from the block start works because each spectrum is one contiguous block.
      size_t cells = static_cast<size_t>(spectrumRows(i, j)) * spectrumCols(i, j);
      std::memset(jointSFS[i][j][0], 0, cells * sizeof(double));
    }
}

void AFS::resetPooledArray() {
  conditionedForLHood = false;
  totTreeLength = 0;
  totSingletonTreeLength = 0;
  setTriangle(minSFS, AFS_INITIAL_MIN_SFS);
  setTriangle(singletonTreeLength, 0.0);
  // In the pooled layout sampSize[0] equals totSampSize, so the single spectrum has totSampSize +
  // 1 cells.
  if (jointSFS && jointSFS[0])
    std::memset(jointSFS[0][0][0], 0, static_cast<size_t>(totSampSize + 1) * sizeof(double));
}

void AFS::deleteJointAFS() {
  freeCells(jointSFS);
  freeCells(jointSFSnoASM);
}

void AFS::deleteVectors() {
  deleteJointAFS();
  freeTriangle(minSFS);
  freeTriangle(singletonTreeLength);
  freeTriangle(ownTotObsNumPolymSites);
  conditionedForLHood = false;
}

void AFS::dropOwnTotals() {
  freeTriangle(ownTotObsNumPolymSites);
  ownTotObsNumSites = -1.0;
}

void AFS::setOwnTotals(double sites, int i, int j, double polymSites) {
  // Pairs are stored with the larger index first, matching the lower triangle; the triangle is
  // sized to at least numDemes rows.
  if (i < j) std::swap(i, j);
  if (!ownTotObsNumPolymSites)
    ownTotObsNumPolymSites = newTriangle(numDemes > i ? numDemes : i + 1, 0.0);
  assert(i < triangleRows(ownTotObsNumPolymSites) && "observed totals: pool beyond the triangle");
  // One site total is kept per instance; each call overwrites it.
  ownTotObsNumSites = sites;
  ownTotObsNumPolymSites[i][j] = polymSites;
}

// ---------------------------------------------------------------------------
// Copies and sums
// ---------------------------------------------------------------------------

AFS& AFS::operator=(AFS const& src) {
  if (this == &src) return *this;
  totTreeLength = src.totTreeLength;
  totSingletonTreeLength = src.totSingletonTreeLength;
  numNonEmptyPools = src.numNonEmptyPools;
  totSampSize = src.totSampSize;
  numSims = src.numSims;
  absoluteValues = src.absoluteValues;
  isMAF = src.isMAF;

  // The cells are rebuilt with the static sampSize, not anything held by src, so sampSize must
  // already fit src's pool count.
  deleteVectors();
  if (src.jointSFS) {
    const int P = src.cellPools();
    jointSFS = newCells(P, sampSize);
    for (int i = 0; i < P; ++i)
      for (int j = 0; j <= i; ++j) {
        size_t cells = static_cast<size_t>(spectrumRows(i, j)) * spectrumCols(i, j);
        std::memcpy(jointSFS[i][j][0], src.jointSFS[i][j][0], cells * sizeof(double));
      }
  }
  minSFS = copyTriangle(src.minSFS);
  singletonTreeLength = copyTriangle(src.singletonTreeLength);
  ownTotObsNumSites = src.ownTotObsNumSites;
  ownTotObsNumPolymSites = copyTriangle(src.ownTotObsNumPolymSites);
  conditionedForLHood = src.conditionedForLHood;

  invalidExpSum = src.invalidExpSum;
  arraysCreated = src.arraysCreated;
  std::memcpy(popFileTag, src.popFileTag, sizeof(popFileTag));
  std::memcpy(jointFileTag, src.jointFileTag, sizeof(jointFileTag));
  std::memcpy(multiFileTag, src.multiFileTag, sizeof(multiFileTag));
  return *this;
}

AFS& AFS::operator+=(AFS const& src) {
  // Whether singleton lengths are summed is taken from TSimSettings::noSingleton.
  addSpectrum(src, TSimSettings::noSingleton);
  return *this;
}

void AFS::addSpectrum(AFS const& src, bool addSingletonLengths) {
  // An instance without cells becomes a full copy of src.
  if (!jointSFS) {
    *this = src;
    return;
  }
  if (src.jointSFS) {
    int P = cellPools();
    // Only pools both spectra have are summed. The tree-length totals are added even when src has
    // no cells.
    if (src.cellPools() < P) P = src.cellPools();
    const bool singletons = addSingletonLengths && singletonTreeLength && src.singletonTreeLength;
    for (int i = 0; i < P; ++i) {
      if (singletons) singletonTreeLength[i][i] += src.singletonTreeLength[i][i];
      {
        double* x = jointSFS[i][i][0];
        const double* y = src.jointSFS[i][i][0];
        const int n = sampSize[i] + 1;
        for (int k = 0; k < n; ++k) x[k] += y[k];
      }
      for (int j = 0; j < i; ++j) {
        double* x = jointSFS[i][j][0];
        const double* y = src.jointSFS[i][j][0];
        const size_t cells = static_cast<size_t>(sampSize[i] + 1) * (sampSize[j] + 1);
        for (size_t k = 0; k < cells; ++k) x[k] += y[k];
        if (singletons) singletonTreeLength[i][j] += src.singletonTreeLength[i][j];
      }
    }
  }
  totTreeLength += src.totTreeLength;
  totSingletonTreeLength += src.totSingletonTreeLength;
}

void AFS::copyJointSFSnoASM(AFS const& src) {
  if (!src.jointSFS) return;
  const int P = src.cellPools();
  // The snapshot takes src's pool count when first built; later copies fill only the rows it
  // already has.
  if (!jointSFSnoASM) jointSFSnoASM = newCells(P, sampSize);
  const int Q = cellRows(jointSFSnoASM) < P ? cellRows(jointSFSnoASM) : P;
  for (int i = 0; i < Q; ++i)
    for (int j = 0; j <= i; ++j) {
      size_t cells = static_cast<size_t>(spectrumRows(i, j)) * spectrumCols(i, j);
      std::memcpy(jointSFSnoASM[i][j][0], src.jointSFS[i][j][0], cells * sizeof(double));
    }
}

void AFS::copyAllJointSFS(AFS const& src) {
  // Self-copy or missing cells on either side do nothing; otherwise only pools both have are
  // copied.
  if (!jointSFS || !src.jointSFS || this == &src) return;
  int P = cellPools();
  if (src.cellPools() < P) P = src.cellPools();
  for (int i = 0; i < P; ++i)
    for (int j = 0; j <= i; ++j) {
      size_t cells = static_cast<size_t>(spectrumRows(i, j)) * spectrumCols(i, j);
      std::memcpy(jointSFS[i][j][0], src.jointSFS[i][j][0], cells * sizeof(double));
    }
}

// ---------------------------------------------------------------------------
// Folding
// ---------------------------------------------------------------------------

void AFS::fold1POPAFS() {
  // Folds each diagonal spectrum onto its lower half. Example n 5: x0 += x5, x1 += x4, x2 += x3,
  // then x3..x5 become 0. With n 4, the middle x2 is kept and x3, x4 are cleared.
  if (!jointSFS) return;
  const int P = cellPools();
  for (int i = 0; i < P; ++i) {
    double* x = jointSFS[i][i][0];
    const int n = sampSize[i];
    const int half = n / 2;
    for (int j = 0; j < half; ++j) x[j] += x[n - j];
    if (n % 2 == 1) x[(n - 1) / 2] += x[(n + 1) / 2];
    for (int k = half + 1; k <= n; ++k) x[k] = 0;
  }
}

// Each cell [r][c] is folded with its point mirror [ni - r][nj - c]: cells
// below the anti-diagonal 2(r + c) = ni + nj take their mirror's mass, cells
// on it share the pair's mass equally, cells above it end at 0. The total
// mass is kept whether or not the two pools have the same size.
void AFS::fold2POPAFS() {
  // Example ni 2, nj 2: [0][1] adds [2][1], and [0][2] and [2][0] both become their mean. Zeroing
  // waits for a second pass so that each mirror is read before it is cleared.
  if (!jointSFS) return;
  const int P = cellPools();
  for (int i = 0; i < P; ++i) {
    const int ni = sampSize[i];
    for (int j = 0; j < i; ++j) {
      const int nj = sampSize[j];
      const int total = ni + nj;
      double** y = jointSFS[i][j];
      for (int r = 0; r <= ni; ++r)
        for (int c = 0; c <= nj; ++c) {
          const int twice = 2 * (r + c);
          if (twice < total) {
            y[r][c] += y[ni - r][nj - c];
          } else if (twice == total) {
            const double mean = (y[r][c] + y[ni - r][nj - c]) * 0.5;
            y[r][c] = mean;
            y[ni - r][nj - c] = mean;
          }
        }
      for (int r = 0; r <= ni; ++r)
        for (int c = 0; c <= nj; ++c)
          if (2 * (r + c) > total) y[r][c] = 0;
    }
  }
}

// ---------------------------------------------------------------------------
// Normalisation and misidentification mixing
// ---------------------------------------------------------------------------

void AFS::normaliseSpectrum(double** cells, int rows, int cols, bool byOwnSum, double invTreeLength,
                            double* minEntry) {
  // With byOwnSum the cells are divided by their sum, and an all-zero spectrum is left as is.
  // Otherwise they are scaled by invTreeLength. Example: {2,6,0,2} becomes {0.2,0.6,0,0.2};
  // minEntry is then 0.2 if AFS_INITIAL_MIN_SFS is larger.
  double* x = cells[0];
  const size_t n = static_cast<size_t>(rows) * cols;
  if (byOwnSum) {
    double sum = 0;
    for (size_t k = 0; k < n; ++k) sum += x[k];
    if (sum != 0) {
      const double inv = 1.0 / sum;
      for (size_t k = 0; k < n; ++k) x[k] *= inv;
    }
  } else {
    for (size_t k = 0; k < n; ++k) x[k] *= invTreeLength;
  }
  double smallest = AFS_INITIAL_MIN_SFS;
  for (size_t k = 0; k < n; ++k)
    if (x[k] > 0 && x[k] < smallest) smallest = x[k];
  if (minEntry) *minEntry = smallest;
}

void AFS::setAFSRelativeValuesAndComputeMinSFS() {
  setAFSRelativeValuesAndComputeMinSFS(TSimSettings::SNPascertainment, TSimSettings::pASM);
}

void AFS::setAFSRelativeValuesAndComputeMinSFS(bool SNPascertainment, double pASM) {
  // Normalising runs only while values are absolute. A second call skips it but still takes the
  // snapshot again and mixes again.
  if (absoluteValues && jointSFS) {
    const double invTreeLength = static_cast<double>(1.0L / totTreeLength);
    const int P = cellPools();
    const int minRows = triangleRows(minSFS);
    for (int i = 0; i < P; ++i) {
      double* minEntry = (minSFS && i < minRows) ? &minSFS[i][i] : nullptr;
      normaliseSpectrum(jointSFS[i][i], 1, sampSize[i] + 1, SNPascertainment, invTreeLength,
                        minEntry);
      for (int j = 0; j < i; ++j) {
        minEntry = (minSFS && i < minRows) ? &minSFS[i][j] : nullptr;
        normaliseSpectrum(jointSFS[i][j], sampSize[i] + 1, sampSize[j] + 1, SNPascertainment,
                          invTreeLength, minEntry);
      }
    }
  }
  absoluteValues = false;
  conditionedForLHood = false;
  // The snapshot is taken before mixing so mixForASM reads unmixed values.
  if (jointSFS) copyJointSFSnoASM(*this);
  if (pASM > 0) mixForASM(pASM);
}

void AFS::correctExpectedSFSforASM(double const& p) {
  // p != p is true only for NaN, so NaN is passed on to mixForASM as well as positive values.
  if (p > 0 || p != p) mixForASM(p);
}

void AFS::mixForASM(double p) {
  // Each call rebuilds from the snapshot, so repeated calls with the same p do not compound.
  if (!jointSFS || !jointSFSnoASM) return;
  conditionedForLHood = false;
  int P = cellPools();
  if (cellRows(jointSFSnoASM) < P) P = cellRows(jointSFSnoASM);
  const double q = 1 - p;
  for (int i = 0; i < P; ++i) {
    const int ni = sampSize[i];
    if (ni > 1) {
      double* x = jointSFS[i][i][0];
      const double* u = jointSFSnoASM[i][i][0];
      // The end cells 0 and ni are left as they are. Example ni 4, p 0.1: x1 = 0.9*u1 + 0.1*u3.
      for (int k = 1; k < ni; ++k) x[k] = q * u[k] + p * u[ni - k];
    }
    for (int j = 0; j < i; ++j) {
      const int nj = sampSize[j];
      double** x = jointSFS[i][j];
      double** u = jointSFSnoASM[i][j];
      for (int r = 0; r <= ni; ++r)
        for (int c = 0; c <= nj; ++c) x[r][c] = q * u[r][c] + p * u[ni - r][nj - c];
    }
  }
}

void AFS::rescaleSFS(double const& f) {
  // Divides every cell by f; a factor of 0 is ignored.
  if (f == 0 || !jointSFS) return;
  const double inv = 1.0 / f;
  const int P = cellPools();
  for (int i = 0; i < P; ++i)
    for (int j = 0; j <= i; ++j) {
      double* x = jointSFS[i][j][0];
      const size_t cells = static_cast<size_t>(spectrumRows(i, j)) * spectrumCols(i, j);
      for (size_t k = 0; k < cells; ++k) x[k] *= inv;
    }
}

// ---------------------------------------------------------------------------
// Observed polymorphic-site counts
// ---------------------------------------------------------------------------

void AFS::createTotObsNumPolymSitesArray() {
  // A triangle with enough rows is kept with its values; a new one starts at 0.
  if (numDemes <= 0) return;
  // A triangle built for fewer demes is replaced: every pool of the model
  // must have its row.
  if (totObsNumPolymSites && triangleRows(totObsNumPolymSites) >= numDemes) return;
  freeTriangle(totObsNumPolymSites);
  totObsNumPolymSites = newTriangle(numDemes, 0.0);
}

void AFS::freeTotObsNumPolymSitesArray() { freeTriangle(totObsNumPolymSites); }

// ---------------------------------------------------------------------------
// Observed spectra and a batch's expected spectra
// ---------------------------------------------------------------------------

TObsAFS::TObsAFS()
    : obsMAF(nullptr),
      obsDAF(nullptr),
      obsMultiDAF(nullptr),
      obsMultiMAF(nullptr),
      numObservations(0),
      numMAFObservations(0),
      numDAFObservations(0) {}

// The four observed arrays are owned here and freed with delete[].
TObsAFS::~TObsAFS() {
  delete[] obsMAF;
  delete[] obsDAF;
  delete[] obsMultiDAF;
  delete[] obsMultiMAF;
}

// Each of the four pointers receives the result of deepCopyOrNull from the deme collection;
// release deletes them.
TExpectedSFS::TExpectedSFS(TDemeCollection const& demes)
    : expMAF(deepCopyOrNull(demes.expMAF)),
      expDAF(deepCopyOrNull(demes.expDAF)),
      expMultiDAF(deepCopyOrNull(demes.expMultiSFSDAF)),
      expMultiMAF(deepCopyOrNull(demes.expMultiSFSMAF)),
      failed(false) {}

TExpectedSFS::TExpectedSFS(TExpectedSFS const& src)
    : expMAF(deepCopyOrNull(src.expMAF)),
      expDAF(deepCopyOrNull(src.expDAF)),
      expMultiDAF(deepCopyOrNull(src.expMultiDAF)),
      expMultiMAF(deepCopyOrNull(src.expMultiMAF)),
      failed(src.failed) {}

TExpectedSFS& TExpectedSFS::operator=(TExpectedSFS const& src) {
  if (this == &src) return *this;
  // All copies are made before release, so a copy that throws leaves the current spectra in place.
  AFS* maf = deepCopyOrNull(src.expMAF);
  AFS* daf = deepCopyOrNull(src.expDAF);
  multiSFS* mdaf = deepCopyOrNull(src.expMultiDAF);
  multiSFS* mmaf = deepCopyOrNull(src.expMultiMAF);
  release();
  expMAF = maf;
  expDAF = daf;
  expMultiDAF = mdaf;
  expMultiMAF = mmaf;
  failed = src.failed;
  return *this;
}

TExpectedSFS::~TExpectedSFS() { release(); }

// Nulls the pointers so a later release or the destructor deletes nothing twice.
void TExpectedSFS::release() {
  delete expMAF;
  delete expDAF;
  delete expMultiDAF;
  delete expMultiMAF;
  expMAF = expDAF = nullptr;
  expMultiDAF = expMultiMAF = nullptr;
}
