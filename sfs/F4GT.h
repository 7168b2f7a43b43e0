// The four-gamete test: for every pair of polymorphic sites of a chromosome,
// whether the sample of a deme holds the three haplotypes derived-at-the-
// first-only, derived-at-the-second-only and derived-at-both; pairs are
// counted by distance class. Also the observed distribution read back.
#ifndef BRM_SFS_F4GT_H
#define BRM_SFS_F4GT_H

#include <cstdint>
#include <iosfwd>
#include <string>

#include "core/arrays.h"

struct TPolymSiteInfo;
class TDeme;

// Name of the distance-class file, read from the current directory.
constexpr const char* F4GT_CLASS_FILE_NAME = "recDist_4gt.txt";

// One pair of sites, indexes into the chromosome's site list, a < b.
struct locPair {
  int a, b;
};

// The observed four-gamete distribution by distance class.
class TF4GTDistr {
 public:
  MY_TArrayAsVector<double> classBounds{0, 20};
  MY_TArrayAsVector<int> numPairs{0, 20};
  MY_TArrayAsVector<double> failFraction{0, 20};
  MY_TArrayAsVector<int> numFailures{0, 20};
  int numClasses = 0;
  int64_t maxDistance = 0;  // the largest class bound, truncated

  // Reads one block of the four-gamete output layout: title line, class
  // bounds, pair counts, failure fractions.  Returns 1, or 0 after a message
  // naming fileName and the line when a line is missing, holds something
  // other than its numbers, or does not give one value per class.
  int readObsFGTDistr(std::istream& is, std::string const& fileName = "observed four-gamete file");
};

// What reading the distance-class file gave.
enum class F4GTClassFile { Read, CannotOpen, BadLine };

// Reads the distance classes (first line skipped, one bound a line, blanks
// removed, empty lines skipped) into `classes`.  A file that cannot be
// opened, and a line that is not a number (named with its value, followed
// by `consequence`, what the caller does then), are reported here; the
// classes are then empty.
F4GTClassFile readF4GTDistanceClasses(const char* fileName, MY_TArrayAsVector<double>& classes,
                                      const char* consequence);

// The class of a pair at distance d: the first k with d < bounds[k]; -1 for
// none.
int f4gtClassOf(double d, MY_TArrayAsVector<double> const& bounds);

// Whether the pair (a, b) fails the test over the rows of a deme's states.
// Rows whose code at a is outside 0..3 are ignored.
bool pairFailsFourGameteTest(short* const* rows, int numRows, int a, int b);

// Tests the pairs of indexes [from, to) of the row-major order of all pairs
// (a from 0 to S - 2, b from a + 1 to S - 1) and counts them per class.
void computeF4GTDistrOfPairRange(int64_t from, int64_t to, int S, short* const* rows, int numRows,
                                 MY_TArrayAsVector<TPolymSiteInfo> const& sites,
                                 MY_TArrayAsVector<double> const& classes, int64_t* failing,
                                 int64_t* passing);

// The same for a list of pairs.
void computeF4GTDistr(int const& numPairs, locPair const* pairs, TDeme const& deme, int const& h,
                      MY_TArrayAsVector<TPolymSiteInfo>& sites, int const& K,
                      MY_TArrayAsVector<double> const& classes, int* failing, int* passing);

// The pair of index q of the row-major order of all pairs of S sites.
locPair f4gtPairOfIndex(int64_t q, int S);

#endif  // BRM_SFS_F4GT_H
