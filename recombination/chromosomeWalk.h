// Pieces of the walk along a recombining chromosome that need no tree.
#ifndef BRM_RECOMBINATION_CHROMOSOMEWALK_H
#define BRM_RECOMBINATION_CHROMOSOMEWALK_H

#include <cstdint>

// The next DNA segment when every site interval holds a Poisson number of
// recombinations of mean l: the first recombination lies -logU / l site
// intervals past the segment's first site, so that the interval it falls in
// is geometric, the first to recombine with probability 1 - e^-l, and the
// recombinations that follow it in that interval are Poisson of mean
// l x `rest`.
struct SegmentEnd {
  int64_t sites;  // sites of the segment, the recombined interval after its last
  double rest;    // share of that interval after its first recombination, in (0, 1]
};

// Sites floor(-logU / l) + 1, at least 1 (a logU above 0, possible with a
// coarse log table, counts as 0) and at most `left`; `left` sites (rest 0)
// mean no recombination before the block ends, as l <= 0 or a block of at
// most one site left.
SegmentEnd geometricGap(double logU, double l, int64_t left);

#endif  // BRM_RECOMBINATION_CHROMOSOMEWALK_H
