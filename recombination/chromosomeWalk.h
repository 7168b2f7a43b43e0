// Pieces of the walk along a recombining chromosome that need no tree.
#ifndef BRM_RECOMBINATION_CHROMOSOMEWALK_H
#define BRM_RECOMBINATION_CHROMOSOMEWALK_H

#include <cstdint>

// Sites of the next DNA segment: the sites up to and including the next
// recombination, when every site interval recombines with probability l,
// from a log-uniform logU: floor(logU / ln(1 - l)) + 1. The result is at
// least 1 (a logU above 0, possible with a coarse log table, gives 1) and
// at most `left` (when left >= 1); l <= 0 gives `left` (no recombination in the
// block).
// Only the geometric regime, l < 1, asks for it.
int64_t geometricGap(double logU, double l, int64_t left);

#endif  // BRM_RECOMBINATION_CHROMOSOMEWALK_H
