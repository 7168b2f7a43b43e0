// Pieces of the spectra of simulated data that need no deme collection: the
// site references of the site lists, the allele properties of one site and
// the bootstrap redraw of a site list.
#ifndef BRM_SFS_SIMULATEDSFS_H
#define BRM_SFS_SIMULATEDSFS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class GlobalRandom;

// One polymorphic site of a data set: its chromosome and its column in that
// chromosome's allele rows.
struct TSiteRef {
  int32_t chrom = -1;
  int32_t col = -1;
};

// A code outside 0..3 met at a site: the first in deme order and gene
// order (gene from 0; code -1 when the deme has no row for the site).
struct TBadSiteCode {
  int32_t site = -1;  // index in the site list
  int32_t deme = -1;
  int32_t gene = -1;
  int32_t code = -1;
};

// Counts of the four allele codes of every site of a data set's site list,
// per group of demes: one group per SFS pool, and a last group for sampled
// demes without a pool when there are any. Every spectrum and bootstrap
// replicate of the data set reads them, whether the allele rows were kept
// in memory or spilled to the temporary site files.
struct TSiteCodeCounts {
  bool ready = false;  // filled for the current site list
  int numSites = 0;
  int numPoolGroups = 0;  // groups of pools 0 .. numPoolGroups - 1
  int numGroups = 0;
  std::vector<int32_t> groupOfDeme;  // per deme; -1: no sample
  // [site][group][code], in a block of countsCapacity cells kept from one
  // data set to the next; the cells of the sites are zeroed by whoever
  // counts them (prepare leaves them as they were).
  std::unique_ptr<int32_t[]> counts;
  size_t countsCapacity = 0;
  std::vector<char> bad;             // per site: a code outside 0..3 was met
  std::vector<TBadSiteCode> badCodes;  // in site order

  int32_t* at(int site, int group) {
    return &counts[(static_cast<size_t>(site) * numGroups + group) * 4];
  }
  int32_t const* at(int site, int group) const {
    return &counts[(static_cast<size_t>(site) * numGroups + group) * 4];
  }
  // One gene's code at a site; the first bad code of a site is kept.
  void addCode(int site, int group, int code, int deme, int gene) {
    addCode(site, group, code, deme, gene, badCodes);
  }
  // The same, the bad code kept in `found`: threads that count distinct
  // sites each keep their own, merged in site order afterwards.
  void addCode(int site, int group, int code, int deme, int gene,
               std::vector<TBadSiteCode>& found) {
    if (bad[static_cast<size_t>(site)]) return;
    if (code < 0 || code > 3) {
      bad[static_cast<size_t>(site)] = 1;
      found.push_back(TBadSiteCode{site, deme, gene, code});
      return;
    }
    ++at(site, group)[code];
  }
  int numPools() const { return numPoolGroups; }
  // The bad code recorded for a site (null when none).
  TBadSiteCode const* badCodeOf(int site) const;
  // Counts of the site over every group.
  void total(int site, int out[4]) const;
  // Empties the counts (no longer ready), keeping their memory for the
  // next data set.
  void reset();
  // Zeroes the cells of the sites a to b - 1.
  void zeroSites(int a, int b);
  // Empties the counts and gives their memory back.
  void release();
};

// Allele properties of one site, judged on the whole sample.
struct TAlleleProperties {
  int minorAllele = -1;        // code of the smallest non-zero count, lower code on ties
  bool minorIsDerived = true;  // minorAllele != 0 (also when no allele occurs)
  bool isTie = false;          // biallelic-or-less with the minor allele at n/2 copies
  bool moreThan2Alleles = false;
  bool singleAllele = false;
  bool noDerived = false;    // codes 1..3 absent
  bool noAncestral = false;  // code 0 absent
};

// Properties of a site whose four allele codes occur counts[0..3] times in a
// sample of n genes.
TAlleleProperties alleleProperties(int const counts[4], int n);

// Fills dst[0..n-1] with entries of src drawn with replacement, one uniform
// of g per entry in entry order (index floor(n u), capped at n - 1); origin[i]
// receives the index in src of dst[i].
void redrawSites(TSiteRef const* src, int n, GlobalRandom& g, TSiteRef* dst, int32_t* origin);

#endif  // BRM_SFS_SIMULATEDSFS_H
