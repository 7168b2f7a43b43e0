// Pieces of the second tree of the two-locus path that need no replay: the
// choice of the discarded branch a recombinant meets under --SMC2 and the
// test that accepts the join.
#ifndef BRM_RECOMBINATION_SECONDTREE_H
#define BRM_RECOMBINATION_SECONDTREE_H

class TNodeArray;

// Slot of the discarded branch met: k = int(weightSum x u), then the first
// entry of the list whose running sum of discard counts exceeds k (the last
// entry of positive count when rounding leaves none); -1 for an empty list.
int pickDiscardedBranch(TNodeArray const& smc2List, double weightSum, double u);

// A recombinant at time t joins a discarded branch of discard count g whose
// latest cut was at lastCutTime, in a deme of CT size sizeCT, when
// u < 1 - ((g - 1) / g) exp((lastCutTime - t) / sizeCT). A count of 1 always
// joins.
bool acceptsDiscardedJoin(int g, double lastCutTime, double t, double sizeCT, double u);

// Pairs a recombinant of the --SMC2 replay can coalesce with, per
// recombinant pair and lineage: nr(nr - 1)/2 + nr m + nr W, with m the
// lineages that follow the recorded history and W the discard weight sum.
// The pool clock and the event choice share it.
double smc2CoalescingPairs(int nr, int m, double W);

#endif  // BRM_RECOMBINATION_SECONDTREE_H
