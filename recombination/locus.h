// Polymorphic sites of a chromosome: the site records, the records of where
// new trees start along a recombining chromosome, the per-deme matrices that
// keep a finished chromosome's sample states in memory, and the text codes
// in which states are written to temporary site files and project files.
#ifndef BRM_RECOMBINATION_LOCUS_H
#define BRM_RECOMBINATION_LOCUS_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/blockArena.h"

// Eight rows of four bases; a DNA site's row maps its states 0-3 to letters.
// In every row states 0 and 1 form one transition pair, 2 and 3 the other.
constexpr char kDNALetterTable[] = "AGCTAGTCGACTGATCCTAGCTGATCAGTCGA";
constexpr int kNumLetterRows = 8;

// The letters of the four states of every site of a range of chromosomes
// (of their lists in TDemeCollection::polSitesInfo), each chromosome's
// built once for all the rows that are written from it: state k of site j
// of chromosome c is of(c)[k * sites(c) + j]. A site that is not DNA gets
// the letters of row 0.
class TLetterTables {
 public:
  // The tables of chromosomes first .. last - 1; false, the tables empty,
  // when they cannot be had (the caller builds its own).
  bool build(int first, int last);
  void clear();
  bool holds(int c) const { return c >= first_ && c < first_ + count_; }
  char const* of(int c) const { return letters_.data() + 4 * offsets_[static_cast<size_t>(c - first_)]; }
  size_t sites(int c) const {
    const size_t k = static_cast<size_t>(c - first_);
    return offsets_[k + 1] - offsets_[k];
  }
  // Every site of chromosome c is a DNA site.
  bool allDNA(int c) const { return allDNA_[static_cast<size_t>(c - first_)] != 0; }

 private:
  std::vector<char> letters_;
  std::vector<char> allDNA_;
  std::vector<size_t> offsets_;  // first site of each chromosome, and the total
  int first_ = 0;
  int count_ = 0;
};

// One polymorphic site of a chromosome.
struct TPolymSiteInfo {
  int64_t position = -1;        // 0-based site (DNA) or locus within the chromosome
  int32_t dataType = -1;        // DataType code of the site
  unsigned char baseOrder = 0;  // DNA: row of the letter table; 0 otherwise
};

// Where a new tree starts along a recombining chromosome.
struct TRecPosInfo {
  int32_t chromosome = -1;
  int64_t locus = -1;  // 0-based locus or DNA site
};

// Rows of 2-bit states (DNA and SNP states are 0 to 3): state j of a row
// in bits 2 (j % 4) and up of byte j / 4.
inline short packedState(unsigned char const* row, int j) {
  return static_cast<short>((row[j >> 2] >> (2 * (j & 3))) & 3);
}
inline void setPackedState(unsigned char* row, int j, int s) {
  const int shift = 2 * (j & 3);
  unsigned char& byte = row[j >> 2];
  byte = static_cast<unsigned char>((byte & ~(3 << shift)) | ((s & 3) << shift));
}
// Tag of the 2-bit cells where code is written over the type of a cell.
struct TPackedCell {};
// Bytes of a packed row of n states.
inline size_t packedBytes(size_t n) { return (n + 3) / 4; }
// States from .. from + count - 1 of a packed row, as 8-bit states to
// out[0 .. count - 1]; `from` a multiple of 4.
void unpackStates(unsigned char const* row, size_t from, size_t count, signed char* out);

// The states of one chromosome for the sample of one deme: one row of
// 16-bit states per sampled gene copy.
class TLocusAsShortIntArray {
 public:
  short** genes = nullptr;  // numGenes rows in one block; null rows when numSites is 0
  // The rows as 8-bit states instead (genes then null), for a chromosome of
  // the data-set loop whose states all fit and that only the writers read.
  signed char** narrowGenes = nullptr;
  // The rows as 2-bit states (genes and narrowGenes then null), for such a
  // chromosome whose states are all 0 to 3 (DNA and SNP sites).
  unsigned char** packedGenes = nullptr;
  int numGenes = 0;
  int numSites = 0;
  bool ownsBlock = true;  // the row table and the rows are freed with the matrix
  // Owned rows lie in blocks of this many rows, each block starting at the
  // first of its rows (0: one block of all rows).
  int rowsPerBlock = 0;

  // State of gene copy i at site j, from any form of the rows.
  short state(int i, int j) const {
    if (genes) return genes[i][j];
    if (narrowGenes) return narrowGenes[i][j];
    return packedState(packedGenes[i], j);
  }

  TLocusAsShortIntArray() = default;
  // Rows of zeroed states (of unset states when `zeroed` is false, for a
  // caller that assigns every row). Rows that cannot be allocated are
  // passed on as std::bad_alloc.
  TLocusAsShortIntArray(int rows, int length, bool zeroed = true);
  // Rows of unset states (8-bit ones when `narrow`), with their table,
  // taken from `arena`, which keeps them: the matrix must go before the
  // arena is cleared. std::bad_alloc like the above when the arena cannot
  // hold them.
  TLocusAsShortIntArray(int rows, int length, TBlockArena& arena, bool narrow = false);
  TLocusAsShortIntArray(TLocusAsShortIntArray const&) = delete;
  ~TLocusAsShortIntArray() { deleteLocus(); }
  // Deep copy.
  TLocusAsShortIntArray& operator=(TLocusAsShortIntArray const& src);
  // Frees every row and the row table; both counts become 0.
  void deleteLocus();
};

// The states of the sampled tips (tree records 0 .. n - 1) at the sites of
// the chromosome being simulated that are still in memory, where the
// mutation models write them: one row per tip, of 2-bit cells while every
// state is 0 to 3 (DNA and SNP sites) and the run allows small cells, of
// 8-bit cells while every state fits them (standard alleles, small counts),
// of 16-bit cells otherwise (microsatellites, or readers of the loci other
// than the writers). The
// rows of the tips of one deme (a run of tips of one sample deme) lie in
// blocks of kRowsPerBlock rows, so that a block that grows holds two copies
// of its own rows only. At the end of a chromosome each deme's rows become
// that deme's matrix as they are (takeRows): the states are never copied.
class TTipStates {
 public:
  static constexpr int kRowsPerBlock = 64;

  TTipStates() = default;
  TTipStates(TTipStates const&) = delete;
  TTipStates& operator=(TTipStates const&) = delete;
  ~TTipStates() { release(); }

  int numTips = 0;
  int columns = 0;   // columns in use, the same in every row
  int capacity = 0;  // columns every row has room for (0: no rows yet)
  bool wide = false;    // 16-bit cells
  bool packed = false;  // 2-bit cells (never with wide); 8-bit when neither

  // A new chromosome: rows for `tips` tips, the tips of sample deme
  // sampleDemes[i] in runs; rows of the last chromosome not taken are freed.
  void reset(int tips, std::vector<int> const& sampleDemes);
  // Every column dropped (after a spill); the rows are kept.
  void flush() { columns = 0; }
  // Room for `n` columns in every row. The cells are chosen on the first
  // room of a chromosome: 2-bit ones when `narrowAllowed` (8-bit ones when
  // asked for by unpack() before), 16-bit ones otherwise. A shortage of
  // memory is passed on as std::bad_alloc, the rows as they were.
  void reserve(int n, bool narrowAllowed);
  // Columns from .. to - 1 of every row set to 0 (room reserved).
  void zeroColumns(int from, int to);
  // A new column of zeroes at the end; returns its index.
  int openZeroedColumn(bool narrowAllowed);
  // 16-bit cells from now on, the states kept.
  void widen();
  // 8-bit cells at least from now on (2-bit ones become 8-bit), the states
  // kept.
  void unpack();

  // Row of tip t, of unsigned char bytes of four 2-bit cells (packed),
  // signed char cells (neither) or short cells (wide).
  void* row(int t) const { return rows_[static_cast<size_t>(t)]; }
  short state(int t, int column) const {
    if (wide) return static_cast<short const*>(row(t))[column];
    if (packed) return packedState(static_cast<unsigned char const*>(row(t)), column);
    return static_cast<signed char const*>(row(t))[column];
  }
  // State s of tip t at a column in use or reserved; the smallest cells
  // that hold s first when the cells do not.
  void set(int t, int column, short s) {
    if (packed) {
      if (s >= 0 && s <= 3) {
        setPackedState(static_cast<unsigned char*>(row(t)), column, s);
        return;
      }
      unpack();
    }
    if (!wide && (s < -128 || s > 127)) widen();
    if (wide)
      static_cast<short*>(row(t))[column] = s;
    else
      static_cast<signed char*>(row(t))[column] = static_cast<signed char>(s);
  }
  // The rows of tips first .. first + count - 1 (the run of one deme) as a
  // matrix of `columns` sites that owns them; the store forgets them.
  TLocusAsShortIntArray* takeRows(int first, int count);
  // The rows not taken freed: no columns, no room, the cells chosen anew
  // by the next room; the tips and their blocks' layout kept.
  void clearRows();
  // Every row freed, no tips.
  void release();

 private:
  struct Block {
    int firstTip = 0;
    int numRows = 0;
    int capacity = 0;  // columns of each of its rows
    char* cells = nullptr;
  };
  // Bytes of a row of `cap` columns of the cells in use.
  size_t rowBytes(int cap) const {
    const size_t n = static_cast<size_t>(cap);
    return packed ? packedBytes(n) : wide ? n * sizeof(short) : n;
  }
  // Every block with room for `cap` columns, the columns in use kept.
  void growBlocks(int cap);
  void pointRows(Block const& b);
  // The cells made 16-bit (toWide) or 8-bit, the states kept: every block
  // gets its new cells before any is converted, so that a shortage of
  // memory leaves the store as it was.
  void convertCells(bool toWide);

  std::vector<Block> blocks_;
  std::vector<void*> rows_;
  std::vector<int> demeOf_;  // sample deme of each tip
  bool eightBitAsked_ = false;  // unpack() before the first room
};

// Appends the text code of one state to `out`:
//   MICROSAT: " " state+500 " "; DNA: the letter of the site's row (the
//   state digit when DNA is written as SNPs); SNP: the digit, after a blank
//   when the previous site is not a SNP; STANDARD and RFLP: " " state " ".
// Returns false, appending nothing, for any other data type.
bool appendSiteCode(std::string& out, TPolymSiteInfo const& site, short state,
                    bool previousIsNonSNP);

// Filler of a monomorphic position of a marker of data type `dataType` in
// the all-sites output: MICROSAT " 500", DNA "A" ("0" as SNPs), RFLP and SNP
// "0", STANDARD " 0".
char const* monomorphicFiller(int dataType);

// Printing helpers of recombining genealogies: a recombination location and
// the lineage lists of a deme during a replay.
struct TRecLocation;
class TDeme;

// "time :" time " | *bottomNode :" position of the node below the break.
std::ostream& operator<<(std::ostream& os, TRecLocation& loc);

// The deme's VNL and VNLR lists by node position (a discarded copy prefixed
// "D", a recombinant "R") with the slots the nodes believe they hold.
void outputPosInVecNodes(TDeme& deme, std::ostream& os);

// Growth step of a chromosome's allele arrays and site list: the smaller of
// the sites kept in memory (-k, 0 for no bound) and the chromosome's sites
// divided by `divisor` (10 along recombining chromosomes, else 5), and at
// least 1, so that a full array always grows.
int64_t polymSitesGrowthStep(int64_t keep, int64_t numSites, int divisor);

#endif
