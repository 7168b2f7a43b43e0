// The multidimensional site frequency spectrum and its coordinates.
#include "sfs/multiSFS.h"

#include <cstdint>
#include <iostream>
#include <limits>

#include "sfs/AFS.h"

// One list per kind, indexed by kind(), shared by every instance of that kind. The lists are null
// until built.
MY_TArrayAsVector<int>* multiSFS::validSFSEntries[2] = {nullptr, nullptr};
MY_TArrayAsVector<int>* multiSFS::singletonSFSEntriesCoord[2] = {nullptr, nullptr};
double multiSFS::totInvalidObsSites[2] = {0.0, 0.0};
double multiSFS::totNumObsPolymSites[2] = {0.0, 0.0};

// ---------------------------------------------------------------------------
// TSFSCoord
// ---------------------------------------------------------------------------

TSFSCoord::TSFSCoord() : c(nullptr), stride(nullptr), dim(0) {}

// The pointers are nulled first, so the assignment's release deletes nothing uninitialised.
TSFSCoord::TSFSCoord(TSFSCoord const& src) : c(nullptr), stride(nullptr), dim(0) { *this = src; }

TSFSCoord::~TSFSCoord() { release(); }

// Nulling the pointers makes a repeated release harmless. dim is left for the caller to set.
void TSFSCoord::release() {
  delete[] c;
  delete[] stride;
  c = nullptr;
  stride = nullptr;
}

TSFSCoord& TSFSCoord::operator=(TSFSCoord const& src) {
  if (this == &src) return *this;
  if (src.dim <= 0) {
    release();
    dim = 0;
    return *this;
  }
  // Buffers of the same dimension are reused. Otherwise they are reallocated zeroed before the
  // copy.
  if (dim != src.dim || !c || !stride) {
    release();
    c = new int[src.dim]();
    stride = new int[src.dim]();
    dim = src.dim;
  }
  for (int p = 0; p < dim; ++p) {
    c[p] = src.c[p];
    stride[p] = src.stride[p];
  }
  return *this;
}

// Strides are row-major with the last dimension fastest: stride[p] is the product of sizes[q]+1
// over q > p. For example, sizes {2,3} give strides {4,1}, and coordinate (1,2) sits at index 6.
// sizes[0] is never read.
void TSFSCoord::initFromSizes(int numDims, const int* sizes) {
  release();
  dim = numDims > 0 ? numDims : 0;
  if (dim == 0) return;
  c = new int[dim]();
  stride = new int[dim]();
  stride[dim - 1] = 1;
  for (int p = dim - 2; p >= 0; --p) stride[p] = (sizes[p + 1] + 1) * stride[p + 1];
}

void TSFSCoord::initDadiLikePooledSFS(const int* poolSizes) {
  // The dimension count is AFS::numSFSPools, so poolSizes needs that many entries.
  initFromSizes(AFS::numSFSPools, poolSizes);
}

// ---------------------------------------------------------------------------
// multiSFS: construction, copies, sums
// ---------------------------------------------------------------------------

void multiSFS::initOwnFields() {
  // Every constructor calls this before any delete, so the destructor and assignment only see null
  // or owned arrays.
  multiJointSFS = nullptr;
  totSFSEntries = 0;
  tooLarge = false;
  sfsCreated = false;
  multiJointSFSnoASM = nullptr;
}

multiSFS::multiSFS() : AFS(false) { initOwnFields(); }

multiSFS::multiSFS(int numCollectionDemes, const int* demeSampleSizes, const int* demeSfsPools,
                   bool isMAF_)
    : AFS(false) {
  isMAF = isMAF_;
  initOwnFields();
  createSFSdadiLike(numCollectionDemes, demeSampleSizes, demeSfsPools);
}

// The base fields are copied by AFS::operator=, and the multiSFS operator= copies the cells. The
// fields must be nulled first.
multiSFS::multiSFS(multiSFS const& src) : AFS(false) {
  initOwnFields();
  AFS::operator=(src);
  operator=(src);
}

multiSFS::~multiSFS() {
  delete[] multiJointSFS;
  delete[] multiJointSFSnoASM;
}

// Only isMAF, the cell count, the cells and sfsCreated are copied. The base fields are not.
multiSFS& multiSFS::operator=(multiSFS const& src) {
  if (this == &src) return *this;
  isMAF = src.isMAF;
  if (totSFSEntries != src.totSFSEntries) {
    // The kept copy belongs to the old size; it is rebuilt when needed.
    delete[] multiJointSFSnoASM;
    multiJointSFSnoASM = nullptr;
  }
  totSFSEntries = src.totSFSEntries;
  // The cells are always reallocated, even at the same size. A source without cells leaves this
  // object with none.
  delete[] multiJointSFS;
  multiJointSFS = nullptr;
  if (src.multiJointSFS) {
    multiJointSFS = new double[totSFSEntries];
    for (int i = 0; i < totSFSEntries; ++i) multiJointSFS[i] = src.multiJointSFS[i];
  }
  sfsCreated = src.sfsCreated;
  return *this;
}

// Cells are added only when the sizes match, but the tree lengths are added either way. An object
// without cells takes src's cells by assignment.
multiSFS& multiSFS::operator+=(multiSFS const& src) {
  if (multiJointSFS) {
    if (src.multiJointSFS && src.totSFSEntries == totSFSEntries) {
      for (int i = 0; i < totSFSEntries; ++i) multiJointSFS[i] += src.multiJointSFS[i];
    }
    totTreeLength += src.totTreeLength;
    totSingletonTreeLength += src.totSingletonTreeLength;
    return *this;
  }
  operator=(src);
  return *this;
}

void multiSFS::deleteVectors() {
  AFS::deleteVectors();
  delete[] multiJointSFS;
  delete[] multiJointSFSnoASM;
  multiJointSFS = nullptr;
  multiJointSFSnoASM = nullptr;
}

// The allocation and cell count are kept, and only the values are zeroed.
void multiSFS::resetSFS() {
  totSampSize = 0;
  totTreeLength = 0;
  totSingletonTreeLength = 0;
  if (multiJointSFS)
    for (int i = 0; i < totSFSEntries; ++i) multiJointSFS[i] = 0.0;
}

// ---------------------------------------------------------------------------
// Building the cells
// ---------------------------------------------------------------------------

bool multiSFS::computePoolSizes(int numCollectionDemes, const int* demeSampleSizes,
                                const int* demeSfsPools) {
  const int n = AFS::numDemes > 0 ? AFS::numDemes : 0;
  // The vector has at least one element, so data() is valid even with no demes.
  std::vector<int> sizes(n > 0 ? n : 1, 0);
  // The pool sizes are worked out in a local array: an equal array already
  // in place is kept, so that batches rebuilding their copies never write
  // the static.
  bool ok = getSFSPoolSizes(numCollectionDemes, demeSampleSizes, demeSfsPools, sizes.data());
  AFS::replaceSampSize(sizes.data(), n);
  return ok;
}

int multiSFS::createSFSdadiLike(int numCollectionDemes, const int* demeSampleSizes,
                                const int* demeSfsPools) {
  // A spectrum already built is kept. tooLarge stays set, so later calls return 0 at once without
  // printing the message again.
  if (sfsCreated) return 1;
  if (tooLarge) return 0;
  totSampSize = 0;
  totTreeLength = 0;
  totSingletonTreeLength = 0;
  if (!computePoolSizes(numCollectionDemes, demeSampleSizes, demeSfsPools)) return 0;

  // N = prod (n_p + 1), watched for overflow: past MAX_SFS_ENTRIES the exact
  // value only matters for the message.
  const int P = AFS::numSFSPools;
  // N is exact while it fits. bigN is kept only for the message once int64 overflows.
  int64_t N = 1;
  long double bigN = 1.0L;
  bool overflow = false;
  int64_t total = 0;
  for (int p = 0; p < P; ++p) {
    const int64_t f = static_cast<int64_t>(AFS::sampSize[p]) + 1;
    total += AFS::sampSize[p];
    bigN *= static_cast<long double>(f);
    // Overflow is tested before the multiply: N·f overflows exactly when N > max/f. For example,
    // sizes {9,9,9} give N = 1000.
    if (!overflow && f > 0 && N > std::numeric_limits<int64_t>::max() / f) overflow = true;
    if (!overflow) N *= f;
  }
  if (overflow || N > MAX_SFS_ENTRIES) {
    std::cerr << "Unable to create the multidimensional SFS as its number of cells (";
    if (overflow)
      std::cerr << static_cast<double>(bigN);
    else
      std::cerr << N;
    std::cerr << ") is out of bounds [1;1e6]\n";
    tooLarge = true;
    return 0;
  }
  // Within the limit the total sample size is at most N - 1.
  totSampSize = static_cast<int>(total);

  delete[] multiJointSFS;
  delete[] multiJointSFSnoASM;
  multiJointSFSnoASM = nullptr;
  totSFSEntries = static_cast<int>(N);
  // The cells start at 0.
  multiJointSFS = new double[totSFSEntries]();
  const char* tag = (isMAF || AFS::foldedSFS) ? "_MSFS" : "_DSFS";
  int k = 0;
  // Up to 19 characters plus the terminator are written, so multiFileTag needs 20 characters.
  for (; tag[k] && k < 19; ++k) multiFileTag[k] = tag[k];
  multiFileTag[k] = '\0';
  sfsCreated = true;
  return 1;
}

// ---------------------------------------------------------------------------
// Normalisation and misidentification mixing
// ---------------------------------------------------------------------------

void multiSFS::copySFSnoASM() {
  if (!multiJointSFS || totSFSEntries <= 0) return;
  // The buffer is allocated once and reused while the size is unchanged.
  if (!multiJointSFSnoASM) multiJointSFSnoASM = new double[totSFSEntries];
  for (int i = 0; i < totSFSEntries; ++i) multiJointSFSnoASM[i] = multiJointSFS[i];
  // Both end cells, all ancestral and all derived, are zeroed in the copy.
  multiJointSFSnoASM[0] = 0.0;
  multiJointSFSnoASM[totSFSEntries - 1] = 0.0;
}

void multiSFS::correctExpectedMultiSFSforASM(double const& p) {
  if (!multiJointSFS || !multiJointSFSnoASM || totSFSEntries <= 0) return;
  const int N = totSFSEntries;
  const double* u = multiJointSFSnoASM;
  // Misidentifying the ancestral state flips every pool's count c to n - c, which moves index i to
  // N-1-i. For example, sizes {1,1} give N = 4, and cell (0,1) at index 1 mirrors cell (1,0) at
  // index 2. p is the fraction flipped.
  for (int i = 1; i <= N - 2; ++i) multiJointSFS[i] = u[N - 1 - i] * p + u[i] * (1.0 - p);
  multiJointSFS[0] = 0.0;
  multiJointSFS[N - 1] = 0.0;
}

void multiSFS::setSFSRelativeValuesAndComputeMinSFS(const multiSFS* obs, bool SNPascertainment,
                                                    bool noSingleton, bool mixASM, double pASM) {
  invalidExpSum = 0.0;
  if (!multiJointSFS || totSFSEntries <= 0) {
    absoluteValues = false;
    return;
  }
  const int N = totSFSEntries;
  double* x = multiJointSFS;

  // 1. Relative values, once.
  if (absoluteValues) {
    // Under SNP ascertainment, the cells, cell 0 included, are made to sum to 1. Otherwise they
    // are divided by the total tree length. absoluteValues makes this happen once.
    if (SNPascertainment) {
      long double sum = 0.0L;
      for (int i = 0; i < N; ++i) sum += x[i];
      if (sum != 0.0L) {
        const double inv = static_cast<double>(1.0L / sum);
        for (int i = 0; i < N; ++i) x[i] *= inv;
      }
    } else if (totTreeLength != 0.0L) {
      const double inv = static_cast<double>(1.0L / totTreeLength);
      for (int i = 0; i < N; ++i) x[i] *= inv;
    }
    absoluteValues = false;
  }

  // 2. Misidentification mixing on the relative cells, before the floor:
  // the mixing empties the last cell, and the floor below must still give a
  // valid observed last cell a non-zero expectation.
  if (mixASM) {
    copySFSnoASM();
    correctExpectedMultiSFSforASM(pASM);
  }

  // 3. Floor of the cells that must not be 0, and rescaling.
  const double* o =
      (obs && obs->multiJointSFS && obs->totSFSEntries == N) ? obs->multiJointSFS : nullptr;
  const MY_TArrayAsVector<int>* valid = validSFSEntries[kind()];
  if (valid) {
    int k = 0;
    for (int v = 0; v < valid->count; ++v) {
      const int idx = valid->data[v];
      // Listed cells other than cell 0 that are 0 get the floor. The k floored cells are offset by
      // f = 1/(1 + k·MIN_EXP_SFS_PROB).
      if (idx > 0 && idx < N && x[idx] == 0.0) {
        x[idx] = MIN_EXP_SFS_PROB;
        ++k;
      }
    }
    const double f = 1.0 / (1.0 + k * MIN_EXP_SFS_PROB);
    int v = 0;
    // This two-pointer walk assumes the valid list is sorted ascending. Unlisted cells that are
    // observed non-zero add to invalidExpSum without the factor f.
    for (int i = 0; i < N; ++i) {
      while (v < valid->count && valid->data[v] < i) ++v;
      if (v < valid->count && valid->data[v] == i) {
        x[i] *= f;
      } else if (o && o[i] != 0.0) {
        invalidExpSum += x[i];
      }
    }
  } else {
    // Without a list, every polymorphic cell that is 0 is floored, and all cells, cell 0 included,
    // are scaled.
    int k = 0;
    for (int i = 1; i < N; ++i) {
      if (x[i] == 0.0) {
        x[i] = MIN_EXP_SFS_PROB;
        ++k;
      }
    }
    const double f = 1.0 / (1.0 + k * MIN_EXP_SFS_PROB);
    for (int i = 0; i < N; ++i) x[i] *= f;
  }

  // 4. Without singletons: the singleton mass leaves the valid cells.
  if (noSingleton) {
    const MY_TArrayAsVector<int>* single = singletonSFSEntriesCoord[kind()];
    double S = 0.0;
    if (single && o) {
      for (int s = 0; s < single->count; ++s) {
        const int idx = single->data[s];
        if (idx >= 0 && idx < N && o[idx] >= AFS::minValidSFSEntry) S += x[idx];
      }
    }
    // S counts only singleton cells observed at or above the threshold. The factor applies only
    // with a valid list, and then to every cell, cell 0 included.
    const double g = S < 1.0 ? 1.0 / (1.0 - S) : 1.0;
    if (valid) {
      for (int i = 0; i < N; ++i) x[i] *= g;
      invalidExpSum *= g;
    }
  }
}

const multiSFS* multiSFS::observedOfKind(TObsAFS const* obs, bool ofMAF) {
  // Returns null with no observations.
  if (!obs || obs->numObservations < 1) return nullptr;
  const multiSFS* own = ofMAF ? obs->obsMultiMAF : obs->obsMultiDAF;
  const multiSFS* other = ofMAF ? obs->obsMultiDAF : obs->obsMultiMAF;
  // The same kind is preferred, and the other kind is the fallback.
  return own ? own : other;
}

void multiSFS::setSFSRelativeValuesAndComputeMinSFS(TObsAFS const* obs, bool SNPascertainment,
                                                    bool noSingleton, bool mixASM, double pASM) {
  setSFSRelativeValuesAndComputeMinSFS(observedOfKind(obs, isMAF), SNPascertainment, noSingleton,
                                       mixASM, pASM);
}

void multiSFS::copyMultiSFS(multiSFS const& src) {
  // The copy happens only between spectra of the same size. Afterwards both end cells are 0.
  if (!multiJointSFS || !src.multiJointSFS || src.totSFSEntries != totSFSEntries ||
      totSFSEntries <= 0)
    return;
  for (int i = 0; i < totSFSEntries; ++i) multiJointSFS[i] = src.multiJointSFS[i];
  multiJointSFS[0] = 0.0;
  multiJointSFS[totSFSEntries - 1] = 0.0;
}

void multiSFS::rescaleSFSIfNoMonomorphicSites() {
  if (!multiJointSFS || totSFSEntries <= 0) return;
  // For example, x[0] = 0.8 gives a factor of 5, so a cell of 0.04 becomes 0.2. Cell 0 is then set
  // to 0.
  const double f = 1.0 / (1.0 - multiJointSFS[0]);
  for (int i = 0; i < totSFSEntries; ++i) multiJointSFS[i] *= f;
  multiJointSFS[0] = 0.0;
}

// ---------------------------------------------------------------------------
// Singleton cells
// ---------------------------------------------------------------------------

void multiSFS::identifySingletonEntries(int totalSampleSize) {
  // The shared list of this kind is emptied through count and refilled, not reallocated.
  MY_TArrayAsVector<int>*& list = singletonSFSEntriesCoord[kind()];
  if (!list)
    list = new MY_TArrayAsVector<int>(2 * (AFS::numDemes > 0 ? AFS::numDemes : 0), 10);
  else
    list->count = 0;
  const int P = AFS::numSFSPools;
  if (P <= 0 || !AFS::sampSize) return;
  std::vector<int> sizes(AFS::sampSize, AFS::sampSize + P);
  TSFSCoord coord;
  coord.initFromSizes(P, sizes.data());

  if (!isMAF) {
    // One pool at 1, the others at 0: stride_{P-1}, ..., stride_0 ascend.
    for (int p = P - 1; p >= 0; --p)
      if (sizes[p] >= 1) list->Add(coord.stride[p]);
    return;
  }
  // Minor allele: every cell whose counts sum to 1 or to n-1, in index
  // order (an odometer over the counts, last pool fastest).
  const int N = totSFSEntries > 0 ? totSFSEntries : 0;
  std::vector<int> cnt(P, 0);
  long total = 0;
  for (int i = 0; i < N; ++i) {
    if (total == 1 || total == totalSampleSize - 1) list->Add(i);
    nextCellCounts(cnt, sizes.data(), total);
  }
}

// The last position moves fastest, with carries to the left, and total is kept equal to the sum of
// the counts. For example, sizes {1,2} and counts {0,2} become {1,0}, with total going from 2 to
// 1. The last cell wraps to all zeros.
void nextCellCounts(std::vector<int>& counts, const int* sizes, long& total) {
  for (int p = static_cast<int>(counts.size()) - 1; p >= 0; --p) {
    if (counts[p] < sizes[p]) {
      ++counts[p];
      ++total;
      return;
    }
    total -= counts[p];
    counts[p] = 0;
  }
}

// Frees both kinds' shared lists. Every instance then sees null until the lists are rebuilt.
void multiSFS::releaseStaticLists() {
  for (int k = 0; k < 2; ++k) {
    delete singletonSFSEntriesCoord[k];
    singletonSFSEntriesCoord[k] = nullptr;
    delete validSFSEntries[k];
    validSFSEntries[k] = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Enumeration of coordinate vectors
// ---------------------------------------------------------------------------

void addSFSIndex(std::map<std::vector<int>, int, index_cmp_t>& indexes, std::vector<int>& coord,
                 const int* sizes, int numDims, int d, int& next) {
  // Coordinates are visited in lexicographic order, last dimension fastest, and numbered
  // consecutively from next. For example, sizes {1,1} give (0,0)→0, (0,1)→1, (1,0)→2, (1,1)→3,
  // matching the TSFSCoord strides.
  if (d >= numDims) {
    indexes[coord] = next++;
    return;
  }
  if (sizes[d] == 0) {
    coord[d] = 0;
    addSFSIndex(indexes, coord, sizes, numDims, d + 1, next);
    return;
  }
  for (int k = 0; k <= sizes[d]; ++k) {
    coord[d] = k;
    addSFSIndex(indexes, coord, sizes, numDims, d + 1, next);
  }
  // Resetting the position to 0 leaves the coordinate at zeros for the caller.
  coord[d] = 0;
}
