// Printing helpers of recombining genealogies: a recombination location and
// the lineage lists of a deme during a replay.
#ifndef BRM_RECOMBINATION_LOCUS_H
#define BRM_RECOMBINATION_LOCUS_H

#include <iosfwd>

#include "coalescent/deme.h"

// "time :" time " | *bottomNode :" position of the node below the break.
std::ostream& operator<<(std::ostream& os, TRecLocation& loc);

// The deme's VNL and VNLR lists by node position (a discarded copy prefixed
// "D", a recombinant "R") with the slots the nodes believe they hold.
void outputPosInVecNodes(TDeme& deme, std::ostream& os);

#endif
