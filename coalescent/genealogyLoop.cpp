#include "coalescent/genealogyLoop.h"

#include <algorithm>
#include <cassert>

#include "coalescent/competingClocks.h"

namespace {

using Rules = TGenealogyRules;

// The helpers take the rules as a template argument R: a TGenealogyRules,
// whose fields are read at run time, or a TFreqGenealogyRules, whose
// constant fields fold their branches away.

template <class R>
inline bool coalesce(TDemeCollection& dc, R const& r, TDeme& d, double t) {
  switch (r.coalescence) {
    case Rules::FullCoalescence:
      return d.implementCoalEventCT(dc, t, r.record);
    case Rules::FreqCoalescence:
      return d.implementCoalEventCTForFreqData(dc, t, r.record);
    case Rules::FreqCoalescenceAndSpectra:
      return d.implementCoalEventCTForFreqDataAndUpdateSFS(dc, t, r.record);
  }
  return false;
}

template <class R>
inline int applyEvent(TDemeCollection& dc, R const& r, int i, double t) {
  switch (r.events) {
    case Rules::FullEvents:
      return dc.implementEventCT(i, t, r.record);
    case Rules::FreqGrowthEvents:
      return dc.implementEventCTForFreqData(i, t, r.record);
    case Rules::FreqConstantEvents:
      return dc.implementEventCTForFreqDataNoGrowth(i, t, r.record);
  }
  return 1;
}

template <class R>
inline void followGrowth(TDemeCollection& dc, R const& r, double t) {
  if (r.growth && dc.numGrowingDemes > 0) dc.adjustDemeSizesCT(t);
}

// The one deme left when migration is off and every event applied, or null.
TDeme* lastDeme(TDemeCollection& dc, int i, int nEvents) {
  if (dc.isMigration || i < nEvents || dc.numActiveDemes != 1) return nullptr;
  return &dc.demes[dc.activeDemes[0]];
}

// Mean tail: every remaining coalescence of the last deme at its mean
// waiting time (for a given topology the spectrum is linear in the waiting
// times, so this keeps the expected spectra exact).  True when the tail
// applies, also with no deme left, where the iteration changes nothing.
template <class R>
inline bool meanTail(TDemeCollection& dc, R const& r, int i, int nEvents, double& t) {
  if (dc.isMigration || i < nEvents || dc.numActiveDemes > 1) return false;
  if (dc.numActiveDemes == 0) return true;
  TDeme& d = dc.demes[dc.activeDemes[0]];
  if (r.growth && !d.isConstantSize) return false;
  double const* const inv = TDemeCollection::invNChoose2;
  while (d.numLineages > 1) {
    t += d.sizeCT * inv[d.numLineages];
    if (!coalesce(dc, r, d, t)) break;
  }
  return true;
}

// Expected tail: the next coalescence of the last deme where its integrated
// rate reaches 1; false when there is none (the clocks go on).
template <class R>
inline bool expectedTail(TDemeCollection& dc, R const& r, int i, int nEvents, double& t) {
  TDeme* last = lastDeme(dc, i, nEvents);
  if (last == nullptr || last->numLineages < 2) return false;
  TDeme& d = *last;
  const double inv = TDemeCollection::invNChoose2[d.numLineages];
  double dt;
  if (d.isConstantSize) {
    dt = inv * d.sizeCT;
  } else if (!growingCoalescenceWait(1.0, inv, d.sizeCT, d.growthRateCT, t - dc.lastSizeUpdateTime,
                                     dt)) {
    return false;
  }
  followGrowth(dc, r, t);
  t += dt;
  coalesce(dc, r, d, t);
  return true;
}

// Event i and every later one of the same time; t becomes their time.
// False when one cannot be applied and the rules stop there.
template <class R>
bool applyDueEvents(TDemeCollection& dc, R const& r, int& i, int nEvents, double& t) {
  t = dc.events.data[i].timeCT;
  if (t != dc.lastSizeUpdateTime) followGrowth(dc, r, t);
  // Growth started by these events runs from now on.
  dc.lastSizeUpdateTime = t;
  do {
    if (applyEvent(dc, r, i, t) == 0 && r.stopOnFailedEvent) return false;
    ++i;
  } while (i < nEvents && dc.events.data[i].timeCT == t);
  if (!dc.migrationStopped)
    dc.isMigration =
        r.refreshRatesAfterEvents ? dc.refreshMigrationRates(true) : dc.totMigrProbaCT > 0;
  return true;
}

// A lineage of the deme drawn by its share of the total rate migrates; a
// failed sink draw takes the time advance back.
template <class R>
inline void migrateOneLineage(TDemeCollection& dc, R const& r, double& t, double dt) {
  const double target = dc.totMigrProbaCT * dc.ranGen->uniform();
  double sum = 0.0;
  for (int a = 0; a < dc.numActiveDemes; ++a) {
    TDeme& d = dc.demes[dc.activeDemes[a]];
    if (r.freqMigration && !d.isAlive) continue;
    sum += d.numLineages * d.emigrProba;
    if (sum > target) {
      const int sink = r.freqMigration ? d.implementMigrEventCTForFreqData(dc, t, r.record)
                                       : d.implementMigrEventCT(dc, t, r.record);
      if (sink < 0)
        t -= dt;
      else
        followGrowth(dc, r, t);
      return;
    }
  }
}

void recordEventsAboveMRCA(TDemeCollection& dc, int i, int nEvents) {
  for (; i < nEvents; ++i)
    dc.tinyEvents->Add(
        makeTinyEvent(TinyEventKind::Hist, dc.events.data[i].timeCT, -1, -1, -1, -1, i));
}

}  // namespace

template <class R>
TGenealogyEnd runGenealogy(TDemeCollection& dc, R const& r, int& steps) {
  const int nEvents = std::min(dc.numEvents, dc.events.count);
  // Each coalescence turns two lineages into one node.
  const int lineagesAndNodes = dc.numLineages + dc.tree.numCoalEvents;
  (void)lineagesAndNodes;
  double t = 0.0;
  int i = 0;
  steps = 0;
  TCompetingClocks c;
  while (dc.numLineages > 1) {
    if (++steps > maxCoalescentSteps) return TGenealogyEnd::StepLimit;
    if (r.tail == Rules::MeanTail && meanTail(dc, r, i, nEvents, t)) continue;
    if (r.tail == Rules::ExpectedTail && expectedTail(dc, r, i, nEvents, t)) continue;
    drawCompetingClocks(dc, dc.totMigrProbaCT, TLineageClocks{t, !r.growth}, c);
    // An event before the next clock discards this iteration's clocks.
    if (i < nEvents && c.dtMin + t > dc.events.data[i].timeCT) {
      if (!applyDueEvents(dc, r, i, nEvents, t)) return TGenealogyEnd::EventFailed;
      continue;
    }
    if (c.kind == TCompetingClocks::Migration) {
      t += c.dtMin;
      migrateOneLineage(dc, r, t, c.dtMin);
    } else if (c.kind == TCompetingClocks::Coalescence) {
      t += c.dtMin;
      followGrowth(dc, r, t);
      // Lineages in a deme that no longer exists cannot coalesce, and its
      // clock would win again at once at every later step: the genealogy
      // ends as at the step budget, with the deme's message said once.
      if (!coalesce(dc, r, *c.chosen, t) && !c.chosen->isAlive) return TGenealogyEnd::StepLimit;
    } else if (r.advanceWithoutClock) {
      t += c.dtMin;
    }
    assert(dc.numLineages + dc.tree.numCoalEvents == lineagesAndNodes &&
           "each coalescence removes exactly one lineage");
  }
  if (r.record) recordEventsAboveMRCA(dc, i, nEvents);
  return dc.tree.root != nullptr ? TGenealogyEnd::Root : TGenealogyEnd::NoRoot;
}

template TGenealogyEnd runGenealogy(TDemeCollection&, TGenealogyRules const&, int&);
template TGenealogyEnd runGenealogy(TDemeCollection&, TFreqGenealogyRules<false, false> const&,
                                    int&);
template TGenealogyEnd runGenealogy(TDemeCollection&, TFreqGenealogyRules<false, true> const&,
                                    int&);
template TGenealogyEnd runGenealogy(TDemeCollection&, TFreqGenealogyRules<true, false> const&,
                                    int&);
template TGenealogyEnd runGenealogy(TDemeCollection&, TFreqGenealogyRules<true, true> const&, int&);
