// Pieces of the spectra of simulated data that need no deme collection: the
// site references of the site lists, the allele properties of one site and
// the bootstrap redraw of a site list.
#ifndef BRM_SFS_SIMULATEDSFS_H
#define BRM_SFS_SIMULATEDSFS_H

#include <cstdint>

class GlobalRandom;

// One polymorphic site of a data set: its chromosome and its column in that
// chromosome's allele rows.
struct TSiteRef {
  int32_t chrom = -1;
  int32_t col = -1;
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
