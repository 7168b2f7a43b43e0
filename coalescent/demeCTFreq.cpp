// The spectrum-only coalescent: the genealogies of expected site frequency
// spectra (FREQ data), built without event records and, unless SNP
// ascertainment or pooled spectra are asked for, adding each coalescence's
// two new branches to the spectra (as they are made when a deme is inbred,
// else in one pass over the finished genealogy, in the order they were
// made).
//
// Two engines share one body: the growth engine (buildTreeNoRecContinous-
// TimeForFreqData), whose demes may grow, and the constant engine
// (...MigrNoExpGrowth), whose clocks are all of constant-size demes.  They
// differ from the full engine (demeCT.cpp) in a few points:
//  - migration starts from the initial rates of matrix 0;
//  - once migration is off, every event applied and one deme left, the
//    remaining coalescences of a constant-size deme take their mean waiting
//    times (for a given topology the spectrum is linear in the waiting
//    times, so this keeps the expectation exact); a growing deme keeps its
//    random clocks;
//  - a genealogy that does not complete returns a count of iterations
//    instead of 0.
// The draw order per iteration is the full engine's: the migration clock,
// the coalescence clock of each active deme in active-list order, then the
// draws of what happens.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <iostream>

#include <string>

#include "coalescent/deme.h"
#include "coalescent/genealogyLoop.h"
#include "core/public.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"

namespace {

// Whether the coalescences' branches go to the spectra one coalescence at a
// time (not when the finished tree is walked instead: ascertained or pooled
// spectra).
inline bool spectraByCoalescence() {
  return !TSimSettings::SNPascertainment && !TSimSettings::computePooledSFS;
}

inline bool anyInbreeding(TDemeCollection const& dc) {
  for (int d = 0; d < dc.numDemes; ++d)
    if (dc.demes[d].inbreedingCoef > 0) return true;
  return false;
}

// The spectra are updated at each coalescence as it is made when a deme is
// inbred (its inbreeding coalescences have their own updating form, whose
// draws differ from those of the plain one).  Otherwise the coalescences
// of the finished genealogy are added in one pass, in the order they were
// made: the same sums, at a fraction of the cost.
inline bool updatesWhileBuilding(TDemeCollection const& dc) {
  return spectraByCoalescence() && anyInbreeding(dc);
}

inline bool updatesAfterBuilding(TDemeCollection const& dc) {
  return spectraByCoalescence() && !anyInbreeding(dc);
}

inline bool coalesce(TDeme& d, TDemeCollection& dc, double t, bool incremental) {
  return incremental ? d.implementCoalEventCTForFreqDataAndUpdateSFS(dc, t, false)
                     : d.implementCoalEventCTForFreqData(dc, t, false);
}

inline int inbreed(TDeme& d, TDemeCollection& dc, double t, bool incremental) {
  return incremental ? d.implementInbreedingAndUpdateSFS(dc, t) : d.implementInbreeding(dc, t);
}

// Coalescences of an instantaneous bottleneck of deme d, all at time T: the
// draws of the full engine's bottleneck, with the spectrum-only coalescence.
void bottleneck(TDeme& d, TDemeCollection& dc, THistoricalEvent const& ev, double T,
                bool incremental) {
  const double limit = 1.0 / TDemeCollection::CTTimeUnit;
  GlobalRandom& rg = *dc.ranGen;
  if (!(ev.newSize > 0)) {
    if (d.numLineages > 1) (void)logUniformDraw(rg);
    return;
  }
  const double scale = limit / ev.newSize;
  double s = 0.0;
  while (d.numLineages > 1) {
    const float g = logUniformDraw(rg);
    s += -static_cast<double>(g) * scale * TDemeCollection::invNChoose2[d.numLineages];
    if (s > limit) break;
    coalesce(d, dc, T, incremental);
  }
}

// Historical or sampling event i at time t; growth selects the growth
// engine's rules.  Always 1.
int applyEvent(TDemeCollection& dc, int i, double t, bool growth) {
  THistoricalEvent const& ev = dc.events.data[i];
  const int src = ev.source;
  const int snk = ev.sink;
  if (src < 0 || src >= dc.numDemes || snk < 0 || snk >= dc.numDemes) return 1;
  TDeme& S = dc.demes[src];
  TDeme& K = dc.demes[snk];
  const bool incremental = updatesWhileBuilding(dc);

  if (ev.activateSample) {
    S.addDemeToActiveList(&dc);
    const int before = S.numLineages;
    S.reactivateLineagesNoRec(t, &dc);
    // Only the lineages that entered add to the total rate.
    if (S.isAlive && S.emigrProba > 0) {
      dc.totMigrProbaCT += (S.numLineages - before) * S.emigrProba;
      dc.isMigration = dc.totMigrProbaCT > 0 && !dc.migrationStopped;
    }
    if (S.inbreedingCoef > 0) inbreed(S, dc, t, incremental);
    return 1;
  }

  // a. Lineages move from source to sink.
  if (src != snk && S.numLineages > 0 && ev.migrants > 0) {
    if (!K.isAlive) {
      if (K.activeListPos < 0) {
        batchLine("Migration to an inactive deme (" + std::to_string(snk) + ")");
      }
    } else if (growth ? ev.migrants >= 1 : ev.migrants > 0.999999) {
      const int k = S.numLineages;
      S.removeDemeFromActiveList(&dc);
      dc.totMigrProbaCT -= k * S.emigrProba;
      K.addDemeToActiveList(&dc);
      for (int j = 0; j < k; ++j) {
        TNode* node = S.VNL.items[j];
        node->deme = snk;
        K.VNL.Add(node);
      }
      dc.totMigrProbaCT += k * K.emigrProba;
      K.numLineages += k;
      S.numLineages = 0;
      S.VNL.clear();
    } else {
      GlobalRandom& rg = *dc.ranGen;
      const int k = S.numLineages;
      int j = 0;
      for (int l = 0; l < k; ++l)
        if (rg.uniform() < ev.migrants) ++j;
      dc.totMigrProbaCT = dc.totMigrProbaCT - j * S.emigrProba + j * K.emigrProba;
      for (int l = 0; l < j; ++l) S.migrateNoRecForFreqData(K, &dc);
    }
  }

  // b. Bottleneck of the source, or resize of the sink.
  if (ev.instBot) {
    bottleneck(S, dc, ev, t, incremental);
  } else {
    dc.resizeSinkAtEventCT(ev);
  }

  // c. New growth rate of the sink (the constant engine has none).
  if (growth && !ev.keepGrowth) K.set_growth_rate(dc, ev.newGrowthRate);

  // d. New migration matrix; e. stop of migration.
  dc.changeMigrationAtEventCT(ev);
  return 1;
}

// Set-up of a genealogy; false when the collection cannot hold one.
bool setUpGenealogy(TDemeCollection& dc, bool growth, bool incremental) {
  if (dc.ranGen == nullptr || dc.demes == nullptr || TDemeCollection::invNChoose2 == nullptr ||
      TDemeCollection::invNChoose2Size <= TDemeCollection::iniNumLineages ||
      dc.tree.nodes.size < 2 * TDemeCollection::iniNumLineages - 1 ||
      (spectraByCoalescence() && TNode::numPop < AFS::numSFSPools)) {
    batchLine(
        "Error: the genealogy of the expected spectra cannot be built: model, generator, "
        "genealogy or coalescence table missing");
    return false;
  }
  dc.numLineages = TDemeCollection::iniNumLineages;
  dc.curMigrMatIndex = 0;
  if (dc.migrMatrices != nullptr && dc.migrMatrices->count > 0)
    dc.curMigrMatrix = &dc.migrMatrices->data[0];
  if (growth) dc.tree.numLoci = static_cast<int>(dc.numSites);
  dc.tree.root = nullptr;
  dc.numActiveDemes = 0;
  std::fill(dc.activeDemes, dc.activeDemes + dc.numDemes, -1);
  if (!dc.eventsRescaled) {
    dc.rescaleEventsCT();
    dc.eventsRescaled = true;
  }
  dc.migrationStopped = false;
  dc.lastSizeUpdateTime = 0.0;

  // Migration from the rates of matrix 0.  Every deme takes its initial rate
  // even when migration starts off, so that lineages entering later (ancient
  // samples, moves) carry the rate of the matrix in force.
  // The sink lists are matrix 0's again too (a death of an earlier
  // genealogy took its deme out of them).
  dc.totMigrProbaCT = 0.0;
  for (int d = 0; d < dc.numDemes; ++d) {
    dc.demes[d].emigrProba = dc.demes[d].initEmigrProba;
    dc.demes[d].sinks = dc.demes[d].initialSinks;
  }
  if (TDemeCollection::initIsMigration && dc.numDemes > 1)
    dc.totMigrProbaCT = TDemeCollection::initTotMigrProbaCT;

  for (int d = 0; d < dc.numDemes; ++d) {
    TDeme& x = dc.demes[d];
    x.sizeCT = x.initSizeCT;
    // Deaths of an earlier genealogy are undone: a deme exists at the start
    // when its size does.
    x.isAlive = x.initSizeCT > 0;
    x.activeListPos = -1;
    if (x.numLineages > 0 && !x.isAncientSample) {
      x.addDemeToActiveList(&dc);
      if (TDemeCollection::isInbreeding && x.inbreedingCoef > 0) inbreed(x, dc, 0.0, incremental);
    } else if (x.isAncientSample) {
      x.numLineages = 0;
    }
  }
  // After the inbreeding coalescences, which take their lineages' rates off.
  dc.isMigration = dc.totMigrProbaCT > 0;
  return true;
}

// The loop under the rules of the engine (TFreqGenealogyRules): no records,
// the spectrum-only operations and event handlers, growth only in the
// growth engine, the mean tail, and the total rate kept by the events
// themselves.
TGenealogyEnd runFreqGenealogy(TDemeCollection& dc, bool growth, bool incremental, int& steps) {
  if (growth) {
    return incremental ? runGenealogy(dc, TFreqGenealogyRules<true, true>{}, steps)
                       : runGenealogy(dc, TFreqGenealogyRules<true, false>{}, steps);
  }
  return incremental ? runGenealogy(dc, TFreqGenealogyRules<false, true>{}, steps)
                     : runGenealogy(dc, TFreqGenealogyRules<false, false>{}, steps);
}

// The spectrum-only engines.
int buildFreqGenealogy(TDemeCollection& dc, bool growth) {
  const bool incremental = updatesWhileBuilding(dc);
  const bool afterwards = updatesAfterBuilding(dc);
  if (!setUpGenealogy(dc, growth, incremental)) return 0;
  int steps = 0;
  const TGenealogyEnd end = runFreqGenealogy(dc, growth, incremental, steps);
  if (end == TGenealogyEnd::Stopped) return -steps;  // the run's stop says so
  const std::string stop = genealogyStopMessage(dc, end);
  if (!stop.empty() || end == TGenealogyEnd::DeadDeme) {
    batchLine(!stop.empty() ? stop
                            : "Simulations did not converge. MRCA not found! (" +
                                  std::to_string(dc.numLineages) + " lineages remaining)");
    return -(maxCoalescentSteps + 1);
  }
  if (end == TGenealogyEnd::Root) {
    if (afterwards) dc.tree.addCoalescencesToExpSFS(&dc);
    return 1;
  }
  batchLine("Simulations did not converge. MRCA not found!");
  return -steps;
}

}  // namespace

int TDemeCollection::buildTreeNoRecContinousTimeForFreqData() {
  return buildFreqGenealogy(*this, true);
}

int TDemeCollection::buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth() {
  return buildFreqGenealogy(*this, false);
}

int TDemeCollection::implementEventCTForFreqData(int const& i, double t, bool) {
  return applyEvent(*this, i, t, true);
}

int TDemeCollection::implementEventCTForFreqDataNoGrowth(int const& i, double t, bool) {
  return applyEvent(*this, i, t, false);
}
