// Polymorphic sites of a chromosome: site records, the per-deme matrices of
// finished chromosomes and the temporary site files that take the states
// when a chromosome has more polymorphic sites than may be kept in memory.
//
// A temporary site file holds the codes of one sampled gene copy, one code
// per polymorphic site, over every chromosome of the data set in chromosome
// order, without separators. Once a batch has spilled during a data set its
// earlier chromosomes are written to the files first, and every later
// chromosome of the batch goes to the files too, so that whenever the output
// reads the files they hold the whole data set.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "coalescent/deme.h"
#include "coalescent/genealogyLoop.h"
#include "core/outputFile.h"
#include "core/processEnd.h"
#include "core/public.h"
#include "core/runStop.h"
#include "recombination/locus.h"
#include "settings/commandLine.h"
#include "settings/simSettings.h"

MY_TArrayAsVector<TPolymSiteInfo>* TDemeCollection::polSitesInfo = nullptr;
int TDemeCollection::numPolSitesInfo = 0;

// ---------------------------------------------------------------------------
// Codes

bool appendSiteCode(std::string& out, TPolymSiteInfo const& site, short state,
                    bool previousIsNonSNP) {
  switch (site.dataType) {
    case MICROSAT:
      out += ' ';
      out += std::to_string(state + 500);
      out += ' ';
      return true;
    case DNA:
      if (OUTPUT_DNA_AS_SNP)
        out += std::to_string(state);
      else
        out += kDNALetterTable[4 * (site.baseOrder % kNumLetterRows) + (state & 3)];
      return true;
    case SNP:
      if (previousIsNonSNP) out += ' ';
      out += std::to_string(state);
      return true;
    case STANDARD:
    case RFLP:
      out += ' ';
      out += std::to_string(state);
      out += ' ';
      return true;
    default:
      return false;
  }
}

char const* monomorphicFiller(int dataType) {
  switch (dataType) {
    case MICROSAT:
      return " 500";
    case DNA:
      return OUTPUT_DNA_AS_SNP ? "0" : "A";
    case RFLP:
    case SNP:
      return "0";
    case STANDARD:
      return " 0";
    default:
      return "";
  }
}

namespace {

// Codes of `n` states whose sites start at index `firstSite` of `sites`;
// false when a site has a data type without code (nothing is appended for
// it; `badSite` receives its index).
template <class State>
bool appendCodes(std::string& out, State const* states, long n, TPolymSiteInfo const* sites,
                 long firstSite, long& badSite) {
  bool ok = true;
  for (long c = 0; c < n; ++c) {
    const long s = firstSite + c;
    const bool prevNonSNP = s > 0 && sites[s - 1].dataType != SNP;
    if (!appendSiteCode(out, sites[s], states[c], prevNonSNP)) {
      ok = false;
      badSite = s;
    }
  }
  return ok;
}

// A temporary site file: its buffer keeps the reason (errno) of the first
// write that failed, taken where it failed, for the message of its close.
struct TTempSiteFile {
  TCheckedFileBuf buf;
  std::ostream os{&buf};
};

// Opens a temporary site file: the data set's first write creates it, later
// ones append. On failure the message names the file.
bool openTempFile(TTempSiteFile& file, std::string const& path, bool create) {
  errno = 0;
  const std::ios::openmode mode = std::ios::out | std::ios::binary |
                                  (create ? std::ios::trunc : std::ios::app);
  if (file.buf.open(path, mode) != nullptr) return true;
  const std::string message = writeFailureMessage(path, errno);
  {
    std::lock_guard<std::mutex> lock(consoleMutex);
    std::cerr << message << std::endl;
  }
  return false;
}

// The batch that wrote the file fails when a write or the close does: the
// failure is carried out of the parallel region by the batch's result. The
// reason given is that of the first write that failed (a full disk), not
// of the close after it.
bool closeTempFile(TTempSiteFile& file, std::string const& path) {
  const bool written = !file.os.fail() && file.buf.failureErrno() == 0;
  const bool closed = file.buf.closeChecked() != nullptr;
  if (written && closed) return true;
  const std::string message = writeFailureMessage(path, file.buf.failureErrno());
  {
    std::lock_guard<std::mutex> lock(consoleMutex);
    std::cerr << message << std::endl;
  }
  return false;
}

}  // namespace

bool TNode::writeAndFormatPolymLoci(std::ostream& os, long const& firstSite, TDemeCollection* dc) {
  // A tip's states are its row of the tree's tip states.
  const int tip = dc->tipOf(this);
  TTipStates const& rows = dc->tree.tipStates;
  if (polymSites == nullptr && tip < 0) {
    os << "?";
    return static_cast<bool>(os);
  }
  const long n = tip >= 0 ? rows.columns : polymSites->count;
  if (n == 0) return static_cast<bool>(os);
  MY_TArrayAsVector<TPolymSiteInfo> const* sites = dc->curPolSitesInfo;
  assert(sites != nullptr && firstSite + n <= sites->count &&
         "every column of a node has a site record");
  std::string text;
  text.reserve(static_cast<size_t>(n));
  long badSite = -1;
  bool ok;
  std::vector<signed char> unpacked;  // a packed row, one state a byte
  if (tip >= 0 && rows.packed) {
    unpacked.resize(static_cast<size_t>(n));
    unpackStates(static_cast<unsigned char const*>(rows.row(tip)), 0, static_cast<size_t>(n),
                 unpacked.data());
  }
  if (tip < 0)
    ok = appendCodes(text, polymSites->data, n, sites->data, firstSite, badSite);
  else if (rows.packed)
    ok = appendCodes(text, unpacked.data(), n, sites->data, firstSite, badSite);
  else if (rows.wide)
    ok = appendCodes(text, static_cast<short const*>(rows.row(tip)), n, sites->data, firstSite,
                     badSite);
  else
    ok = appendCodes(text, static_cast<signed char const*>(rows.row(tip)), n, sites->data,
                     firstSite, badSite);
  if (!ok) {
    std::lock_guard<std::mutex> lock(consoleMutex);
    std::cerr << "Error: a polymorphic site of unknown data type in individual "
              << position << " in deme " << sampleDeme << std::endl;
  }
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(os);
}

// ---------------------------------------------------------------------------
// Site lists

int64_t polymSitesGrowthStep(int64_t keep, int64_t numSites, int divisor) {
  int64_t step = divisor > 0 ? numSites / divisor : numSites;
  if (keep > 0 && keep < step) step = keep;
  return step < 1 ? 1 : step;
}

namespace {

using TSiteList = MY_TArrayAsVector<TPolymSiteInfo>;

// The first `count` lists of a block made by newSiteLists, and the block.
void releaseSiteLists(TSiteList* lists, int count) {
  if (lists == nullptr) return;
  for (int c = count - 1; c >= 0; --c) lists[c].~TSiteList();
  ::operator delete(lists);
}

// `count` fresh lists in one block, made in runs of kStepsBetweenStopChecks
// (millions of chromosomes take seconds): null when a stop of the run is
// seen between two runs (`stopped` then set). A shortage of memory is passed
// on, with the lists made so far released.
TSiteList* newSiteLists(int count, bool& stopped) {
  stopped = false;
  TSiteList* lists =
      static_cast<TSiteList*>(::operator new(sizeof(TSiteList) * static_cast<size_t>(count)));
  int made = 0;
  try {
    while (made < count) {
      if (made > 0 && stopRequested()) {
        stopped = true;
        releaseSiteLists(lists, made);
        return nullptr;
      }
      const int end = static_cast<int>(std::min<int64_t>(count, made + kStepsBetweenStopChecks));
      for (; made < end; ++made) new (lists + made) TSiteList();
    }
  } catch (...) {
    releaseSiteLists(lists, made);
    throw;
  }
  return lists;
}

}  // namespace

bool TDemeCollection::allocatePolSitesInfo(int numChroms) {
  releasePolSitesInfo();
  if (numChroms <= 0) return true;
  bool stopped = false;
  polSitesInfo = newSiteLists(numChroms, stopped);
  if (polSitesInfo == nullptr) return false;  // a stop of the run
  numPolSitesInfo = numChroms;
  return true;
}

bool TDemeCollection::emptyPolSitesInfo(int numChroms) {
  if (polSitesInfo == nullptr || numPolSitesInfo != numChroms)
    return allocatePolSitesInfo(numChroms);
  const MY_TArrayAsVector<TPolymSiteInfo> fresh;
  for (int c = 0; c < numPolSitesInfo; ++c) {
    polSitesInfo[c].count = 0;
    polSitesInfo[c].delta = fresh.delta;
    polSitesInfo[c].geometric = fresh.geometric;
  }
  return true;
}

void TDemeCollection::releasePolSitesInfo() {
  releaseSiteLists(polSitesInfo, numPolSitesInfo);
  polSitesInfo = nullptr;
  numPolSitesInfo = 0;
}

void TDemeCollection::leavePolSitesInfoToProcessEnd() {
  TSiteList* lists = polSitesInfo;
  const int count = numPolSitesInfo;
  polSitesInfo = nullptr;
  numPolSitesInfo = 0;
  if (lists != nullptr) leaveToProcessEnd([lists, count] { releaseSiteLists(lists, count); });
}

// ---------------------------------------------------------------------------
// In-memory matrices

namespace {

// The four 2-bit states of each byte of a packed row, one a byte.
struct TUnpackTable {
  unsigned char states[256][4];
  constexpr TUnpackTable() : states() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 4; ++k) states[b][k] = static_cast<unsigned char>((b >> (2 * k)) & 3);
  }
};
constexpr TUnpackTable kUnpackTable;

}  // namespace

void unpackStates(unsigned char const* row, size_t from, size_t count, signed char* out) {
  assert(from % 4 == 0 && "a packed range starts at a byte");
  unsigned char const* in = row + from / 4;
  size_t k = 0;
  for (; k + 4 <= count; k += 4) std::memcpy(out + k, kUnpackTable.states[in[k / 4]], 4);
  for (; k < count; ++k) out[k] = static_cast<signed char>(kUnpackTable.states[in[k / 4]][k & 3]);
}

// The rows share one block (row 0 points at its start): a chromosome costs
// two allocations whatever its sample size.
TLocusAsShortIntArray::TLocusAsShortIntArray(int rows, int length, bool zeroed) {
  if (rows <= 0) return;
  const int sites = length > 0 ? length : 0;
  const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(sites);
  std::unique_ptr<short*[]> table(new short*[static_cast<size_t>(rows)]());
  short* block = sites == 0 ? nullptr : static_cast<short*>(::operator new(cells * sizeof(short)));
  if (block && zeroed) std::fill(block, block + cells, static_cast<short>(0));
  genes = table.release();
  numGenes = rows;
  numSites = sites;
  if (numSites == 0) return;
  for (int i = 0; i < rows; ++i) genes[i] = block + static_cast<size_t>(i) * numSites;
}

TLocusAsShortIntArray::TLocusAsShortIntArray(int rows, int length, TBlockArena& arena,
                                             bool narrow) {
  ownsBlock = false;
  if (rows <= 0) return;
  const int sites = length > 0 ? length : 0;
  const size_t cell = narrow ? sizeof(signed char) : sizeof(short);
  const size_t table = static_cast<size_t>(rows) * sizeof(void*);
  const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(sites);
  if (cells > (SIZE_MAX - table) / cell) throw std::bad_alloc();
  void* block = arena.take(table + cells * cell);
  if (block == nullptr) throw std::bad_alloc();
  char* states = static_cast<char*>(block) + table;
  if (narrow) {
    narrowGenes = static_cast<signed char**>(block);
    for (int i = 0; i < rows; ++i)
      narrowGenes[i] = sites > 0
                           ? reinterpret_cast<signed char*>(states) + static_cast<size_t>(i) * sites
                           : nullptr;
  } else {
    genes = static_cast<short**>(block);
    for (int i = 0; i < rows; ++i)
      genes[i] =
          sites > 0 ? reinterpret_cast<short*>(states) + static_cast<size_t>(i) * sites : nullptr;
  }
  numGenes = rows;
  numSites = sites;
}

TLocusAsShortIntArray& TLocusAsShortIntArray::operator=(TLocusAsShortIntArray const& src) {
  if (this == &src) return *this;
  deleteLocus();
  TLocusAsShortIntArray copy(src.numGenes, src.numSites, false);
  for (int i = 0; i < copy.numGenes && copy.numSites > 0; ++i)
    for (int j = 0; j < copy.numSites; ++j) copy.genes[i][j] = src.state(i, j);
  std::swap(genes, copy.genes);
  std::swap(numGenes, copy.numGenes);
  std::swap(numSites, copy.numSites);
  ownsBlock = true;
  return *this;
}

namespace {

// The blocks of owned rows (each starting at its first row), then the table.
template <class State>
void freeOwnedRows(State** rows, int numRows, int rowsPerBlock) {
  if (rows == nullptr) return;
  const int step = rowsPerBlock > 0 ? rowsPerBlock : (numRows > 0 ? numRows : 1);
  for (int i = 0; i < numRows; i += step) ::operator delete(rows[i]);
  delete[] rows;
}

}  // namespace

void TLocusAsShortIntArray::deleteLocus() {
  if (ownsBlock) {
    freeOwnedRows(genes, numGenes, rowsPerBlock);
    freeOwnedRows(narrowGenes, numGenes, rowsPerBlock);
    freeOwnedRows(packedGenes, numGenes, rowsPerBlock);
  }
  genes = nullptr;
  narrowGenes = nullptr;
  packedGenes = nullptr;
  numGenes = 0;
  numSites = 0;
  rowsPerBlock = 0;
}

// ---------------------------------------------------------------------------
// States of the tips

void TTipStates::clearRows() {
  for (Block& b : blocks_) {
    ::operator delete(b.cells);
    b.cells = nullptr;
    b.capacity = 0;
  }
  std::fill(rows_.begin(), rows_.end(), nullptr);
  columns = 0;
  capacity = 0;
  wide = false;
  packed = false;
  eightBitAsked_ = false;
}

void TTipStates::release() {
  clearRows();
  blocks_.clear();
  rows_.clear();
  demeOf_.clear();
  numTips = 0;
}

void TTipStates::reset(int tips, std::vector<int> const& sampleDemes) {
  // The tips of the next chromosome are those of the last one, in the same
  // demes: only their rows go.
  if (tips == numTips && tips > 0 && sampleDemes == demeOf_) {
    clearRows();
    return;
  }
  release();
  demeOf_ = sampleDemes;
  if (tips <= 0) return;
  numTips = tips;
  rows_.assign(static_cast<size_t>(tips), nullptr);
  // A block ends with its deme's run of tips or after kRowsPerBlock rows.
  for (int t = 0; t < tips; ++t) {
    const bool newRun = t == 0 || sampleDemes[static_cast<size_t>(t)] !=
                                      sampleDemes[static_cast<size_t>(t) - 1];
    if (newRun || blocks_.back().numRows == kRowsPerBlock) blocks_.push_back(Block{t, 0, 0, nullptr});
    ++blocks_.back().numRows;
  }
}

void TTipStates::pointRows(Block const& b) {
  const size_t stride = rowBytes(b.capacity);
  for (int r = 0; r < b.numRows; ++r)
    rows_[static_cast<size_t>(b.firstTip + r)] =
        b.cells ? b.cells + static_cast<size_t>(r) * stride : nullptr;
}

// Block by block, each block's old rows freed once copied: a block that
// cannot be had is passed on, the blocks before it moved (their rows have
// the more room), the store whole.
void TTipStates::growBlocks(int cap) {
  const size_t stride = rowBytes(cap);
  const size_t used = rowBytes(columns);
  for (Block& b : blocks_) {
    if (b.cells != nullptr && b.capacity >= cap) continue;
    char* fresh = static_cast<char*>(::operator new(static_cast<size_t>(b.numRows) * stride));
    const size_t oldStride = rowBytes(b.capacity);
    for (int r = 0; r < b.numRows && columns > 0 && b.cells != nullptr; ++r)
      std::memcpy(fresh + static_cast<size_t>(r) * stride,
                  b.cells + static_cast<size_t>(r) * oldStride, used);
    ::operator delete(b.cells);
    b.cells = fresh;
    b.capacity = cap;
    pointRows(b);
  }
}

void TTipStates::reserve(int n, bool narrowAllowed) {
  assert(!(wide && packed) && "the cells are of one kind");
  if (n <= capacity || numTips == 0) return;
  if (capacity == 0 && columns == 0) {
    wide = wide || !narrowAllowed;
    packed = !wide && !eightBitAsked_;
  }
  // Growth by half the room: rows of a long chromosome are rarely more
  // than a third empty, and the room of a large block is faulted in only
  // as it is written.
  int cap = capacity + capacity / 2;
  if (cap < 16) cap = 16;
  if (cap < n || cap < capacity) cap = n;
  growBlocks(cap);
  capacity = cap;
}

void TTipStates::widen() {
  if (wide) return;
  // Rare (a standard allele beyond 127).
  convertCells(true);
}

void TTipStates::unpack() {
  if (wide || !packed) {
    // No cells chosen yet: the first room makes them 8-bit.
    if (!wide && capacity == 0 && columns == 0) eightBitAsked_ = true;
    return;
  }
  convertCells(false);
}

void TTipStates::convertCells(bool toWide) {
  const size_t cell = toWide ? sizeof(short) : sizeof(signed char);
  std::vector<char*> fresh;
  try {
    for (Block const& b : blocks_)
      fresh.push_back(
          b.cells ? static_cast<char*>(::operator new(static_cast<size_t>(b.numRows) *
                                                      static_cast<size_t>(b.capacity) * cell))
                  : nullptr);
  } catch (...) {
    for (char* f : fresh) ::operator delete(f);
    throw;
  }
  for (size_t k = 0; k < blocks_.size(); ++k) {
    Block& b = blocks_[k];
    const size_t oldStride = rowBytes(b.capacity);
    for (int r = 0; r < b.numRows && b.cells != nullptr; ++r) {
      char const* from = b.cells + static_cast<size_t>(r) * oldStride;
      char* to = fresh[k] + static_cast<size_t>(r) * static_cast<size_t>(b.capacity) * cell;
      for (int j = 0; j < columns; ++j) {
        const short s = packed ? packedState(reinterpret_cast<unsigned char const*>(from), j)
                               : reinterpret_cast<signed char const*>(from)[j];
        if (toWide)
          reinterpret_cast<short*>(to)[j] = s;
        else
          reinterpret_cast<signed char*>(to)[j] = static_cast<signed char>(s);
      }
    }
    ::operator delete(b.cells);
    b.cells = fresh[k];
  }
  wide = toWide;
  packed = false;
  for (Block const& b : blocks_) pointRows(b);
}

namespace {

// Columns from .. to - 1 of a packed row set to 0: the cells of the bytes
// at the ends one by one, the whole bytes between at once. An end byte
// whose other cells are not in use (cells from `inUse` on) is zeroed
// whole, so that every byte of a row in use is wholly written: its unused
// cells read as 0.
void zeroPackedColumns(unsigned char* row, int from, int to, int inUse) {
  int j = from;
  if ((j & 3) != 0 && (j & ~3) >= inUse) row[j >> 2] = 0;
  for (; j < to && (j & 3) != 0; ++j) setPackedState(row, j, 0);
  const int whole = (to - j) / 4;
  if (whole > 0) {
    std::memset(row + j / 4, 0, static_cast<size_t>(whole));
    j += 4 * whole;
  }
  if (j < to && to >= inUse) row[j >> 2] = 0;
  for (; j < to; ++j) setPackedState(row, j, 0);
}

}  // namespace

void TTipStates::zeroColumns(int from, int to) {
  assert(to <= capacity && "zeroed columns have their room");
  if (from >= to) return;
  if (packed && from >= columns) {
    // The usual room of a few new sites after the columns in use: every
    // cell from `from` on is free, so the first byte keeps its cells below
    // `from` and the bytes after it are zeroed whole.
    const size_t first = static_cast<size_t>(from) >> 2;
    const size_t end = packedBytes(static_cast<size_t>(to));
    const unsigned char keep = static_cast<unsigned char>((1u << (2 * (from & 3))) - 1);
    const bool partial = (from & 3) != 0;
    for (void* r : rows_) {
      unsigned char* row = static_cast<unsigned char*>(r);
      size_t b = first;
      if (partial) row[b++] &= keep;
      if (end - b > 16) {
        std::memset(row + b, 0, end - b);
      } else {
        for (; b < end; ++b) row[b] = 0;
      }
    }
    return;
  }
  if (packed) {
    for (void* r : rows_) zeroPackedColumns(static_cast<unsigned char*>(r), from, to, columns);
    return;
  }
  const size_t cell = wide ? sizeof(short) : sizeof(signed char);
  const size_t bytes = static_cast<size_t>(to - from) * cell;
  for (void* r : rows_)
    std::memset(static_cast<char*>(r) + static_cast<size_t>(from) * cell, 0, bytes);
}

int TTipStates::openZeroedColumn(bool narrowAllowed) {
  reserve(columns + 1, narrowAllowed);
  const int c = columns;
  if (wide) {
    for (void* r : rows_) static_cast<short*>(r)[c] = 0;
  } else if (packed) {
    // The first cell of a byte zeroes the byte: its other cells are not in
    // use.
    for (void* r : rows_) {
      unsigned char* row = static_cast<unsigned char*>(r);
      if ((c & 3) == 0)
        row[c >> 2] = 0;
      else
        setPackedState(row, c, 0);
    }
  } else {
    for (void* r : rows_) static_cast<signed char*>(r)[c] = 0;
  }
  return columns++;
}

TLocusAsShortIntArray* TTipStates::takeRows(int first, int count) {
  assert(first >= 0 && count >= 0 && first + count <= numTips && "rows of tips of the store");
  assert(!(wide && packed) && "the cells are of one kind");
  auto locus = std::make_unique<TLocusAsShortIntArray>();
  if (count == 0) return locus.release();
  if (columns == 0 || capacity == 0) {
    // No site: null rows, the blocks left to the store.
    locus->genes = new short*[static_cast<size_t>(count)]();
    locus->numGenes = count;
    return locus.release();
  }
  if (wide)
    locus->genes = new short*[static_cast<size_t>(count)]();
  else if (packed)
    locus->packedGenes = new unsigned char*[static_cast<size_t>(count)]();
  else
    locus->narrowGenes = new signed char*[static_cast<size_t>(count)]();
  locus->numGenes = count;
  locus->numSites = columns;
  locus->rowsPerBlock = kRowsPerBlock;
  locus->ownsBlock = true;
  for (Block& b : blocks_) {
    if (b.firstTip < first || b.firstTip >= first + count) continue;
    assert(b.firstTip + b.numRows <= first + count &&
           (b.firstTip - first) % kRowsPerBlock == 0 && "the blocks of a deme lie in its rows");
    for (int r = 0; r < b.numRows; ++r) {
      const size_t i = static_cast<size_t>(b.firstTip - first + r);
      void* at = rows_[static_cast<size_t>(b.firstTip + r)];
      if (wide)
        locus->genes[i] = static_cast<short*>(at);
      else if (packed)
        locus->packedGenes[i] = static_cast<unsigned char*>(at);
      else
        locus->narrowGenes[i] = static_cast<signed char*>(at);
      rows_[static_cast<size_t>(b.firstTip + r)] = nullptr;
    }
    b.cells = nullptr;  // now the matrix's
    b.capacity = 0;
  }
  return locus.release();
}

int TDeme::printHaplotypesToDataArray(TTipStates& rows) {
  // The deme's tips are a run of the tree's records, in sample order.
  const int first = sampleSize > 0 ? sampledNodes.items[0]->position : 0;
  assert((sampleSize <= 0 ||
          sampledNodes.items[sampleSize - 1]->position == first + sampleSize - 1) &&
         "a deme's tips are consecutive records");
  std::unique_ptr<TLocusAsShortIntArray> locus(
      rows.takeRows(first, sampleSize > 0 ? sampleSize : 0));
  loci.Add(locus.get());  // a list that cannot grow passes the failure on
  locus.release();
  return 1;
}

int TDemeCollection::writeLocusDataToArrayNew() {
  TTipStates& rows = tree.tipStates;
  // Sites the tips got no column for (a one-tip tree, whose root is its
  // tip and has no branch) hold state 0.
  const int sites = tree.root && tree.root->polymSites ? tree.root->polymSites->count : 0;
  if (rows.numTips > 0 && rows.columns < sites) {
    reserveTipRows(sites);
    rows.zeroColumns(rows.columns, sites);
    rows.columns = sites;
  }
  assert(tipColumnsMatchRoot() && "every site in memory has a column of the tips");
  bool ok = true;
  for (int d = 0; d < numDemes; ++d) {
    TDeme& deme = demes[d];
    if (deme.sampleSize <= 0) continue;
    if (deme.loci.count == 0) firstStoredChrom = curChrom;
    ok = deme.printHaplotypesToDataArray(rows) && ok;
  }
  // The rows now belong to the demes' matrices; the next chromosome's
  // come afresh.
  rows.clearRows();
  return ok ? 1 : 0;
}

bool TDemeCollection::ReserveLoci(int n) {
  bool stopped = false;
  for (int d = 0; d < numDemes; ++d) {
    TDeme& deme = demes[d];
    if (deme.sampleSize <= 0) continue;
    // As Reallocate(n), with the n null slots made in runs that a stop can
    // end (10^8 chromosomes take seconds).
    deme.loci.deleteArray();
    deme.loci.ownsItems = 1;
    if (n <= 0 || stopped) continue;
    deme.loci.data =
        newZeroedBlockUnlessStopped<TLocusAsShortIntArray*>(static_cast<size_t>(n), stopped);
    if (deme.loci.data) deme.loci.lim = n;
  }
  firstStoredChrom = 0;
  siteDataFailed = false;
  standardSaturated = false;
  return !stopped;
}

void TDemeCollection::flushLoci() {
  for (int d = 0; d < numDemes; ++d) demes[d].loci.FlushFast();
}

// ---------------------------------------------------------------------------
// Temporary site files

std::string TDemeCollection::tempSiteDirectory() const {
  const char* work = TSimSettings::workingDirectory.str ? TSimSettings::workingDirectory.str : "";
  return std::string(work) + "garbage" + std::to_string(batchIndex) + "/";
}

std::string TDemeCollection::tempSiteFileName(std::string const& dir, int deme, int copy) {
  return dir + "Ind_" + std::to_string(deme) + "_" + std::to_string(copy) + ".tmp";
}

bool TDemeCollection::prepareTempSiteNames() {
  if (!tempSiteFolder.empty()) return true;
  const std::string dir = tempSiteDirectory();
  std::vector<std::string> paths;
  for (int d = 0; d < numDemes; ++d)
    for (int i = 0; i < demes[d].sampleSize; ++i) paths.push_back(tempSiteFileName(dir, d + 1, i + 1));
  paths.push_back(dir + kTempSiteFolderMark);
  tempSitePaths = std::move(paths);
  tempSiteFolder = dir.substr(0, dir.size() - 1);
  return true;
}

bool TDemeCollection::makeTempSiteFolder() {
  prepareTempSiteNames();
  struct stat st;
  if (stat(tempSiteFolder.c_str(), &st) != 0) mkdir(tempSiteFolder.c_str(), 0755);
  // The mark tells a later run that the folder is one of this program's.
  const int fd = ::open(tempSitePaths.back().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  return true;
}

int TDemeCollection::writeStoredLociToTempFiles() {
  if (siteDataFailed) return 0;
  makeTempSiteFolder();
  const std::string dir = tempSiteDirectory();
  std::string text;
  std::vector<short> wide;  // a row of 8-bit states, widened
  for (int d = 0; d < numDemes && !siteDataFailed; ++d) {
    TDeme& deme = demes[d];
    if (deme.sampleSize <= 0) continue;
    for (int i = 0; i < deme.sampleSize && !siteDataFailed; ++i) {
      const std::string path = tempSiteFileName(dir, d + 1, i + 1);
      TTempSiteFile file;
      std::ostream& os = file.os;
      if (!openTempFile(file, path, !tempFilesExist)) {
        siteDataFailed = true;
        break;
      }
      for (int p = 0; p < deme.loci.count; ++p) {
        TLocusAsShortIntArray const* locus = deme.loci.data[p];
        const int chrom = firstStoredChrom + p;
        if (locus == nullptr || locus->numSites == 0 || i >= locus->numGenes) continue;
        assert(chrom < numPolSitesInfo && polSitesInfo[chrom].count == locus->numSites &&
               "a stored chromosome has one site record per column");
        text.clear();
        long badSite = -1;
        short const* states = locus->genes ? locus->genes[i] : nullptr;
        if (states == nullptr) {
          wide.resize(static_cast<size_t>(locus->numSites));
          for (int j = 0; j < locus->numSites; ++j) wide[j] = locus->state(i, j);
          states = wide.data();
        }
        appendCodes(text, states, locus->numSites, polSitesInfo[chrom].data, 0, badSite);
        os.write(text.data(), static_cast<std::streamsize>(text.size()));
      }
      if (!closeTempFile(file, path)) siteDataFailed = true;
    }
  }
  if (siteDataFailed) return 0;
  // The files now hold the stored chromosomes: later ones are appended.
  flushLoci();
  tempFilesExist = true;
  return 1;
}

int TDemeCollection::writePolymLociToTempFiles() {
  if (siteDataFailed) return 0;
  if (!tempFilesExist && !writeStoredLociToTempFiles()) return 0;
  makeTempSiteFolder();
  const std::string dir = tempSiteDirectory();
  const long firstSite =
      static_cast<long>(TSimSettings::numPolSitesToKeepInMemory) * numTempFileFlushes;
  for (int d = 0; d < numDemes && !siteDataFailed; ++d) {
    TDeme& deme = demes[d];
    for (int i = 0; i < deme.sampleSize; ++i) {
      const std::string path = tempSiteFileName(dir, d + 1, i + 1);
      TTempSiteFile file;
      if (!openTempFile(file, path, false)) {
        siteDataFailed = true;
        break;
      }
      const bool written =
          deme.sampledNodes.items[i]->writeAndFormatPolymLoci(file.os, firstSite, this);
      if (!closeTempFile(file, path) || !written) {
        siteDataFailed = true;
        break;
      }
    }
  }
  ++numTempFileFlushes;
  tempFilesExist = true;
  return siteDataFailed ? 0 : 1;
}

void TDemeCollection::removeTempFiles() noexcept {
  // The names were made with the folder: nothing is allocated here, which
  // may run while the stack unwinds from a shortage of memory.
  for (std::string const& path : tempSitePaths) ::unlink(path.c_str());
  if (!tempSiteFolder.empty()) ::rmdir(tempSiteFolder.c_str());
  tempFilesExist = false;
}
