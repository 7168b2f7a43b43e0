// Four-gamete test statistics of a data set, by deme, chromosome and
// distance class, and the observed distribution read back.
//
// The P = S (S - 1) / 2 pairs of a chromosome's S polymorphic sites are never
// listed: a batch of pairs is a range of indexes of their row-major order,
// decoded as it is walked, so that memory stays linear in S.
#include "sfs/F4GT.h"

#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "coalescent/deme.h"
#include "core/outputFile.h"
#include "core/public.h"
#include "core/runFiles.h"
#include "core/runStop.h"
#include "core/threadPool.h"
#include "recombination/locus.h"
#include "settings/simSettings.h"

// ---------------------------------------------------------------------------
// Distance classes and the test of one pair
// ---------------------------------------------------------------------------

F4GTClassFile readF4GTDistanceClasses(const char* fileName, MY_TArrayAsVector<double>& classes,
                                      const char* consequence) {
  // Cleared first, so a file that cannot be opened leaves no classes from an earlier read.
  classes.count = 0;
  std::istringstream in;
  std::string line;
  // The first line is read here and thrown away as a heading; it is never parsed as a bound.
  if (!readBoundedStream(fileName, in) || !std::getline(in, line) || !in.good()) {
    std::cerr << "Cannot open file " << fileName
              << " containing distance classes for the computation of the 4GT failure "
                 "distribution\n"
              << std::endl;
    return F4GTClassFile::CannotOpen;
  }
  long lineNumber = 1;
  while (std::getline(in, line)) {
    ++lineNumber;
    std::string text;
    // Blanks are removed inside the line too, so "1 000" is read as 1000.
    for (char c : line)
      if (c != ' ' && c != '\t' && c != '\r') text += c;
    if (text.empty()) continue;
    char* end = nullptr;
    const double bound = std::strtod(text.c_str(), &end);
    // The whole text must be consumed: "12abc" stops at 'a' and is refused, and "inf", "nan" or an
    // overflowing "1e999" parse but are not finite and are refused.
    if (end != text.c_str() + text.size() || !std::isfinite(bound)) {
      std::cerr << "\nThe distance-class file " << fileName << ", line " << lineNumber << ": \""
                << text.substr(0, 40)
                << "\" is not a distance; " << consequence << "\n";
      // A bad line also discards the bounds read before it, so the caller gets either every bound
      // or none.
      classes.count = 0;
      return F4GTClassFile::BadLine;
    }
    // Bounds are kept in file order, not sorted; f4gtClassOf takes the first one above a distance,
    // so the order of the file decides the classes.
    classes.Add(bound);
  }
  return F4GTClassFile::Read;
}

// Example with bounds 100, 1000: d = 50 gives 0, d = 500 gives 1, and d = 1000 gives -1. With no
// bounds every distance is -1.
int f4gtClassOf(double d, MY_TArrayAsVector<double> const& bounds) {
  for (int k = 0; k < bounds.count; ++k)
    if (d < bounds.data[k]) return k;
  return -1;
}

// A pair fails once some rows are derived only at a, some only at b, and some at both. Rows
// derived at neither site set no flag.
bool pairFailsFourGameteTest(short* const* rows, int numRows, int a, int b) {
  bool onlyA = false, onlyB = false, both = false;
  for (int r = 0; r < numRows; ++r) {
    const short x = rows[r][a];
    // Codes are filtered only at site a; at b any code above 0 counts as derived.
    if (x < 0 || x > 3) continue;
    const bool derivedA = x >= 1;
    const bool derivedB = rows[r][b] > 0;
    if (derivedA && derivedB)
      both = true;
    else if (derivedA)
      onlyA = true;
    else if (derivedB)
      onlyB = true;
    // Returns at the first row that completes all three haplotypes, so a failing pair often stops
    // early.
    if (onlyA && onlyB && both) return true;
  }
  return false;
}

// Binary search for the largest row a with before(a) <= q. For example, with S = 4, before gives
// 0, 3, 5 for rows 0, 1, 2; q = 4 gives a = 1 and b = 1 + 1 + (4 - 3) = 3.
locPair f4gtPairOfIndex(int64_t q, int S) {
  // Pairs before row a: a (2S - a - 1) / 2.
  auto before = [S](int64_t a) { return a * (2 * static_cast<int64_t>(S) - a - 1) / 2; };
  // S - 2 is the last row that holds a pair; with fewer than two sites there is no pair and hi is
  // 0.
  int64_t lo = 0, hi = S >= 2 ? S - 2 : 0;
  while (lo < hi) {
    // Rounding mid up lets lo = mid make progress, so the loop ends.
    const int64_t mid = (lo + hi + 1) / 2;
    if (before(mid) <= q)
      lo = mid;
    else
      hi = mid - 1;
  }
  locPair p;
  p.a = static_cast<int>(lo);
  p.b = static_cast<int>(lo + 1 + (q - before(lo)));
  return p;
}

namespace {

inline void countPair(short* const* rows, int numRows, int a, int b,
                      MY_TArrayAsVector<TPolymSiteInfo> const& sites,
                      MY_TArrayAsVector<double> const& classes, int64_t* failing,
                      int64_t* passing) {
  // The distance is the position of b minus the position of a, taken as a double.
  const int k = f4gtClassOf(
      static_cast<double>(sites.data[b].position) - static_cast<double>(sites.data[a].position),
      classes);
  // A pair at or beyond every bound is not tested at all and counts nowhere.
  if (k < 0) return;
  if (pairFailsFourGameteTest(rows, numRows, a, b))
    ++failing[k];
  else
    ++passing[k];
}

}  // namespace

// Only the first index is decoded; the walk then steps b and wraps to the next row. With S = 4,
// (0, 3) is followed by (1, 2).
void computeF4GTDistrOfPairRange(int64_t from, int64_t to, int S, short* const* rows, int numRows,
                                 MY_TArrayAsVector<TPolymSiteInfo> const& sites,
                                 MY_TArrayAsVector<double> const& classes, int64_t* failing,
                                 int64_t* passing) {
  if (from >= to) return;
  locPair p = f4gtPairOfIndex(from, S);
  for (int64_t q = from; q < to; ++q) {
    // A requested stop leaves the counts unfinished; the caller writes none.
    if (((q - from) & ((int64_t(1) << 16) - 1)) == 0 && stopRequested()) return;
    assert(p.a < p.b && p.b < S && "four-gamete pairs: decoded pair within the sites");
    countPair(rows, numRows, p.a, p.b, sites, classes, failing, passing);
    if (++p.b == S) {
      ++p.a;
      p.b = p.a + 1;
    }
  }
}

// Counts go into 64-bit locals and are then added to the caller's int counters, which are never
// reset here. Size 1 when K is 0 keeps data() pointing at storage.
void computeF4GTDistr(int const& numPairs, locPair const* pairs, TDeme const& deme, int const& h,
                      MY_TArrayAsVector<TPolymSiteInfo>& sites, int const& K,
                      MY_TArrayAsVector<double> const& classes, int* failing, int* passing) {
  // An unknown chromosome or an empty locus leaves the counters untouched.
  if (h < 0 || h >= deme.loci.count || !deme.loci.data[h]) return;
  TLocusAsShortIntArray const& locus = *deme.loci.data[h];
  std::vector<int64_t> f(K > 0 ? K : 1, 0), p(K > 0 ? K : 1, 0);
  for (int i = 0; i < numPairs; ++i)
    countPair(locus.genes, locus.numGenes, pairs[i].a, pairs[i].b, sites, classes, f.data(),
              p.data());
  for (int k = 0; k < K; ++k) {
    failing[k] += static_cast<int>(f[k]);
    passing[k] += static_cast<int>(p[k]);
  }
}

// ---------------------------------------------------------------------------
// One chromosome of a data set
// ---------------------------------------------------------------------------

int TDemeCollection::compute4GTFailures(MY_TArrayAsVector<double> const& classes, int h,
                                        my_string const& fileName) {
  // Returns 0 when the data set has no site list for chromosome h.
  if (!polSitesInfo || h < 0 || h >= numPolSitesInfo) return 0;
  MY_TArrayAsVector<TPolymSiteInfo> const& sites = polSitesInfo[h];
  const int S = sites.count;
  const int K = classes.count;
  // 64 bits because S (S - 1) / 2 passes the int range; 70000 sites already give about 2.45e9
  // pairs.
  const int64_t P = static_cast<int64_t>(S) * (S - 1) / 2;
  const int B = TSimSettings::numBatches > 0 ? TSimSettings::numBatches : 1;
  for (int d = 0; d < numDemes; ++d) {
    TDeme const& deme = demes[d];
    // A deme without a sample gets no block in the file.
    if (deme.sampleSize <= 0) continue;
    std::vector<int64_t> failing(K, 0), passing(K, 0);
    // Without allele rows the block is still written, with zero counts and fractions of 0.
    const bool haveRows = h < deme.loci.count && deme.loci.data[h] && deme.loci.data[h]->genes;
    if (haveRows && P > 0 && K > 0) {
      TLocusAsShortIntArray const& locus = *deme.loci.data[h];
      assert(locus.numSites >= S && "four-gamete test: a state for every site of the chromosome");
      short* const* rows = locus.genes;
      const int numRows = locus.numGenes;
      if (TSimSettings::numThreads == 1) {
        computeF4GTDistrOfPairRange(0, P, S, rows, numRows, sites, classes, failing.data(),
                                    passing.data());
      } else {
        // B ranges of v pairs, the last taking the rest; each range counts
        // into its own counters, summed in range order afterwards.
        const int64_t v = P / B;
        // Range j owns 2K counters: K failing, then K passing.
        std::vector<int64_t> perRange(static_cast<size_t>(B) * 2 * K, 0);
        // Each range writes only its own slice, so the threads share no counter. Summing
        // afterwards in range order gives totals that do not depend on scheduling.
        runOnThreads(teamSize(TSimSettings::numThreads, B), B, TItemOrder::Blocks, [&](int j) {
          const int64_t from = j * v;
          const int64_t to = j == B - 1 ? P : from + v;
          int64_t* f = perRange.data() + static_cast<size_t>(j) * 2 * K;
          computeF4GTDistrOfPairRange(from, to, S, rows, numRows, sites, classes, f, f + K);
        });
        for (int j = 0; j < B; ++j)
          for (int k = 0; k < K; ++k) {
            failing[k] += perRange[static_cast<size_t>(j) * 2 * K + k];
            passing[k] += perRange[static_cast<size_t>(j) * 2 * K + K + k];
          }
      }
    }
    // A stop writes no block for this deme; the blocks of earlier demes stay in the file.
    if (stopRequested()) return 0;  // the counts are unfinished
    // The blocks of the data set, after those this run wrote before.
    TOutputFile out(fileName.str, runFiles().openMode(fileName.str, TRunWrite::Add));
    if (!out.is_open()) return 0;
    // The title gives every pair of the chromosome, including pairs beyond every class, so it can
    // exceed the sum of the counts line. Title, bounds, counts and fractions form the layout that
    // readObsFGTDistr reads back.
    out << "Deme " << d << ", Chromosome " << h << " : " << P << " pairs of loci compared\n";
    for (int k = 0; k < K; ++k) out << (k ? "\t" : "") << classes.data[k];
    out << "\n";
    for (int k = 0; k < K; ++k) out << (k ? "\t" : "") << failing[k] + passing[k];
    out << "\n";
    for (int k = 0; k < K; ++k) {
      const int64_t n = failing[k] + passing[k];
      // A class with no pairs is written as 0 rather than divided by zero.
      out << (k ? "\t" : "") << (n ? static_cast<double>(failing[k]) / n : 0.0);
    }
    out << "\n";
    if (!out.close()) return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// The data set, and the observed distribution
// ---------------------------------------------------------------------------

int TSimSettings::create4GTArraysAndCompute4GTFailures(int h) {
  MY_TArrayAsVector<double> classes(10, 10);
  // The result is not checked: after a missing or bad file K is 0, and each block keeps its title
  // with empty class lines.
  readF4GTDistanceClasses(F4GT_CLASS_FILE_NAME, classes,
                          "the four-gamete test is computed without classes");
  return demes.compute4GTFailures(classes, h, f4gtFileName);
}

int TSimSettings::computeF4GTstats() {
  // The allele tables of chromosomes spilled to temporary site files are
  // not in memory.
  if (demes.tempFilesExist) {
    std::cerr << "\nUnable to compute the four-gamete test for this data set: its polymorphic "
                 "sites were written to temporary files. Try to increase the no. of sites to "
                 "keep in memory (-k option = "
              << numPolSitesToKeepInMemory << ", now)\n";
    return 0;
  }
  // The first chromosome that fails, or a stop, ends the loop; the blocks already written remain.
  for (int h = 0; h < numLoci; ++h)
    if (stopRequested() || !create4GTArraysAndCompute4GTFailures(h)) return 0;
  return 1;
}

namespace {

// One line of numbers of the observed four-gamete file into `values`; false
// after a message naming the file and the line when the line is missing or
// holds something else than numbers accepted by `valid`.
template <class T, class Valid>
bool readObsF4GTLine(std::istream& is, std::string const& fileName, int lineNumber,
                     const char* what, MY_TArrayAsVector<T>& values, Valid valid) {
  // Returns false, so each failure can be written as return refuse(...).
  auto refuse = [&](std::string const& why) {
    std::cerr << "Observed four-gamete file \"" << fileName << "\", line " << lineNumber << ": "
              << why << std::endl;
    return false;
  };
  std::string line;
  if (!std::getline(is, line)) return refuse(std::string("missing line of the ") + what);
  std::istringstream ls(line);
  ls.exceptions(std::ios::badbit);  // a word that cannot be stored is a shortage of memory
  std::string token;
  while (ls >> token) {
    std::istringstream ts(token);
    T v;
    // Each token is parsed on its own and must be consumed entirely. "0.5x" and, for int values,
    // "3.0" both leave text behind and are refused. An empty line gives no values and succeeds.
    if (!(ts >> v) || !ts.eof() || !valid(v))
      return refuse("\"" + token.substr(0, 40) + "\" is not one of the " + what);
    values.Add(v);
  }
  return true;
}

}  // namespace

int TF4GTDistr::readObsFGTDistr(std::istream& is, std::string const& fileName) {
  // Emptied first, so a failed read leaves no values from an earlier file.
  classBounds.count = numPairs.count = failFraction.count = numFailures.count = 0;
  numClasses = 0;
  maxDistance = 0;
  std::string line;
  // Only the title's presence is checked, not its content.
  if (!std::getline(is, line)) {  // the block's title line
    std::cerr << "Observed four-gamete file \"" << fileName << "\", line 1: the file is empty"
              << std::endl;
    return 0;
  }
  // The upper limit keeps the int64_t conversion when maxDistance is computed within range.
  auto bound = [](double v) { return std::isfinite(v) && v >= 0 && v < 9.2e18; };
  auto count = [](int v) { return v >= 0; };
  auto fraction = [](double v) { return v >= 0 && v <= 1; };
  if (!readObsF4GTLine(is, fileName, 2, "distance classes (non-negative numbers)", classBounds,
                       bound) ||
      !readObsF4GTLine(is, fileName, 3, "pair counts (whole numbers of 0 or more)", numPairs,
                       count) ||
      !readObsF4GTLine(is, fileName, 4, "failure fractions (numbers from 0 to 1)", failFraction,
                       fraction))
    return 0;
  const int lineOfShortList = numPairs.count != classBounds.count       ? 3
                              : failFraction.count != classBounds.count ? 4
                                                                        : 0;
  if (lineOfShortList != 0) {
    std::cerr << "Observed four-gamete file \"" << fileName << "\", line " << lineOfShortList
              << ": " << (lineOfShortList == 3 ? numPairs.count : failFraction.count)
              << " values for " << classBounds.count << " distance classes" << std::endl;
    return 0;
  }
  // Truncated: a bound of 1500.7 gives 1500. With no classes, maxDistance stays 0.
  for (int k = 0; k < classBounds.count; ++k)
    if (static_cast<int64_t>(classBounds.data[k]) > maxDistance)
      maxDistance = static_cast<int64_t>(classBounds.data[k]);
  numClasses = classBounds.count;
  for (int k = 0; k < numClasses; ++k)
    numFailures.Add(static_cast<int>(std::lround(numPairs.data[k] * failFraction.data[k])));
  return 1;
}

bool TSimSettings::readObs4GTDistr(bool fromParent) {
  // Created on first use and reused afterwards; readObsFGTDistr clears its lists before each read.
  if (!F4GTDistr) F4GTDistr = new TF4GTDistr;
  const std::string name = std::string(fromParent ? "../" : "") + f4gtFileName.str;
  std::istringstream in;
  if (!readBoundedStream(name.c_str(), in)) {
    std::cerr << "Unable to open the observed four-gamete file \"" << name << "\"" << std::endl;
    return false;
  }
  // Only a full read, result 1, gives true.
  return F4GTDistr->readObsFGTDistr(in, name) == 1;
}

bool TSimSettings::readObservedF4GTForEstimation() {
  if (!doF4GT) return true;
  // f4gtFileName is also the file that create4GTArraysAndCompute4GTFailures writes, so this
  // assignment names the output as well.
  f4gtFileName = (std::string(genericName.str) + "_4GT.obs").c_str();
  // No likelihood uses the observed distribution: a run without the file
  // goes on, while a file that is there must be well formed.
  struct stat st;
  // Only a missing file is skipped; any other stat failure goes on to the read, which reports it.
  if (stat(f4gtFileName.str, &st) != 0 && errno == ENOENT) return true;
  return readObs4GTDistr(false);
}

void TSimSettings::releaseF4GTDistr() {
  // Deleting null does nothing, so a second release is harmless, and the null pointer makes
  // readObs4GTDistr allocate again.
  delete F4GTDistr;
  F4GTDistr = nullptr;
}
