// Polymorphic sites of a chromosome: the site records, the records of where
// new trees start along a recombining chromosome, the per-deme matrices that
// keep a finished chromosome's sample states in memory, and the text codes
// in which states are written to temporary site files and project files.
#ifndef BRM_RECOMBINATION_LOCUS_H
#define BRM_RECOMBINATION_LOCUS_H

#include <cstdint>
#include <iosfwd>
#include <string>

#include "core/blockArena.h"

// Eight rows of four bases; a DNA site's row maps its states 0-3 to letters.
// In every row states 0 and 1 form one transition pair, 2 and 3 the other.
constexpr char kDNALetterTable[] = "AGCTAGTCGACTGATCCTAGCTGATCAGTCGA";
constexpr int kNumLetterRows = 8;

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

// The states of one chromosome for the sample of one deme: one row of
// 16-bit states per sampled gene copy.
class TLocusAsShortIntArray {
 public:
  short** genes = nullptr;  // numGenes rows in one block; null rows when numSites is 0
  // The rows as 8-bit states instead (genes then null), for a chromosome of
  // the data-set loop whose states all fit and that only the writers read.
  signed char** narrowGenes = nullptr;
  int numGenes = 0;
  int numSites = 0;
  bool ownsBlock = true;  // the row table and the rows are freed with the matrix

  // State of gene copy i at site j, from either form of the rows.
  short state(int i, int j) const { return genes ? genes[i][j] : narrowGenes[i][j]; }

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
