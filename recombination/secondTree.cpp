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
// than redrawn; with FREQ data nothing is recorded or printed.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <iostream>
#include <utility>

#include "coalescent/deme.h"
#include "recombination/poolReplay.h"
#include "recombination/secondTree.h"
#include "settings/simSettings.h"

namespace {

using poolReplay::PoolEvent;

inline int smcCount(TDeme const& d) { return d.SMCList != nullptr ? d.SMCList->numItems() : 0; }

// Pairs a recombinant of the deme can coalesce in.
double poolPairs(TDeme const& d, bool strict, bool smc2) {
  const int nr = d.numRecombinants;
  if (strict) return smc2CoalescingPairs(nr, smcCount(d), 0.0);
  if (smc2) return smc2CoalescingPairs(nr, smcCount(d), d.discardWeightSum);
  return smc2CoalescingPairs(nr, d.VNL.numItems(), 0.0);
}

void coalesceRecombinant(TDeme& d, TDemeCollection& dc, double t, bool strict, bool smc2) {
  if (strict)
    d.implementCoalEventRecCTUnderStrictSMC(dc, t);
  else if (smc2)
    d.implementCoalEventRecCTSMC2(dc, t);
  else
    d.implementCoalEventRecCT(dc, t);
}

// The replay common to both builders; 1 when one lineage is left.
int replaySecondTree(TDemeCollection& dc, TSimSettings const& settings, int locus, bool smc2,
                     char const* name) {
  TTree& tree = dc.tree;
  if (tree.numRecs == 0 || tree.recLocations == nullptr) {
    std::cerr << "TDemeCollection::" << name << ": No recombination on  tree " << (locus + 1) << "/"
              << dc.numSites << std::endl;
    return 1;
  }
  if (TDemeCollection::CTTimeUnit == 0) {
    std::cerr << "TDemeCollection::" << name
              << ": Size of deme zero is nil. Cannot proceed with coalescent simulations. "
              << std::endl;
    return 0;
  }
  if (dc.tinyEvents == nullptr || dc.ranGen == nullptr || dc.demes == nullptr ||
      dc.activeDemes == nullptr || dc.nodeSlots == nullptr)
    return 0;
  poolReplay::startReplay(dc, settings, smc2);
  dc.isMigration = smc2 || dc.numDemes > 1;
  dc.isMigration = computeMigrProbaPerActiveDemeFast(dc);

  MY_TArrayAsVector<TTinyEvent>& prev = *dc.prevTinyEvents;
  MY_TArrayAsVector<TRecLocation>& locs = *tree.recLocations;
  const int numRecords = prev.count;
  const int numLocations = std::min(tree.numRecs, locs.count);
  const bool strict = TSimSettings::pureSMC;
  const int oldRoot = poolReplay::oldRootRecord(prev);
  int r = 0, l = 0, poolEvents = 0;
  double t = 0.0;
  PoolEvent pending;
  bool kept = false;  // strict SMC: the pending pool event is not redrawn

  while (dc.numLineages > 1 && !dc.replayBroken &&
         (r < numRecords || l < numLocations || dc.totNumRecombinants > 0)) {
    // Without --SMC2 a location on a discarded copy does nothing: it is
    // passed over, not waited for.
    while (!smc2 && l < numLocations && locs.data[l].slot != nullptr &&
           locs.data[l].slot->node != nullptr && locs.data[l].slot->node->isDiscarded)
      ++l;
    const double recordTime = r < numRecords ? prev.data[r].time : MAXFLOAT;
    const double locationTime = l < numLocations ? locs.data[l].time : MAXFLOAT;
    if (dc.totNumRecombinants > 0) {
      if (!kept)
        pending = poolReplay::drawPoolEvent(
            dc, t, [strict, smc2](TDeme const& d) { return poolPairs(d, strict, smc2); });
    } else {
      pending = PoolEvent();
    }
    if (pending.kind == PoolEvent::None) kept = false;
    if (pending.kind != PoolEvent::None && pending.time < recordTime &&
        pending.time < locationTime) {
      kept = false;
      if (++poolEvents > maxCoalescentSteps) break;
      t = pending.time;
      if (pending.kind == PoolEvent::Migration) {
        poolReplay::migrateOneRecombinant(dc, t, poolReplay::poolMigrationTotal(dc));
      } else {
        if (dc.numGrowingDemes > 0) dc.adjustDemeSizesCT(t);
        coalesceRecombinant(*pending.deme, dc, t, strict, smc2);
      }
      continue;
    }
    if (r < numRecords && recordTime < locationTime) {
      TTinyEvent& ev = prev.data[r];
      const bool last = r == numRecords - 1;
      t = recordTime;
      if (dc.numGrowingDemes > 0) dc.adjustDemeSizesCT(t);
      kept = false;
      if (ev.kind == TinyEventKind::Coal) {
        const int waiting = dc.totNumRecombinants;
        const int joined =
            dc.replayCoalEventCT(ev, poolReplay::endsOldHistory(dc, r, oldRoot, numRecords));
        // A record that joins nothing of the new tree leaves the pending
        // strict-SMC event where it was, unless it moved the old MRCA's
        // survivor into a pool of several demes: the migration rates of the
        // pools have changed.
        const bool poolsChanged = dc.numDemes > 1 && dc.totNumRecombinants != waiting;
        kept = strict && joined != 1 && pending.kind != PoolEvent::None && !poolsChanged;
        if (strict && last && dc.numLineages > 1)
          dc.transferRemainingNormalLineageToRecombinantPool();
      } else if (ev.kind == TinyEventKind::Migr) {
        dc.replayMigrEventCT(ev);
      } else if (ev.kind == TinyEventKind::Hist || ev.kind == TinyEventKind::Reserved5) {
        dc.lastSizeUpdateTime = t;
        dc.replayHistEventCT(ev);
        if (dc.isMigration) dc.isMigration = computeMigrProbaPerActiveDemeFast(dc);
      } else {
#pragma omp critical
        std::cerr << "TDemeCollection::" << name << ": Unhandled tiny Event type " << ev.kind
                  << std::endl;
      }
      ++r;
      continue;
    }
    if (l < numLocations) {
      TRecLocation& loc = locs.data[l];
      t = locationTime;
      TNode* R = loc.slot != nullptr ? loc.slot->node : nullptr;
      if (R != nullptr && !R->isRecombinant) {
        if (smc2)
          dc.implementRecombEventSMC2(R, t, loc);
        else if (!R->isDiscarded)
          dc.implementRecombEvent(R, t, loc);
      }
      ++l;
      continue;
    }
    break;  // recombinants wait, but nothing can happen any more
  }

  const bool whole = dc.numLineages == 1 && tree.root != nullptr && !dc.replayBroken;
  if (settings.dataType == FREQ) return whole ? 1 : 0;
  for (; r < numRecords; ++r) {
    const int kind = prev.data[r].kind;
    if (kind == TinyEventKind::Hist || kind == TinyEventKind::Reserved5)
      dc.tinyEvents->Add(prev.data[r]);
  }
  if (whole) {
    if (consoleOutput) {
#pragma omp critical
      std::cout << "MRCA time on tree at locus " << locus << ": "
                << static_cast<long long>(tree.root->time * TDemeCollection::CTTimeUnit) << "\t("
                << tree.numRecs << " recs)" << std::endl;
    }
    TRecPosInfo where;
    where.chromosome = dc.curChrom;
    where.locus = locus;
    for (int k = 0; k < tree.numRecs; ++k) dc.recPositions.Add(where);
    dc.totNumRecs += tree.numRecs;
    return 1;
  }
#pragma omp critical
  std::cerr << "TDemeCollection::" << name
            << ": Coalescent process did not converge: " << dc.numLineages << " lineages remaining"
            << std::endl;
  return 0;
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
  return replaySecondTree(*this, settings, locus, false, "replayBuildTreeWithRecsOn2ndTreeNew");
}

int TDemeCollection::replayBuildTreeWithRecsOn2ndTreeSMC2(TSimSettings const& settings, int locus) {
  return replaySecondTree(*this, settings, locus, true, "replayBuildTreeWithRecsOn2ndTreeSMC2");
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
    std::cerr << "implementCoalEventRecCT() : Less than 2 lineages in deme, coalescent event not "
                 "possible..."
              << std::endl;
    return false;
  }
  if (!isAlive) {
    std::cerr << "implementCoalEventRecCT() : deme size of population " << id << " is zero !"
              << std::endl;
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
          std::cerr << "implementCoalEventRecCTSMC2() : pick1==pick2" << std::endl;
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
