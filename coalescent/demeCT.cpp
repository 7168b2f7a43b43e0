// The continuous-time coalescent without recombination and the event
// operations it shares with the first-tree builders of recombining
// chromosomes: coalescence, migration, historical events, inbreeding and
// instantaneous bottlenecks.
//
// Every random number comes from the collection's generator, and the order
// in which they are drawn is part of the behaviour: the same seed gives the
// same genealogy.  Per iteration of the engine, in this order: one
// log-uniform for the migration clock (when migration is on), one
// log-uniform per active deme with at least two lineages (in active-list
// order), then the draws of the event that fires.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <iostream>

#include <string>

#include "coalescent/deme.h"
#include "coalescent/genealogyLoop.h"
#include "core/public.h"

namespace {

// Every message of a batch is written holding the console lock, so that
// lines of concurrent batches never interleave.
void reportDeadDeme(int id) {
  batchLine("Error: the size of deme " + std::to_string(id) +
            " is zero while it still holds lineages: check its size and the events that resize it");
}

inline void recordEvent(TDemeCollection& dc, int kind, double t, int pos1, int pos2, int deme,
                        int sink, int histEvent) {
  if (dc.tinyEvents == nullptr) return;
  dc.tinyEvents->Add(makeTinyEvent(kind, t, pos1, pos2, deme, sink, histEvent));
}

}  // namespace

// ---------------------------------------------------------------------------
// Coalescence

bool TDeme::implementCoalEventCTOfTwoGenesForInbreeding(TDemeCollection& dc, int a, int b,
                                                        double const& t, bool record) {
  if (!isAlive) {
    reportDeadDeme(id);
    return false;
  }
  TTree& tr = dc.tree;
  const int slot = tr.n + tr.numCoalEvents;
  if (slot >= tr.nodes.size) {
    batchLine("Error: no genealogy node left for a coalescence (internal error)");
    return false;
  }
  TNode* node = &tr.nodes.nodes[slot];
  ++tr.numCoalEvents;
  TNode* l = VNL.items[a];
  TNode* r = VNL.items[b];
  node->deme = id;
  node->time = t;
  node->left = l;
  node->right = r;
  node->ancestor = nullptr;
  l->ancestor = node;
  r->ancestor = node;
  VNL.items[a] = node;
  VNL.removeAt(b);
  --numLineages;
  if (--dc.numLineages == 1) tr.root = node;
  if (emigrProba > 0) dc.totMigrProbaCT -= emigrProba;
  if (record) recordEvent(dc, 0, t, a, b, id, -1, -1);
  return true;
}

bool TDeme::implementCoalEventCT(TDemeCollection& dc, double const& t, bool record) {
  const int k = numLineages;
  if (k < 2) return false;
  if (!isAlive) {
    reportDeadDeme(id);
    return false;
  }
  int a = 0, b = 1;
  if (k > 2) {
    GlobalRandom& rg = *dc.ranGen;
    a = rg.randIndex(k);
    b = rg.randIndex(k);
    int redraws = 0;
    while (b == a) {
      if (redraws == maxPairRedraws) {
        rg.uniform();
        return false;
      }
      b = rg.randIndex(k);
      ++redraws;
    }
  }
  return implementCoalEventCTOfTwoGenesForInbreeding(dc, a, b, t, record);
}

// ---------------------------------------------------------------------------
// Migration

int TDeme::migrateNoRec(TDeme& sink, TDemeCollection* dc) {
  if (&sink == this || numLineages < 1) return -1;
  const int k = numLineages;
  const int slot = (k == 1) ? 0 : dc->ranGen->randIndex(k);
  TNode* node = VNL.items[slot];
  VNL.removeAt(slot);
  --numLineages;
  if (numLineages == 0) removeDemeFromActiveList(dc);
  sink.addDemeToActiveList(dc);  // no-op when already listed
  node->deme = sink.id;
  sink.VNL.Add(node);
  ++sink.numLineages;
  return slot;
}

int TDeme::implementMigrEventCT(TDemeCollection& dc, double const& t, bool record) {
  const double u = dc.ranGen->uniform();
  const double target = emigrProba * u;
  if (sinks.empty()) return -1;
  double sum = 0.0;
  int chosen = -1;
  for (TMigr2Sink const& s : sinks) {
    if (!dc.demes[s.sink].isAlive) continue;
    sum += s.proba;
    if (sum > target) {
      chosen = s.sink;
      break;
    }
  }
  if (chosen < 0) return -1;
  TDeme& sink = dc.demes[chosen];
  const int slot = migrateNoRec(sink, &dc);
  if (slot < 0) return -1;
  dc.totMigrProbaCT = dc.totMigrProbaCT - emigrProba + sink.emigrProba;
  if (record) recordEvent(dc, 1, t, slot, -1, id, chosen, -1);
  return chosen;
}

// ---------------------------------------------------------------------------
// Inbreeding

int TDeme::implementInbreeding(TDemeCollection& dc, double const& t) {
  if (inbreedingCoef <= 0) return 0;
  if (dc.isRecombining) {
    batchLine(
        "Error: inbreeding is not supported for data with recombination: set the inbreeding "
        "coefficients or the recombination rates to 0\n");
    return 0;
  }
  const int s = sampledNodes.lastIndex + 1;
  if (s % 2 != 0) {
    batchLine("Impossible to simulate inbreeding with odd number of genes in sample" +
              std::to_string(id));
    return 0;
  }
  // Slots of the lineages, kept up to date below, so that each individual's
  // two genes are found where the earlier coalescences left them.
  for (int j = 0; j <= VNL.lastIndex; ++j) VNL.items[j]->posInVNL = j;
  GlobalRandom& rg = *dc.ranGen;
  int inbred = 0;
  for (int j = 0; j < s / 2; ++j) {
    const double u = rg.uniform();
    if (inbreedingCoef < u) continue;
    ++inbred;
    if (numLineages <= 1) continue;
    TNode* g1 = sampledNodes.items[2 * j];
    TNode* g2 = sampledNodes.items[2 * j + 1];
    const int a = g1->posInVNL;
    const int b = g2->posInVNL;
    // Both genes must still be lineages of this deme.
    if (a < 0 || b < 0 || a > VNL.lastIndex || b > VNL.lastIndex || a == b || VNL.items[a] != g1 ||
        VNL.items[b] != g2)
      continue;
    if (!implementCoalEventCTOfTwoGenesForInbreeding(dc, a, b, t, false)) continue;
    // The new node sits in slot a, or in slot b when a was the last slot;
    // the lineage moved into slot b is renumbered too.
    if (a <= VNL.lastIndex) VNL.items[a]->posInVNL = a;
    if (b <= VNL.lastIndex) VNL.items[b]->posInVNL = b;
  }
  return inbred;
}

// ---------------------------------------------------------------------------
// Instantaneous bottleneck

void TDeme::implementInstantaneousBottleneck(TDemeCollection& dc, THistoricalEvent const& ev,
                                             double const& T) {
  const double limit = 1.0 / TDemeCollection::CTTimeUnit;
  GlobalRandom& rg = *dc.ranGen;
  if (!(ev.newSize > 0)) {
    // No intensity: the first draw already ends the bottleneck (an infinite
    // step), without the NaN that 0 x infinity would give.
    if (numLineages > 1) (void)logUniformDraw(rg);
    return;
  }
  const double scale = limit / ev.newSize;
  double s = 0.0;
  while (numLineages > 1) {
    const float g = logUniformDraw(rg);
    s += -static_cast<double>(g) * scale * TDemeCollection::invNChoose2[numLineages];
    if (s > limit) break;
    implementCoalEventCT(dc, T, false);
  }
}

// ---------------------------------------------------------------------------
// Historical and sampling events

int TDemeCollection::implementEventCT(int const& i, double t, bool record) {
  THistoricalEvent const& ev = events.data[i];
  const int src = ev.source;
  const int snk = ev.sink;
  if (src < 0 || src >= numDemes || snk < 0 || snk >= numDemes) return 1;
  if (ev.activateSample) return activateSampleAtEventCT(i, t, record);

  migrateLineagesAtEventCT(ev, t, record);
  resizeOrBottleneckAtEventCT(ev, t);
  // c. New growth rate of the sink.
  if (!ev.keepGrowth) {
    demes[snk].set_growth_rate(*this, ev.newGrowthRate);
    if (numGrowingDemes > 0) adjustDemeSizesCT(t);
  }
  changeMigrationAtEventCT(ev);
  if (record) recordEvent(*this, 2, t, -1, -1, -1, -1, i);
  return 1;
}

int TDemeCollection::activateSampleAtEventCT(int i, double t, bool record) {
  TDeme& S = demes[events.data[i].source];
  S.addDemeToActiveList(this);
  const int before = S.numLineages;
  S.reactivateLineages(t, this);
  const int added = S.numLineages - before;
  if (S.numLineages == 0) S.removeDemeFromActiveList(this);
  // Only the lineages that entered add to the total.
  totMigrProbaCT += added * S.emigrProba;
  isMigration = totMigrProbaCT > 0 && !migrationStopped;
  if (S.inbreedingCoef > 0) {
    if (S.implementInbreeding(*this, t) == 0) return 0;
  }
  if (record) recordEvent(*this, 2, t, -1, -1, -1, -1, i);
  return 1;
}

void TDemeCollection::migrateLineagesAtEventCT(THistoricalEvent const& ev, double t, bool record) {
  const int src = ev.source;
  const int snk = ev.sink;
  TDeme& S = demes[src];
  TDeme& K = demes[snk];
  if (src == snk || S.numLineages <= 0 || !(ev.migrants > 0)) return;
  if (!K.isAlive) {
    if (K.activeListPos < 0) {
      batchLine("Migration to an inactive deme (" + std::to_string(snk) + ")");
    }
  } else if (ev.migrants >= 1) {
    // Every lineage moves, in slot order.
    const int k = S.numLineages;
    S.removeDemeFromActiveList(this);
    totMigrProbaCT -= k * S.emigrProba;
    K.addDemeToActiveList(this);
    for (int j = 0; j < k; ++j) {
      TNode* node = S.VNL.items[j];
      node->deme = snk;
      K.VNL.Add(node);
    }
    totMigrProbaCT += k * K.emigrProba;
    K.numLineages += k;
    S.numLineages = 0;
    S.VNL.clear();
  } else {
    // One uniform per lineage decides how many move; then each migrant is
    // drawn.
    GlobalRandom& rg = *ranGen;
    const int k = S.numLineages;
    int j = 0;
    for (int l = 0; l < k; ++l)
      if (rg.uniform() < ev.migrants) ++j;
    totMigrProbaCT = totMigrProbaCT - j * S.emigrProba + j * K.emigrProba;
    for (int l = 0; l < j; ++l) {
      const int slot = S.migrateNoRec(K, this);
      if (record) recordEvent(*this, 1, t, slot, -1, src, snk, -1);
    }
  }
}

void TDemeCollection::resizeOrBottleneckAtEventCT(THistoricalEvent const& ev, double t) {
  if (ev.instBot) {
    demes[ev.source].implementInstantaneousBottleneck(*this, ev, t);
    return;
  }
  resizeSinkAtEventCT(ev);
}

void TDemeCollection::resizeSinkAtEventCT(THistoricalEvent const& ev) {
  TDeme& K = demes[ev.sink];
  K.sizeCT = ev.absoluteResize ? ev.newSize / CTTimeUnit : ev.newSize * K.sizeCT;
  if (K.sizeCT == 0.0 && K.isAlive) {
    const bool on = updateMigrProbaPerActiveDemeToDeadDeme(K, *this);
    K.isAlive = false;
    isMigration = on && !migrationStopped;
  } else if (K.sizeCT > 0.0 && !K.isAlive) {
    // A deme without size (from the start or since an earlier resize)
    // exists from now on.
    const bool on = updateMigrProbaToRevivedDeme(K, *this);
    isMigration = on && !migrationStopped;
  }
}

void TDemeCollection::changeMigrationMatrixAtEventCT(THistoricalEvent const& ev) {
  // Naming the matrix in force changes nothing, unless a "nomig" event
  // stopped migration: then it starts again under that matrix.
  if (ev.keepMigrMat || (ev.newMigrMat == curMigrMatIndex && !migrationStopped) ||
      migrMatrices == nullptr || ev.newMigrMat < 0 || ev.newMigrMat >= migrMatrices->count)
    return;
  curMigrMatIndex = ev.newMigrMat;
  curMigrMatrix = &migrMatrices->data[curMigrMatIndex];
  buildEmigrProbaListForAllDemes(false);
  migrationStopped = false;
  isMigration = resetMigrProbaInAllDemes(*this);
}

void TDemeCollection::changeMigrationAtEventCT(THistoricalEvent const& ev) {
  changeMigrationMatrixAtEventCT(ev);
  // Migration stops until a later event names a matrix.
  if (ev.noMigr) {
    isMigration = false;
    migrationStopped = true;
  }
}

// ---------------------------------------------------------------------------
// The engine, step by step

bool TDemeCollection::hasEngineInputsCT() const {
  if (ranGen != nullptr && demes != nullptr && invNChoose2 != nullptr &&
      invNChoose2Size > iniNumLineages)
    return true;
  batchLine(
      "Error: the genealogy cannot be built: model, generator or coalescence table missing");
  return false;
}

void TDemeCollection::setUpGenealogyCT() {
  findGrowingDemes();
  numLineages = iniNumLineages;
  curMigrMatIndex = 0;
  if (migrMatrices != nullptr && migrMatrices->count > 0) curMigrMatrix = &migrMatrices->data[0];
  tree.numLoci = static_cast<int>(numSites);
  tree.root = nullptr;
  numActiveDemes = 0;
  std::fill(activeDemes, activeDemes + numDemes, -1);
  if (!eventsRescaled) {
    rescaleEventsCT();
    eventsRescaled = true;
  }
  migrationStopped = false;
  lastSizeUpdateTime = 0.0;
  for (int d = 0; d < numDemes; ++d) {
    TDeme& x = demes[d];
    // A deme of size 0 does not exist until an event gives it a size: it
    // takes no migrant and holds no lineage.  Deaths of an earlier genealogy
    // are undone.
    x.isAlive = x.initSizeCT > 0;
    x.sizeCT = x.initSizeCT;
    x.activeListPos = -1;
    if (x.numLineages > 0 && !x.isAncientSample) {
      x.addDemeToActiveList(this);
    } else if (x.isAncientSample) {
      x.numLineages = 0;
    }
  }
  if (isInbreeding) {
    for (int d = 0; d < numDemes; ++d) {
      TDeme& x = demes[d];
      if (!x.isAncientSample && x.inbreedingCoef > 0) x.implementInbreeding(*this, 0.0);
    }
  }
  isMigration = resetMigrProbaInAllDemes(*this);
}

int TDemeCollection::endOfGenealogyCT(TGenealogyEnd end) {
  if (end == TGenealogyEnd::Stopped) return 0;  // the run's stop says so
  const std::string stop = genealogyStopMessage(*this, end);
  if (!stop.empty()) {
    batchLine(stop);
    return 0;
  }
  if (end == TGenealogyEnd::DeadDeme) {
    batchLine("Simulations did not converge. MRCA not found! (" + std::to_string(numLineages) +
              " lineages remaining)");
    return 0;
  }
  if (tree.root != nullptr) {
    assertGenealogyCT();
    return 1;
  }
  batchLine("Simulations did not converge. MRCA not found!");
  return 0;
}

int TDemeCollection::lineagesInDemesCT() const {
  int sum = 0;
  for (int d = 0; d < numDemes; ++d) sum += demes[d].numLineages;
  return sum;
}

void TDemeCollection::assertGenealogyCT() const {
#ifndef NDEBUG
  assert(numLineages == 1 && lineagesInDemesCT() == 1 &&
         "a finished genealogy leaves one lineage, in one deme");
  const int nodes = tree.n + tree.numCoalEvents;
  int roots = 0;
  for (int k = 0; k < nodes; ++k) {
    TNode const& x = tree.nodes.nodes[k];
    if (x.ancestor == nullptr) {
      ++roots;
      assert(&x == tree.root && "the node without ancestor is the root");
    } else {
      assert(x.ancestor->time >= x.time && "parents are never younger than their children");
    }
  }
  assert(roots == 1 && "a finished genealogy has one root");
#endif
}

// The engine without recombination: no records, the full event handlers,
// the rates recomputed from the matrix after every event, no tail.
int TDemeCollection::buildTreeNoRecContinousTime() {
  if (!hasEngineInputsCT()) return 0;
  setUpGenealogyCT();
  TGenealogyRules rules;
  rules.refreshRatesAfterEvents = true;
  int steps = 0;
  return endOfGenealogyCT(runGenealogy(*this, rules, steps));
}
