// The second tree of the two-locus path of the four-gamete test: the
// recombinations of a stretch of sites placed on the first tree, then the
// replay of its record under SMC' (or strict SMC with --pureSMC), or under
// --SMC2, in which a discarded branch keeps a weight (the recombinations that
// fell on it) and a recombinant that meets it joins it only after an
// acceptance test.
//
// Differences from the replay along a chromosome: the migration rates come
// from the lineages of the active demes, and are recomputed after every
// historical event; with --pureSMC the last lineage that follows the old
// history joins the pools once the record is replayed, and a pool event
// drawn before a record that joins nothing of the new tree is kept rather
// than redrawn, up to the next cut, which changes the pools; with FREQ data
// nothing is recorded or printed.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <iostream>
#include <string>

#include "coalescent/deme.h"
#include "core/public.h"
#include "recombination/poolReplay.h"
#include "recombination/secondTree.h"
#include "settings/simSettings.h"

namespace {

using poolReplay::PoolEvent;

inline int smcCount(TDeme const& d) { return d.SMCList != nullptr ? d.SMCList->numItems() : 0; }

// The checks before the replay, then the shared replay loop; 1 when one
// lineage is left.
int replaySecondTree(TDemeCollection& dc, TSimSettings const& settings, int locus, bool smc2,
                     char const* name) {
  TTree& tree = dc.tree;
  const std::string who = std::string("In ") + name + ": ";
  if (tree.numRecs == 0 || tree.recLocations == nullptr) {
    batchMessage(who + "no recombination on tree " + std::to_string(locus + 1) + "/" +
                 std::to_string(dc.numSites) + ", the tree in force is kept\n");
    return 1;
  }
  if (TDemeCollection::CTTimeUnit == 0) {
    batchMessage("Error in " + std::string(name) +
                 ": the size of deme 0 is nil. Cannot proceed with coalescent simulations. \n");
    return 0;
  }
  if (dc.tinyEvents == nullptr || dc.ranGen == nullptr || dc.demes == nullptr ||
      dc.activeDemes == nullptr || dc.nodeSlots == nullptr)
    return 0;
  return smc2 ? poolReplay::runReplay<poolReplay::SecondTreeReplay<true>>(dc, settings, locus)
              : poolReplay::runReplay<poolReplay::SecondTreeReplay<false>>(dc, settings, locus);
}

}  // namespace

bool TDemeCollection::implementRecombinationsOnSecondTree(TSimSettings const& settings, int n) {
  if (n == 0) return true;
  if (tree.root == nullptr) return false;
  tree.locateRecombinationsOnTreeC(n, treeLength, this);
  const int r = TSimSettings::SMC2 ? replayBuildTreeWithRecsOn2ndTreeSMC2(settings, 0)
                                   : replayBuildTreeWithRecsOn2ndTreeNew(settings, 0);
  return r == 1 && numLineages == 1 && tree.root != nullptr;
}

int TDemeCollection::replayBuildTreeWithRecsOn2ndTreeNew(TSimSettings const& settings, int locus) {
  return replaySecondTree(*this, settings, locus, false, "the second genealogy of the four-gamete test");
}

int TDemeCollection::replayBuildTreeWithRecsOn2ndTreeSMC2(TSimSettings const& settings, int locus) {
  return replaySecondTree(*this, settings, locus, true, "the second genealogy of the four-gamete test (SMC2)");
}

void TDemeCollection::transferRemainingNormalLineageToRecombinantPool() {
  for (int a = 0; a < numActiveDemes; ++a) {
    TDeme& d = demes[activeDemes[a]];
    if (d.SMCList != nullptr && d.SMCList->numItems() > 0) {
      transferLineageToRecombinantPool(d.SMCList->items[0]);
      return;
    }
  }
}

int TDemeCollection::implementRecombEventSMC2(TNode* R, double const& t, TRecLocation& loc) {
  TDeme& d = demes[R->deme];
  if (R->isDiscarded) {
    // Another recombination on a branch already cut: its weight grows.
    ++R->discardCount;
    R->lastCutTime = t;
    d.discardWeightSum += 1;
    return 0;
  }
  const int pos = implementRecombEvent(R, t, loc);
  TNode* C = loc.slot->node;
  assert(C != R && C->isDiscarded && "the cut leaves a discarded copy in the slot");
  C->firstCutTime = C->lastCutTime = t;
  C->discardCount = 1;
  if (d.SMC2List == nullptr) d.SMC2List = new TNodeArray();
  d.SMC2List->Add(C);
  C->posInSMC2 = d.SMC2List->lastIndex;
  d.discardWeightSum += 1;
  return pos;
}

bool TDeme::implementCoalEventRecCTSMC2(TDemeCollection& dc, double const& t) {
  const int nr = numRecombinants;
  const int k = nr + VNL.numItems();
  if (k < 2) {
    batchMessage(poolReplay::messageText("Error in a coalescence of recombinant lineages (SMC2): "
                                         "deme ",
                                         id, " holds fewer than 2 lineages", "\n"));
    return false;
  }
  if (!isAlive) {
    batchMessage(poolReplay::messageText("Error: the size of deme ", id,
                                         " is zero while it still holds lineages: check its size "
                                         "and the events that resize it",
                                         "\n"));
    return false;
  }
  if (nr < 1) return false;
  GlobalRandom& rg = *dc.ranGen;
  const int m = smcCount(*this);
  const double a = 0.5 * nr * (nr - 1);
  const double b = a + static_cast<double>(nr) * m;
  const double c = smc2CoalescingPairs(nr, m, discardWeightSum);
  const double U = rg.uniform() * c;
  int p1 = 0;
  if (U < a) {
    int p2 = 1;
    if (nr > 2) {
      p1 = rg.randIndex(nr);
      p2 = rg.randIndex(nr);
      for (int redraws = 0; p2 == p1; ++redraws) {
        if (redraws == maxPairRedraws) {
          batchMessage(
              poolReplay::messageText("Error in a coalescence of recombinant lineages (SMC2): "
                                      "two distinct recombinant lineages could not be drawn",
                                      "\n"));
          return false;
        }
        p2 = rg.randIndex(nr);
      }
    }
    if (!dc.coalRecombRecomb(recombinantPool.items[p1], recombinantPool.items[p2], p2, id, t))
      return false;
  } else if (U < b) {
    p1 = rg.randIndex(nr);
    if (!dc.coalNormalRecomb(recombinantPool.items[p1], SMCList->items[rg.randIndex(m)], id, t))
      return false;
  } else {
    // A discarded branch chosen by weight, joined after the acceptance test.
    if (SMC2List == nullptr) return false;
    p1 = rg.randIndex(nr);
    const int slot = pickDiscardedBranch(*SMC2List, discardWeightSum, rg.uniform());
    if (slot < 0) return false;
    TNode* C = SMC2List->items[slot];
    const int g = C->discardCount;
    if (!acceptsDiscardedJoin(g, C->lastCutTime, t, sizeCT, rg.uniform())) {
      C->discardCount = g - 1;
      discardWeightSum -= 1;
      return true;
    }
    dc.coalRecombDiscarded(recombinantPool.items[p1], C, id, t);
  }
  recombinantPool.removeAt(p1);
  --numRecombinants;
  --dc.totNumRecombinants;
  return true;
}
