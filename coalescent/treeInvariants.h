// Invariants of a genealogy under construction, checked after every event
// by the engines in the debug and sanitizer builds (compiled out of the
// Release build, where NDEBUG is defined):
//  - every parent is at least as old as its children, and every child of a
//    node built so far names that node as its parent;
//  - the lineage counts of each deme match its lists, lineages name their
//    own deme and slot, and the demes' counts add up to the collection's;
//  - the event records of the genealogy are in time order;
//  - once the genealogy has its root, it holds every tip once and the
//    lengths of its branches add up to its length.
#ifndef BRM_COALESCENT_TREEINVARIANTS_H
#define BRM_COALESCENT_TREEINVARIANTS_H

#include <string>

class TDemeCollection;

// What a check looks at: the lists of the engine without recombination
// (VNL), or those of a replay along a chromosome (VNLR for the new tree,
// VNL for the recorded history, and the recombinant pools), or only the
// finished tree with the length last found for it (TTree::length).
enum class TTreeCheckScope { Genealogy, Replay, FinishedTree };

// The first invariant that fails, as one line; empty when all hold.  With
// `whole`, every node, lineage and record is looked at; otherwise the work
// stays small per event: the counts of every deme, the newest node, the
// last records, and every lineage only while the sample is small.  The
// finished genealogy is always looked at whole.
std::string treeInvariantFault(TDemeCollection const& dc, TTreeCheckScope scope, bool whole);

// Ends the process with the fault's message when an invariant fails.
void assertTreeInvariants(TDemeCollection const& dc, TTreeCheckScope scope, bool whole,
                          char const* where);

// The check of the debug and sanitizer builds; nothing in Release.
inline void checkTreeInvariants(TDemeCollection const& dc, TTreeCheckScope scope, bool whole,
                                char const* where) {
#ifndef NDEBUG
  assertTreeInvariants(dc, scope, whole, where);
#else
  (void)dc;
  (void)scope;
  (void)whole;
  (void)where;
#endif
}

#endif  // BRM_COALESCENT_TREEINVARIANTS_H
