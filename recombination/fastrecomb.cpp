// The tree of the next locus of a recombining chromosome, derived from the
// tree in force in the sequentially Markov manner (SMC', or strict SMC with
// --pureSMC).
//
// The previous tree's history is replayed from its record, forward in
// backward time, on two sets of lists per deme:
//   VNL   the recorded history: lineages of the new tree that still follow
//         it, and discarded copies that stand for old branches above a break;
//   VNLR  the lineages of the tree being built: the followers of VNL and the
//         recombinants waiting in the pool.
// At each recombination location the lineage below the break is cut: a
// discarded copy takes its place in VNL and the lineage waits in its deme's
// pool until it coalesces (with another recombinant, with a follower, or,
// under SMC', with a discarded copy, whose place it then takes) or migrates.
// The new tree's events are recorded with VNLR slots: VNLR evolves in this
// replay exactly as VNL will in the next one, so the slots stay valid.
//
// Draws, in order, per pass of the main loop while recombinants wait: one
// log-uniform for the migration clock (when migration is on and some
// recombinant can migrate), one log-uniform per active deme that can
// coalesce a recombinant (in active-list order), then the draws of the pool
// event that fires.  Replayed records and cuts draw nothing, except the
// partial migrations of historical events (one uniform per recombinant of
// the source and the migrant's index).
#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <iostream>
#include <new>
#include <string>
#include <utility>

#include "coalescent/deme.h"
#include "coalescent/genealogyLoop.h"
#include "coalescent/treeInvariants.h"
#include "core/public.h"
#include "core/runStop.h"
#include "recombination/poolReplay.h"
#include "recombination/secondTree.h"
#include "settings/simSettings.h"

namespace {

using poolReplay::logUniformDraw;

// Lists whose members keep their own slot in a node field: removal moves
// the last member into the freed slot and renumbers it.
inline void listRemove(TNodeArray& a, int slot, int TNode::*pos) {
  assert(slot >= 0 && slot <= a.lastIndex && "slot outside its lineage list");
  TNode* moved = a.removeAt(slot);
  if (moved != nullptr) moved->*pos = slot;
}
inline void listAppend(TNodeArray& a, TNode* x, int TNode::*pos) {
  a.Add(x);
  x->*pos = a.lastIndex;
}

inline bool keepsSMCLists() { return TSimSettings::pureSMC || TSimSettings::SMC2; }

inline int smcCount(TDeme const& d) { return d.SMCList != nullptr ? d.SMCList->numItems() : 0; }

inline bool inList(TNodeArray const* a, TNode const* x, int slot) {
  return a != nullptr && slot >= 0 && slot <= a->lastIndex && a->items[slot] == x;
}

// The SMC lists exist only with --pureSMC or --SMC2: the tests of the
// options are inline, the list work is not.
void smcRemoveFromList(TDeme& d, TNode* x) {
  if (inList(d.SMCList, x, x->posInSMC)) listRemove(*d.SMCList, x->posInSMC, &TNode::posInSMC);
  x->posInSMC = -1;
}
inline void smcRemove(TDeme& d, TNode* x) {
  if (keepsSMCLists()) smcRemoveFromList(d, x);
}

void smcAppendToList(TDeme& d, TNode* x) {
  if (d.SMCList == nullptr) d.SMCList = new TNodeArray();
  listAppend(*d.SMCList, x, &TNode::posInSMC);
}
inline void smcAppend(TDeme& d, TNode* x) {
  if (keepsSMCLists()) smcAppendToList(d, x);
}

// x takes the SMC-list slot of old.
void smcReplaceInList(TDeme& d, TNode* old, TNode* x) {
  if (inList(d.SMCList, old, old->posInSMC)) {
    d.SMCList->items[old->posInSMC] = x;
    x->posInSMC = old->posInSMC;
  } else {
    smcAppendToList(d, x);
  }
  old->posInSMC = -1;
}
inline void smcReplace(TDeme& d, TNode* old, TNode* x) {
  if (keepsSMCLists()) smcReplaceInList(d, old, x);
}

// A discarded copy leaves the deme's SMC2 list with its weight.
void smc2Remove(TDeme& d, TNode* c) {
  if (!TSimSettings::SMC2) return;
  if (inList(d.SMC2List, c, c->posInSMC2)) {
    listRemove(*d.SMC2List, c->posInSMC2, &TNode::posInSMC2);
    d.discardWeightSum -= c->discardCount;
  }
  c->posInSMC2 = -1;
}

void smc2Append(TDeme& d, TNode* c) {
  if (!TSimSettings::SMC2) return;
  if (d.SMC2List == nullptr) d.SMC2List = new TNodeArray();
  listAppend(*d.SMC2List, c, &TNode::posInSMC2);
  d.discardWeightSum += c->discardCount;
}

inline bool holdsNothing(TDeme const& d) {
  return d.VNL.lastIndex < 0 && d.VNLR.lastIndex < 0 && d.recombinantPool.lastIndex < 0;
}

using TLineageCheckpoints = TDemeCollection::TLineageCheckpoints;

// The list `list` is the one after valid x stride records of the new tree:
// kept as checkpoint `valid`, the next one.  The checkpoints before it hold
// the same lists (the records before it are those of the record they were
// taken for), so they are not taken again.
__attribute__((noinline)) void keepCheckpoint(TLineageCheckpoints& c, TNodeArray const& list) {
  const int q = c.valid;
  const int m = list.lastIndex + 1;
  if (q >= static_cast<int>(c.sizes.size()) || m > c.width) return;
  std::copy(list.items, list.items + m, c.lineages.data() + static_cast<size_t>(q) * c.width);
  c.sizes[q] = m;
  c.valid = q + 1;
}

// Before record j of the new tree is written or replayed: the lists are
// those after j records.
inline void checkpointBefore(TDemeCollection& dc, int j, TNodeArray const& list) {
  TLineageCheckpoints& c = dc.lineageCheckpoints;
  if (c.taking && j == c.valid * c.stride) keepCheckpoint(c, list);
}

__attribute__((always_inline)) inline void record(TDemeCollection& dc, int kind, double t, int pos1,
                                                  int pos2, int deme, int sink) {
  if (!dc.recordReplay) return;
  // Every record is written before the lists change.
  MY_TArrayAsVector<TTinyEvent>& rec = *dc.tinyEvents;
  checkpointBefore(dc, rec.count, dc.demes[0].VNLR);
  if (rec.count >= rec.lim) {
    rec.Add(makeTinyEvent(kind, t, pos1, pos2, deme, sink));
    return;
  }
  // The replay writes one record per event of the new tree: a record with
  // room takes the fields in place (an event built aside and copied whole
  // waits for its narrow stores at every record).
  TTinyEvent& e = rec.data[rec.count++];
  e.kind = kind;
  e.time = t;
  e.pos1 = pos1;
  e.pos2 = pos2;
  e.deme = deme;
  e.sink = sink;
  e.histEvent = -1;
}

void initNewNode(TNode* s, int deme, double t, TNode* l, TNode* r) {
  s->deme = deme;
  s->time = t;
  s->left = l;
  s->right = r;
  s->ancestor = nullptr;
  s->isDiscarded = false;
  s->isRecombinant = false;
  s->recTableIndex = -1;
  s->posInVNL = -1;
  s->posInVNLR = -1;
  s->posInSMC = -1;
  s->posInSMC2 = -1;
  l->ancestor = s;
  r->ancestor = s;
}

// Slot entry (and node position) i no longer names node i by its own
// position: the next placement of points restores it.
inline void noteRenamedSlot(TDemeCollection& dc, int i) {
  if (i >= 0 && i < dc.numNodeSlots) dc.renamedSlots.push_back(i);
}

// Redirects node-slot entry idx to x.
inline void nameInSlot(TDemeCollection& dc, int idx, TNode* x) {
  if (idx != x->position) {
    noteRenamedSlot(dc, idx);
    noteRenamedSlot(dc, x->position);
  }
  x->recTableIndex = idx;
  if (idx >= 0 && idx < dc.numNodeSlots) dc.nodeSlots[idx].node = x;
}

// Two distinct recombinants of the pool (nr >= 2): 0 and 1 when there are
// two, else two draws, the second repeated while equal to the first.
bool drawRecombinantPair(GlobalRandom& rg, int nr, int& a, int& b, char const* who) {
  if (nr == 2) {
    a = 0;
    b = 1;
    return true;
  }
  a = rg.randIndex(nr);
  b = rg.randIndex(nr);
  for (int redraws = 0; b == a; ++redraws) {
    if (redraws == maxPairRedraws) {
      batchMessage(poolReplay::messageText(
          "Error in ", who, ": two distinct recombinant lineages could not be drawn", "\n"));
      return false;
    }
    b = rg.randIndex(nr);
  }
  return true;
}

// Both coalescences of a recombinant: join pool[p1] with pool[p2] or with
// the lineage N, then pool slot p1 is freed.
bool joinRecombinant(TDeme& d, TDemeCollection& dc, double t, int p1, int p2, TNode* N) {
  TNode* Q = d.recombinantPool.items[p1];
  if (N == nullptr) {
    if (!dc.coalRecombRecomb(Q, d.recombinantPool.items[p2], p2, d.id, t)) return false;
  } else if (N->isDiscarded) {
    dc.coalRecombDiscarded(Q, N, d.id, t);
  } else if (!dc.coalNormalRecomb(Q, N, d.id, t)) {
    return false;
  }
  d.recombinantPool.removeAt(p1);
  --d.numRecombinants;
  --dc.totNumRecombinants;
  return true;
}

bool coalescenceRefused(TDeme const& d, int k, char const* who) {
  if (k < 2) {
    batchMessage(poolReplay::messageText("Error in ", who, ": a coalescence was drawn in deme ",
                                         d.id, ", which holds fewer than 2 lineages", "\n"));
    return true;
  }
  if (!d.isAlive) {
    batchMessage(poolReplay::messageText("Error: the size of deme ", d.id,
                                         " is zero while it still holds lineages: check its size "
                                         "and the events that resize it",
                                         "\n"));
    return true;
  }
  return false;
}

// Number of pairs a recombinant can coalesce in: recombinant pairs plus
// recombinant and partner lineage (VNL under SMC', SMCList under strict SMC).
inline double partnerLineages(TDeme const& d, bool strict) {
  if (!strict) return d.VNL.numItems();
  return d.SMCList != nullptr ? d.SMCList->numItems() : 0;
}
inline double coalescingPairs(TDeme const& d, bool strict) {
  const double nr = d.numRecombinants;
  return nr * (nr - 1) / 2 + nr * partnerLineages(d, strict);
}

bool coalesceRecombinant(TDeme& d, TDemeCollection& dc, double t, bool strict) {
  return strict ? d.implementCoalEventRecCTUnderStrictSMC(dc, t) : d.implementCoalEventRecCT(dc, t);
}

// Everything of the source moves to the sink.
void moveWholeDeme(TDemeCollection& dc, TDeme& S, TDeme& K) {
  S.removeDemeFromActiveList(&dc);
  K.addDemeToActiveList(&dc);
  for (int j = 0; j <= S.VNL.lastIndex; ++j) {
    TNode* x = S.VNL.items[j];
    x->deme = K.id;
    listAppend(K.VNL, x, &TNode::posInVNL);
  }
  for (int j = 0; j <= S.VNLR.lastIndex; ++j) {
    TNode* x = S.VNLR.items[j];
    x->deme = K.id;
    listAppend(K.VNLR, x, &TNode::posInVNLR);
  }
  if (keepsSMCLists() && S.SMCList != nullptr) {
    for (int j = 0; j <= S.SMCList->lastIndex; ++j) smcAppend(K, S.SMCList->items[j]);
    S.SMCList->lastIndex = -1;
  }
  if (TSimSettings::SMC2 && S.SMC2List != nullptr) {
    for (int j = 0; j <= S.SMC2List->lastIndex; ++j) smc2Append(K, S.SMC2List->items[j]);
    S.SMC2List->lastIndex = -1;
    S.discardWeightSum = 0;
  }
  for (int j = 0; j <= S.recombinantPool.lastIndex; ++j)
    K.recombinantPool.Add(S.recombinantPool.items[j]);
  K.numLineages += S.numLineages;
  K.numRecombinants += S.numRecombinants;
  S.numLineages = 0;
  S.numRecombinants = 0;
  S.VNL.lastIndex = -1;
  S.VNLR.lastIndex = -1;
  S.recombinantPool.lastIndex = -1;
}

}  // namespace

namespace poolReplay {

void migrateOneRecombinant(TDemeCollection& dc, double t, double M) {
  const double target = M * dc.ranGen->uniform();
  double sum = 0.0;
  TDeme* source = nullptr;
  for (int a = 0; a < dc.numActiveDemes; ++a) {
    TDeme& d = dc.demes[dc.activeDemes[a]];
    if (!d.isAlive || d.numRecombinants == 0 || !(d.emigrProba > 0)) continue;
    source = &d;  // the last candidate, should rounding leave the sum at the target
    sum += d.numRecombinants * d.emigrProba;
    if (sum > target) break;
  }
  if (source == nullptr) return;
  const int sink = source->implementMigrEventRecCT(dc, t);
  if (sink < 0) return;
  // A lineage that enters a deme held at the size cap that held none: the
  // replay looks whether it can still end.
  TDeme const& to = dc.demes[sink];
  if (to.numLineages == 1 && heldAtSizeCap(to)) dc.genealogyBudget.noteCapChange(t);
  if (dc.numGrowingDemes > 0) dc.adjustDemeSizesCT(t);
}

void startReplay(TDemeCollection& dc, TSimSettings const& settings, bool smc2, bool tipLists) {
  dc.tree.newShape();
  dc.reset(settings.demeSizes, settings.growthRates, tipLists);
  std::swap(dc.tinyEvents, dc.prevTinyEvents);
  if (dc.tinyEvents == nullptr)
    dc.tinyEvents = newTinyEventList();
  else
    dc.tinyEvents->count = 0;
  dc.curMigrMatIndex = 0;
  dc.curMigrMatrix = (dc.migrMatrices != nullptr && dc.migrMatrices->count > 0)
                         ? &dc.migrMatrices->data[0]
                         : nullptr;
  dc.findGrowingDemes();
  dc.numActiveDemes = 0;
  std::fill(dc.activeDemes, dc.activeDemes + dc.numDemes, -1);
  dc.numLineages = TDemeCollection::iniNumLineages;
  dc.tree.root = nullptr;
  dc.tree.numCoalEvents = 0;
  dc.tree.numReplayedCoals = 0;
  dc.totNumRecombinants = 0;
  dc.replayBroken = false;
  dc.recordReplay = settings.dataType != FREQ;
  dc.rescaleEventsCT();
  dc.eventsRescaled = true;
  for (int d = 0; d < dc.numDemes; ++d) {
    TDeme& x = dc.demes[d];
    x.sizeCT = smc2 ? x.size / TDemeCollection::CTTimeUnit : x.initSizeCT;
    x.isAlive = x.sizeCT != 0.0;
    x.activeListPos = -1;
    if (smc2) {
      if (x.SMC2List != nullptr) x.SMC2List->clear();
      x.discardWeightSum = 0.0;
    }
    if (x.isAncientSample)
      x.numLineages = 0;
    else if (x.numLineages > 0)
      x.addDemeToActiveList(&dc);
  }
  dc.lastSizeUpdateTime = 0.0;
  dc.migrationStopped = false;
}

}  // namespace poolReplay

// ---------------------------------------------------------------------------
// The replay loop shared by the chromosome and the second tree

namespace {

// Pairs a recombinant of the deme can coalesce in under the rules.
template <bool smc2>
double poolPairs(TDeme const& d, bool strict) {
  if (smc2 && !strict)
    return smc2CoalescingPairs(d.numRecombinants, smcCount(d), d.discardWeightSum);
  return coalescingPairs(d, strict);
}

template <bool smc2>
void coalescePoolEvent(TDeme& d, TDemeCollection& dc, double t, bool strict) {
  if (smc2 && !strict)
    d.implementCoalEventRecCTSMC2(dc, t);
  else
    coalesceRecombinant(d, dc, t, strict);
}

std::string replayMessage(char const* name, std::string const& text) {
  return std::string("Error in the replay of ") + name + ": " + text + "\n";
}

// Below the first break every lineage follows the recorded history and no
// recombinant waits: a coalescence record is replayed as the same
// coalescence of the new tree, with the state replayCoalEventCT leaves (the
// node, both lists and the slots of their lineages, the slot table), but
// without the cases of cut branches.  While nothing is cut the two lists
// hold the same lineages in the same slots, so the new tree's record of the
// coalescence is the replayed record itself: the caller copies it.
//
// From record r on, up to `end`, the records below firstBreak that are such
// plain coalescences; returns the first record that is not one (the caller
// replays it the general way, which also reports a broken record).
int followPlainCoalescences(TDemeCollection& dc, MY_TArrayAsVector<TTinyEvent> const& prev, int r,
                            int end, int oldRoot, double firstBreak) {
  TTree& tree = dc.tree;
  if (tree.numReplayedCoals != tree.numCoalEvents) return r;
  const int numDemes = dc.numDemes;
  const int nodeEnd = tree.nodes.size;
  const bool growing = dc.numGrowingDemes > 0;
  int slot = tree.n + tree.numCoalEvents;
  TNode* S = nullptr;
  for (; r < end && dc.numLineages > 1; ++r) {
    // Below the first break both lists are the new tree's.
    checkpointBefore(dc, r, dc.demes[0].VNLR);
    TTinyEvent const& ev = prev.data[r];
    if (!(ev.time < firstBreak) || ev.kind != TinyEventKind::Coal || r == oldRoot ||
        slot >= nodeEnd || ev.deme < 0 || ev.deme >= numDemes || ev.sink != -1 ||
        ev.histEvent != -1)
      break;
    TDeme& d = dc.demes[ev.deme];
    const int p1 = ev.pos1;
    const int p2 = ev.pos2;
    const int last = d.VNL.lastIndex;
    if (p1 < 0 || p2 < 0 || p1 > last || p2 > last || p1 == p2 || d.VNLR.lastIndex != last) break;
    TNode** vnl = d.VNL.items;
    TNode** vnlr = d.VNLR.items;
    TNode* A = vnl[p1];
    TNode* B = vnl[p2];
    if (A->posInVNL != p1 || B->posInVNL != p2) break;
    assert(vnlr[p1] == A && vnlr[p2] == B && A->posInVNLR == p1 && B->posInVNLR == p2 &&
           "below the first break both lists hold the same lineages in the same slots");
    assert(!A->isDiscarded && !B->isDiscarded && "a discarded copy below the first break");
    if (growing) dc.adjustDemeSizesCT(ev.time);
    S = &tree.nodes[slot];
    initNewNode(S, ev.deme, ev.time, A, B);
    vnl[p1] = vnlr[p1] = S;
    S->posInVNL = S->posInVNLR = p1;
    // Removal of slot p2 from both lists: the last lineage moves into it.
    if (p2 != last) {
      TNode* moved = vnl[last];
      vnl[p2] = vnlr[p2] = moved;
      moved->posInVNL = moved->posInVNLR = p2;
    }
    vnl[last] = vnlr[last] = nullptr;
    d.VNL.lastIndex = d.VNLR.lastIndex = last - 1;
    --d.numLineages;
    --dc.numLineages;
    nameInSlot(dc, slot, S);
    ++slot;
  }
  if (S != nullptr) tree.root = S;
  tree.numCoalEvents = tree.numReplayedCoals = slot - tree.n;
  return r;
}

// Appends records first .. end - 1 of the replayed record to the new one.
void copyRecords(TDemeCollection& dc, MY_TArrayAsVector<TTinyEvent> const& prev, int first,
                 int end) {
  if (!dc.recordReplay || end <= first) return;
  MY_TArrayAsVector<TTinyEvent>& rec = *dc.tinyEvents;
  if (end - first <= rec.lim - rec.count) {
    std::copy(prev.data + first, prev.data + end, rec.data + rec.count);
    rec.count += end - first;
  } else {
    for (int k = first; k < end; ++k) rec.Add(prev.data[k]);
  }
}

// Largest number of lineage slots the checkpoints of one collection take.
constexpr long kMaxCheckpointSlots = 1L << 19;
// A checkpoint after every stride-th record, the stride growing with the
// sample: each checkpoint taken costs a copy of the lineages, up to n,
// and a replay starts up to stride - 1 plain coalescences below its first
// break.  Most breaks fall high in the tree, where few lineages are left,
// so the copies above the break dominate for large samples: n / 16
// records, and at least every fourth (measured best for 100 and 1000
// genes along a chromosome, bench/recombination_bench).
constexpr int kCheckpointStride = 4;
constexpr int kRecordsPerStrideStep = 16;
int checkpointStride(int n) { return std::max(kCheckpointStride, n / kRecordsPerStrideStep); }

// Checkpoints are kept along a chromosome of one deme without historical
// events, growth, SMC lists or four-gamete trees, whose records are written.
// Their storage is sized once per sample size.
void startCheckpoints(TDemeCollection& dc, unsigned shapeBefore) {
  TLineageCheckpoints& c = dc.lineageCheckpoints;
  const int n = TDemeCollection::iniNumLineages;
  c.taking = dc.numDemes == 1 && dc.events.count == 0 && dc.numGrowingDemes == 0 &&
             !keepsSMCLists() && !TSimSettings::doF4GT && dc.recordReplay && n >= 2 &&
             n == dc.tree.n && 2L * n <= kMaxCheckpointSlots;
  if (!c.taking) {
    c.valid = 0;
    return;
  }
  if (c.width != n) {
    int stride = checkpointStride(n);
    while ((static_cast<long>(n / stride) + 1) * n > kMaxCheckpointSlots) ++stride;
    const size_t count = static_cast<size_t>(n / stride) + 1;
    c.lineages.assign(count * static_cast<size_t>(n), nullptr);
    c.sizes.assign(count, 0);
    c.width = n;
    c.stride = stride;
    c.valid = 0;
  }
  if (c.shape != shapeBefore || c.record != dc.prevTinyEvents) c.valid = 0;
}

// The state the plain coalescences of records 0 .. J - 1 leave, from
// checkpoint q = J / stride: both lists, the slots of their lineages, no
// parent yet for the nodes among them built by this replay, the counts and
// the root.  The nodes built by those records are the previous tree's nodes
// n .. n + J - 1, which the same records built with the same children and
// times.  The lists are those the last replay left (the reset did not put
// the tips back): only their slots in use are written, so that the cost
// is the lineages at the checkpoint and at the end of the last replay,
// not the sample.  The tips coalesced below record J are in no list and
// keep the slots they had; no step of the replay reads them.  Returns J,
// or 0 when the checkpoint does not fit the lists, which are then as they
// were.
int restoreCheckpoint(TDemeCollection& dc, int q) {
  TLineageCheckpoints& c = dc.lineageCheckpoints;
  TTree& tree = dc.tree;
  TDeme& d = dc.demes[0];
  const int J = q * c.stride;
  const int m = c.sizes[q];
  if (m < 1 || m != d.numLineages - J || d.numLineages != d.sampleSize || m > d.VNL.capacity ||
      m > d.VNLR.capacity || tree.n + J - 1 >= tree.nodes.size || tree.numCoalEvents != 0)
    return 0;
  TNode* const* from = c.lineages.data() + static_cast<size_t>(q) * c.width;
  TNode** vnl = d.VNL.items;
  TNode** vnlr = d.VNLR.items;
  for (int i = m; i <= d.VNL.lastIndex; ++i) vnl[i] = nullptr;
  for (int i = m; i <= d.VNLR.lastIndex; ++i) vnlr[i] = nullptr;
  for (int i = 0; i < m; ++i) {
    TNode* x = from[i];
    assert(x->deme == 0 && (x->position >= tree.n || (x->left == nullptr && x->right == nullptr)) &&
           "a lineage of a checkpoint outside the one deme, or a tip with children");
    vnl[i] = vnlr[i] = x;
    x->posInVNL = x->posInVNLR = i;
    if (x->position >= tree.n) x->ancestor = nullptr;
  }
  d.VNL.lastIndex = d.VNLR.lastIndex = m - 1;
  d.numLineages -= J;
  dc.numLineages -= J;
  tree.numCoalEvents = tree.numReplayedCoals = J;
  tree.root = &tree.nodes[tree.n + J - 1];
  return J;
}

// The location l and those after it whose node is a discarded copy are
// passed over: cutting them would do nothing.  Only under strict SMC, where
// a discarded copy is never joined by a recombinant, so that it is still a
// copy when the time of the location comes.
int skipDiscardedLocations(MY_TArrayAsVector<TRecLocation> const& locs, int l, int numLocations) {
  while (l < numLocations && locs.data[l].slot != nullptr && locs.data[l].slot->node != nullptr &&
         locs.data[l].slot->node->isDiscarded)
    ++l;
  return l;
}

}  // namespace

namespace poolReplay {

using poolReplay::PoolEvent;

template <class Rules>
void startReplayMigration(TDemeCollection& dc) {
  if (Rules::migration == ReplayRules::InitialRates) {
    dc.isMigration = TDemeCollection::initIsMigration;
    dc.isMigration = setInitMigrProbaInAllDemes(dc);
  } else {
    dc.isMigration = Rules::smc2 || dc.numDemes > 1;
    dc.isMigration = computeMigrProbaPerActiveDemeFast(dc);
  }
}

// One replay in progress: the next record r, the next location l, the time,
// and the pool event drawn and, under strict SMC, kept.  The rules are
// compile-time flags, so that the branches of the rules a caller does not
// use fold away from the step.
template <class Rules>
struct Replayer {
  TDemeCollection& dc;
  MY_TArrayAsVector<TTinyEvent>& prev;
  MY_TArrayAsVector<TRecLocation>& locs;
  const int numRecords;
  const int numLocations;
  const bool strict = TSimSettings::pureSMC;
  const int oldRoot;
  int r = 0, l = 0;
  // Pool events of this replay, and how many the model may need: at least
  // maxCoalescentSteps, raised once by the migrations of the model.
  int64_t poolEvents = 0, poolEventLimit = maxCoalescentSteps;
  bool poolLimitRaised = false;
  double t = 0.0;
  PoolEvent pending;
  bool kept = false;  // strict SMC: the pending pool event is not redrawn

  explicit Replayer(TDemeCollection& dc_)
      : dc(dc_),
        prev(*dc_.prevTinyEvents),
        locs(*dc_.tree.recLocations),
        numRecords(prev.count),
        numLocations(std::min(dc_.tree.numRecs, locs.count)),
        oldRoot(oldRootRecord(prev)) {}

  // The last checkpoint whose records are all plain coalescences below the
  // first break, when it saves replaying some; false when there is none.
  bool startFromCheckpoint(double firstBreak) {
    TLineageCheckpoints const& c = dc.lineageCheckpoints;
    if (!c.taking || c.valid < 2 || r != 0) return false;
    // In one deme without events every record is a coalescence, and the
    // records are in time order: the plain ones are those before the old
    // MRCA's and below the break.
    int limit = std::min((c.valid - 1) * c.stride, numRecords);
    if (oldRoot >= 0) limit = std::min(limit, oldRoot);
    TTinyEvent const* first = prev.data;
    const int k = static_cast<int>(
        std::partition_point(first, first + limit,
                             [firstBreak](TTinyEvent const& ev) { return ev.time < firstBreak; }) -
        first);
    assert(std::all_of(first, first + k,
                       [](TTinyEvent const& ev) {
                         return ev.kind == TinyEventKind::Coal && ev.deme == 0;
                       }) &&
           "a record below the break that is not a coalescence of the one deme");
    const int q = k / c.stride;
    if (q < 1) return false;
    const int J = restoreCheckpoint(dc, q);
    if (J == 0) return false;
    r = J;
    t = prev.data[J - 1].time;
    return true;
  }

  // The lists the replay starts from, which the reset left as they were:
  // the last checkpoint below the first break, else the tips.
  void startLineageLists(double firstBreak) {
    if (!startFromCheckpoint(firstBreak)) dc.putTipsInReplayLists();
  }

  // The records below the first location: no recombinant waits there, so
  // nothing is drawn and each record is replayed as the main loop would,
  // plain coalescences the short way (their records copied in runs).
  // Without the SMC lists only (--pureSMC and --SMC2 keep them).
  void followBelowFirstBreak() {
    const double firstBreak = numLocations > 0 ? locs.data[0].time : MAXFLOAT;
    int copied = r;  // records before r not yet in the new record
    if (Rules::checkpoints) startLineageLists(firstBreak);
    if (keepsSMCLists()) return;
    while (dc.numLineages > 1 && !dc.replayBroken && dc.totNumRecombinants == 0) {
      const int from = r;
      r = followPlainCoalescences(dc, prev, r, numRecords, oldRoot, firstBreak);
      if (r > from) t = prev.data[r - 1].time;
      if (r >= numRecords || !(prev.data[r].time < firstBreak) || dc.numLineages <= 1) break;
      copyRecords(dc, prev, copied, r);
      replayRecord();
      copied = r;
    }
    if (copied == 0 && keepHeadInPlace()) return;
    copyRecords(dc, prev, copied, r);
    // The new record holds the first r records: later checkpoints are the
    // old tree's.
    TLineageCheckpoints& c = dc.lineageCheckpoints;
    if (Rules::checkpoints && c.taking) c.valid = std::min(c.valid, r / c.stride + 1);
  }

  // The new record begins with records 0 .. r - 1 of the replayed one,
  // none written yet: when they outnumber the records after them, they stay
  // where they are and the records after them move instead.  The replayed
  // record is read on from r at the same indices, from the other list.
  bool keepHeadInPlace() {
    if (Rules::checkpoints) {
      // The checkpoints kept below r belong to the record that stays.
      TLineageCheckpoints& c = dc.lineageCheckpoints;
      if (c.taking) c.valid = std::min(c.valid, r / c.stride + 1);
    }
    MY_TArrayAsVector<TTinyEvent>& rec = *dc.tinyEvents;
    if (!dc.recordReplay || r <= 0 || r >= numRecords || numRecords - r >= r || rec.count != 0)
      return false;
    if (rec.lim < numRecords) {
      try {
        rec.ResizeCarefully(std::max(numRecords, 2 * rec.lim));
      } catch (std::bad_alloc const&) {
        return false;  // the head is copied instead
      }
    }
    std::copy(prev.data + r, prev.data + numRecords, rec.data + r);
    std::swap(rec.data, prev.data);
    std::swap(rec.lim, prev.lim);
    rec.count = r;
    prev.count = numRecords;
    return true;
  }

  bool somethingLeft() const {
    return dc.numLineages > 1 && !dc.replayBroken &&
           (r < numRecords || l < numLocations || dc.totNumRecombinants > 0);
  }

  // Every record and location is behind: only the pools are left, under a
  // model that no longer changes.
  bool onlyPoolsLeft() const { return r >= numRecords && l >= numLocations; }

  // The time of the last record or location: the model changes no more
  // from then on.
  double historyEnd() const {
    double end = numRecords > 0 ? prev.data[numRecords - 1].time : 0.0;
    if (numLocations > 0) end = std::max(end, locs.data[numLocations - 1].time);
    return end;
  }

  void drawPending() {
    if (dc.totNumRecombinants > 0) {
      const bool s = strict;
      if (!kept)
        pending =
            drawPoolEvent(dc, t, [s](TDeme const& d) { return poolPairs<Rules::smc2>(d, s); });
    } else {
      pending.kind = PoolEvent::None;
    }
    if (pending.kind == PoolEvent::None) kept = false;
  }

  // The migrations of the model between two coalescences, for each
  // recombinant of the replay; false when the limit stays where it is.
  __attribute__((noinline)) bool raisePoolEventLimit() {
    if (poolLimitRaised) return false;
    poolLimitRaised = true;
    const int nEvents = std::min(dc.numEvents, dc.events.count);
    const double need = static_cast<double>(migrationBudget(dc, nEvents).eventsBetweenCoalescences) *
                        (numLocations + 1);
    poolEventLimit = need < 1e18 ? std::max<int64_t>(poolEventLimit, static_cast<int64_t>(need))
                                 : static_cast<int64_t>(1e18);
    return poolEvents <= poolEventLimit;
  }

  // False past the step budget.
  bool firePoolEvent() {
    kept = false;
    if (++poolEvents > poolEventLimit && !raisePoolEventLimit()) return false;
    t = pending.time;
    if (pending.kind == PoolEvent::Migration) {
      // A kept event fires after records that may have moved recombinants:
      // the total is taken now.  Otherwise it was drawn in this very step.
      migrateOneRecombinant(
          dc, t, Rules::keepStrictPending ? poolMigrationTotal(dc) : pending.migrationTotal);
    } else {
      if (dc.numGrowingDemes > 0) dc.adjustDemeSizesCT(t);
      coalescePoolEvent<Rules::smc2>(*pending.deme, dc, t, strict);
    }
    return true;
  }

  void replayCoalescence(TTinyEvent& ev) {
    if (!Rules::keepStrictPending || !strict) {
      dc.replayCoalEventCT(ev, endsOldHistory(dc, r, oldRoot, numRecords));
      return;
    }
    const int waiting = dc.totNumRecombinants;
    const int joined = dc.replayCoalEventCT(ev, endsOldHistory(dc, r, oldRoot, numRecords));
    // A record that joins nothing of the new tree leaves the pending event
    // where it was, unless it moved the old MRCA's survivor into a pool of
    // several demes: the migration rates of the pools have changed.  After
    // the last record the lineage left of the old history joins the pools.
    const bool poolsChanged = dc.numDemes > 1 && dc.totNumRecombinants != waiting;
    kept = joined != 1 && pending.kind != PoolEvent::None && !poolsChanged;
    if (r == numRecords - 1 && dc.numLineages > 1)
      dc.transferRemainingNormalLineageToRecombinantPool();
  }

  // Records other than coalescences: rare, kept out of the step.
  __attribute__((noinline)) void replayOtherRecord(TTinyEvent& ev) {
    if (ev.kind == TinyEventKind::Migr) {
      dc.replayMigrEventCT(ev);
    } else if (ev.kind == TinyEventKind::Hist) {
      // Growth started by this event runs from now on.
      dc.lastSizeUpdateTime = t;
      dc.replayHistEventCT(ev);
      if (Rules::migration == ReplayRules::ActiveDemes && dc.isMigration)
        dc.isMigration = computeMigrProbaPerActiveDemeFast(dc);
    } else {
      batchMessage(
          replayMessage(Rules::name, "a record of unknown kind " + std::to_string(ev.kind)));
    }
  }

  void replayRecord() {
    TTinyEvent& ev = prev.data[r];
    t = ev.time;
    if (dc.numGrowingDemes > 0) dc.adjustDemeSizesCT(t);
    dispatchRecord(ev);
  }

  // Record r replayed at its time, deme sizes brought to it.
  void dispatchRecord(TTinyEvent& ev) {
    kept = false;
    if (ev.kind == TinyEventKind::Coal)
      replayCoalescence(ev);
    else
      replayOtherRecord(ev);
    ++r;
  }

  void cutAtLocation() {
    TRecLocation& loc = locs.data[l];
    t = loc.time;
    TNode* R = loc.slot != nullptr ? loc.slot->node : nullptr;
    if (R != nullptr && !R->isRecombinant && (Rules::smc2 || !R->isDiscarded)) {
      const int pos =
          Rules::smc2 ? dc.implementRecombEventSMC2(R, t, loc) : dc.implementRecombEvent(R, t, loc);
      if (pos == -1)
        batchMessage(replayMessage(Rules::name, "a recombination point lies on no lineage of its deme"));
      // The cut adds a recombinant to a pool and takes a lineage off the
      // SMC list: the pool rates change, so a pending event is drawn again.
      kept = false;
    }
    ++l;
  }

  // One pass: the earliest of the pending pool event, the next record and
  // the next location; a pool event must come strictly first, and a record
  // strictly before the location.  False when nothing can happen any more or
  // the step budget is spent.
  bool step() {
    if (Rules::skipDiscardedLocations && strict) l = skipDiscardedLocations(locs, l, numLocations);
    const double recordTime = r < numRecords ? prev.data[r].time : MAXFLOAT;
    const double locationTime = l < numLocations ? locs.data[l].time : MAXFLOAT;
    drawPending();
    if (pending.kind != PoolEvent::None && pending.time < recordTime && pending.time < locationTime)
      return firePoolEvent();
    if (r < numRecords && recordTime < locationTime) {
      replayRecord();
      return true;
    }
    if (l < numLocations) {
      cutAtLocation();
      return true;
    }
    return false;  // recombinants wait, but nothing can happen any more
  }
};

template <class Rules>
int runReplay(TDemeCollection& dc, TSimSettings const& settings, int locus) {
  const unsigned shapeBefore = dc.tree.shape;
  // The chromosome's replay sets its lists itself (startLineageLists).
  startReplay(dc, settings, Rules::smc2, !Rules::checkpoints);
  TLineageCheckpoints& c = dc.lineageCheckpoints;
  if (Rules::checkpoints)
    startCheckpoints(dc, shapeBefore);
  else
    c.taking = false;
  startReplayMigration<Rules>(dc);
  // A deme held at the size cap has no coalescence clock: its lineages
  // wait for a migration or an event.  Once only the pools are left, a
  // deme that reached the cap (adjustDemeSizesCT notes it), or a lineage
  // that entered one, makes the replay look whether it can still end.
  TGenealogyBudget& budget = dc.genealogyBudget;
  budget.stuckDeme = -1;
  budget.capDeme = -1;
  budget.capCheckDue = true;
  budget.capCheckFrom = 0;
  Replayer<Rules> rp(dc);
  rp.followBelowFirstBreak();
  checkTreeInvariants(dc, TTreeCheckScope::Replay, false, "below the first break of a replay");
  // The nodes built so far are those of the replayed tree, with their
  // subtrees: their lengths need not be summed again.
  dc.tree.keptNodes = dc.tree.numCoalEvents;
  const int nEvents = std::min(dc.numEvents, dc.events.count);
  TGenealogyEnd cannotEnd = TGenealogyEnd::Root;
  int64_t steps = 0;
  while (rp.somethingLeft()) {
    if ((++steps & (kStepsBetweenStopChecks - 1)) == 0 && stopRequested()) {
      // Abandoned with its chromosome: the run's stop says so.
      c.valid = 0;
      c.taking = false;
      return 0;
    }
    if (!rp.step()) {
      // Lineages wait, but nothing is left to replay and no clock can fire:
      // the reason is the one a first tree gives.
      if (rp.poolEvents <= rp.poolEventLimit) cannotEnd = whyNoClockCanFire(dc, nEvents, rp.t);
      break;
    }
    checkTreeInvariants(dc, TTreeCheckScope::Replay, false, "in a replay");
    if (budget.capCheckDue && rp.onlyPoolsLeft()) {
      budget.capCheckDue = false;
      const double since = std::min(rp.t, std::max(budget.capCheckFrom, rp.historyEnd()));
      if (!lineagesCanStillCoalesce(dc, nEvents, since)) {
        cannotEnd = TGenealogyEnd::CannotCoalesce;
        break;
      }
    }
  }
  if (cannotEnd != TGenealogyEnd::Root) {
    batchLine(genealogyStopMessage(dc, cannotEnd));
    c.valid = 0;
    c.taking = false;
    return 0;
  }
  if (rp.poolEvents > rp.poolEventLimit)
    batchMessage(replayMessage(Rules::name, "more than " + std::to_string(rp.poolEventLimit) +
                                                " pool events, more than the migrations of the "
                                                "model need: the replay stops"));
  const int built = finishReplay(dc, settings, locus, Rules::quietWithFreq, Rules::name, rp.r);
  if (built == 1) checkTreeInvariants(dc, TTreeCheckScope::Replay, true, "at the end of a replay");
  // The checkpoints kept belong to the record just written and its tree.
  if (!c.taking || built != 1 || dc.replayBroken) c.valid = 0;
  c.taking = false;
  c.shape = dc.tree.shape;
  c.record = dc.tinyEvents;
  return built;
}

template int runReplay<ChromosomeReplay>(TDemeCollection&, TSimSettings const&, int);
template int runReplay<SecondTreeReplay<false>>(TDemeCollection&, TSimSettings const&, int);
template int runReplay<SecondTreeReplay<true>>(TDemeCollection&, TSimSettings const&, int);

// Room for `more` positions: the list at least doubles when full, so that a
// chromosome of many recombinations is recorded in linear time.  When the
// larger block cannot be had the list grows by its own step as before.
void reserveRecPositions(MY_TArrayAsVector<TRecPosInfo>& a, int more) {
  const long need = static_cast<long>(a.count) + more;
  if (need <= a.lim) return;
  const long lim = std::min<long>(std::max<long>(need, 2L * a.lim), INT_MAX);
  try {
    a.ResizeCarefully(static_cast<int>(lim));
  } catch (std::bad_alloc const&) {
    // The list is as it was: Add grows it by its step, or passes on the
    // shortage when even that cannot be had.
  }
}

int finishReplay(TDemeCollection& dc, TSimSettings const& settings, int locus, bool quietWithFreq,
                 char const* name, int r) {
  TTree& tree = dc.tree;
  const bool whole = dc.numLineages == 1 && tree.root != nullptr && !dc.replayBroken;
  if (quietWithFreq && settings.dataType == FREQ) return whole ? 1 : 0;
  // Historical events above the new MRCA stay in the record for later trees.
  if (dc.recordReplay) {
    MY_TArrayAsVector<TTinyEvent>& prev = *dc.prevTinyEvents;
    for (; r < prev.count; ++r) {
      const int kind = prev.data[r].kind;
      if (kind == TinyEventKind::Hist) dc.tinyEvents->Add(prev.data[r]);
    }
  }
  if (whole) {
    if (consoleOutput) {
      std::lock_guard<std::mutex> lock(consoleMutex);
      std::cout << "MRCA time on tree at locus " << locus << ": "
                << wholeGenerationsForText(tree.root->time * TDemeCollection::CTTimeUnit) << "\t("
                << tree.numRecs << " recs)" << std::endl;
    }
    TRecPosInfo where;
    where.chromosome = dc.curChrom;
    where.locus = locus;
    reserveRecPositions(dc.recPositions, tree.numRecs);
    for (int k = 0; k < tree.numRecs; ++k) dc.recPositions.Add(where);
    dc.totNumRecs += tree.numRecs;
    return 1;
  }
  batchMessage(replayMessage(name, "Coalescent process did not converge: " +
                                       std::to_string(dc.numLineages) + " lineages remaining"));
  return 0;
}

}  // namespace poolReplay

// ---------------------------------------------------------------------------
// The replay along a chromosome

int TDemeCollection::replayBuildTreeWithRecs(TSimSettings const& settings, int locus) {
  if (tree.numRecs == 0 || tree.recLocations == nullptr) {
    batchMessage("The genealogy along the chromosome: no recombination on tree " +
                 std::to_string(locus + 1) + "/" + std::to_string(numSites) +
                 ", the tree in force is kept\n");
    return 1;  // the tree in force stays whole
  }
  if (tinyEvents == nullptr || ranGen == nullptr || demes == nullptr || activeDemes == nullptr ||
      nodeSlots == nullptr) {
    batchMessage("Error in the replay of the genealogy along the chromosome: no recorded tree "
                 "to replay\n");
    return 0;
  }
  return poolReplay::runReplay<poolReplay::ChromosomeReplay>(*this, settings, locus);
}

TNode* TDemeCollection::nextReplayNode() {
  const int slot = tree.n + tree.numCoalEvents;
  if (slot >= tree.nodes.size) {
    batchMessage(poolReplay::messageText(
        "Error in the replay of the genealogy along the chromosome: no genealogy node left "
        "for a coalescence (internal error)",
        "\n"));
    replayBroken = true;
    return nullptr;
  }
  ++tree.numCoalEvents;
  return &tree.nodes[slot];
}

bool TDemeCollection::refreshReplayMigration() {
  bool any = false;
  for (int d = 0; d < numDemes; ++d) {
    TDeme& x = demes[d];
    x.emigrProba = aliveRowRate(d);
    if (x.isAlive && x.emigrProba > 0) any = true;
  }
  return any && !migrationStopped;
}

// ---------------------------------------------------------------------------
// Cuts

int TDemeCollection::implementRecombEvent(TNode* R, double const&, TRecLocation& loc) {
  if (R->posInVNLR < 0) {
    batchMessage(poolReplay::messageText(
        "Error: a recombination point lies on a lineage missing from the list of its deme",
        "\n"));
  }
  TDeme& d = demes[R->deme];
  // The discarded copy keeps the old branch above the break in the recorded
  // history.  It is never a node of a genealogy, so it carries no arrays.
  TNode* C = tree.newNodes.getNextNode();
  C->time = R->time;
  C->left = C->right = nullptr;
  C->ancestor = R->ancestor;
  C->posInVNL = R->posInVNL;
  C->posInVNLR = -1;
  C->posInSMC = -1;
  C->posInSMC2 = -1;
  C->deme = R->deme;
  C->sampleDeme = R->sampleDeme;
  C->position = R->position;
  C->recTableIndex = R->recTableIndex;
  C->isDiscarded = true;
  C->isRecombinant = false;
  C->discardCount = 0;
  C->firstCutTime = C->lastCutTime = 0;
  loc.slot->node = C;
  noteRenamedSlot(*this, static_cast<int>(loc.slot - nodeSlots));
  if (inList(&d.VNL, R, R->posInVNL)) d.VNL.items[R->posInVNL] = C;

  R->isRecombinant = true;
  tree.noteFlagged(R);
  R->ancestor = nullptr;
  R->posInVNL = -1;
  d.recombinantPool.Add(R);
  ++d.numRecombinants;
  ++totNumRecombinants;
  smcRemove(d, R);
  return R->posInVNLR;
}

int TDemeCollection::transferLineageToRecombinantPool(TNode* X) {
  if (X == nullptr) {
    batchMessage(poolReplay::messageText(
        "transferLineageTorecombinantPool(TNode * curNode): unhandled recombination event", "\n"));
    return -1;
  }
  TDeme& d = demes[X->deme];
  X->isRecombinant = true;
  tree.noteFlagged(X);
  d.recombinantPool.Add(X);
  ++d.numRecombinants;
  ++totNumRecombinants;
  if (inList(&d.VNL, X, X->posInVNL)) listRemove(d.VNL, X->posInVNL, &TNode::posInVNL);
  X->posInVNL = -1;
  smcRemove(d, X);
  return X->posInVNLR;
}

// ---------------------------------------------------------------------------
// Replayed records

int TDemeCollection::replayCoalEventCT(TTinyEvent& ev, bool lastRecord) {
  const int idx = tree.n + tree.numReplayedCoals;
  ++tree.numReplayedCoals;  // the record stands for the previous tree's node idx
  if (ev.deme < 0 || ev.deme >= numDemes) return -1;
  TDeme& d = demes[ev.deme];
  const int p1 = ev.pos1;
  const int p2 = ev.pos2;
  TNode* A = (p1 >= 0 && p1 <= d.VNL.lastIndex) ? d.VNL.items[p1] : nullptr;
  TNode* B = (p2 >= 0 && p2 <= d.VNL.lastIndex) ? d.VNL.items[p2] : nullptr;
  if (A == nullptr || B == nullptr || p1 == p2 || A->posInVNL != p1 || B->posInVNL != p2) {
    batchMessage(poolReplay::messageText(
        "Error in the replay of a genealogy: the two lineages of a recorded coalescence are "
        "not where the record puts them",
        "\n"));
    return -1;
  }

  if (!A->isDiscarded && !B->isDiscarded) {
    // A coalescence of the new tree.
    const int a = A->posInVNLR;
    const int b = B->posInVNLR;
    if (a == b) {
      batchMessage(poolReplay::messageText(
          "Error in the replay of a genealogy: the two recombinant lineages of a coalescence "
          "are one lineage, at time ",
          ev.time, "\n"));
    }
    TNode* S = nextReplayNode();
    if (S == nullptr) return -1;
    initNewNode(S, ev.deme, ev.time, A, B);
    record(*this, TinyEventKind::Coal, ev.time, a, b, ev.deme, -1);
    d.VNL.items[p1] = S;
    S->posInVNL = p1;
    listRemove(d.VNL, p2, &TNode::posInVNL);
    assert(inList(&d.VNLR, A, a) && inList(&d.VNLR, B, b) && "follower missing from VNLR");
    d.VNLR.items[a] = S;
    S->posInVNLR = a;
    listRemove(d.VNLR, b, &TNode::posInVNLR);
    smcReplace(d, A, S);
    smcRemove(d, B);
    --d.numLineages;
    --numLineages;
    tree.root = S;
    nameInSlot(*this, idx, S);
    // Above the old MRCA the new lineage follows no record: it migrates and
    // coalesces with the waiting recombinants from the pool.
    if (lastRecord && numDemes > 1 && totNumRecombinants > 0) transferLineageToRecombinantPool(S);
    return 1;
  }

  if (A->isDiscarded && B->isDiscarded && lastRecord) {
    // The old root above two cut branches: nothing of it is left.
    smc2Remove(d, A);
    smc2Remove(d, B);
    listRemove(d.VNL, std::max(p1, p2), &TNode::posInVNL);
    listRemove(d.VNL, std::min(p1, p2), &TNode::posInVNL);
    A->posInVNL = B->posInVNL = -1;
    return 0;
  }

  // One survivor N takes slot p1 (A when both are copies); the other, a
  // copy, leaves the recorded history.
  TNode* N = A->isDiscarded && !B->isDiscarded ? B : A;
  TNode* gone = N == A ? B : A;
  smc2Remove(d, gone);
  gone->posInVNL = -1;
  d.VNL.items[p1] = N;
  N->posInVNL = p1;
  listRemove(d.VNL, p2, &TNode::posInVNL);
  nameInSlot(*this, idx, N);
  if (lastRecord && !N->isDiscarded && totNumRecombinants > 0) transferLineageToRecombinantPool(N);
  return 0;
}

int TDemeCollection::replayMigrEventCT(TTinyEvent& ev) {
  if (ev.deme < 0 || ev.deme >= numDemes || ev.sink < 0 || ev.sink >= numDemes ||
      ev.deme == ev.sink)
    return -1;
  TDeme& S = demes[ev.deme];
  TDeme& K = demes[ev.sink];
  const int p = ev.pos1;
  TNode* X = (p >= 0 && p <= S.VNL.lastIndex) ? S.VNL.items[p] : nullptr;
  if (X == nullptr || X->posInVNL != p) {
    batchMessage(poolReplay::messageText(
        "Error in the replay of a genealogy: the migrant of a recorded migration is not where "
        "the record puts it",
        "\n"));
    return -1;
  }
  listRemove(S.VNL, p, &TNode::posInVNL);
  X->deme = K.id;
  listAppend(K.VNL, X, &TNode::posInVNL);
  if (X->posInVNLR >= 0) {
    // A lineage of the new tree moves with its record.
    record(*this, TinyEventKind::Migr, ev.time, X->posInVNLR, -1, S.id, K.id);
    assert(inList(&S.VNLR, X, X->posInVNLR) && "migrant missing from VNLR");
    listRemove(S.VNLR, X->posInVNLR, &TNode::posInVNLR);
    listAppend(K.VNLR, X, &TNode::posInVNLR);
    --S.numLineages;
    ++K.numLineages;
    smcRemove(S, X);
    smcAppend(K, X);
  } else {
    smc2Remove(S, X);
    smc2Append(K, X);
  }
  if (holdsNothing(S)) S.removeDemeFromActiveList(this);
  K.addDemeToActiveList(this);
  return 1;
}

int TDemeCollection::replayHistEventCT(TTinyEvent& ev) {
  if (recordReplay) tinyEvents->Add(ev);
  const int i = ev.histEvent;
  if (i < 0 || i >= events.count) return -1;
  THistoricalEvent const& E = events.data[i];
  const int src = E.source;
  const int snk = E.sink;
  if (src < 0 || src >= numDemes || snk < 0 || snk >= numDemes) return -1;
  TDeme& S = demes[src];
  TDeme& K = demes[snk];
  const double t = ev.time;

  if (E.activateSample) {
    S.addDemeToActiveList(this);
    S.reactivateLineages(t, this);
    // The tips' SMC-list slots are their places in that list.
    if (keepsSMCLists() && S.SMCList != nullptr)
      for (int j = 0; j <= S.SMCList->lastIndex; ++j) S.SMCList->items[j]->posInSMC = j;
    return 1;
  }

  bool movedAll = false;
  const bool holds = !holdsNothing(S);
  if (src != snk && holds && E.migrants > 0 && K.isAlive) {
    if (E.migrants >= 1) {
      moveWholeDeme(*this, S, K);
      movedAll = true;
    } else {
      const int nr = S.numRecombinants;
      for (int j = 0; j < nr; ++j) {
        if (!(ranGen->uniform() < E.migrants)) continue;
        const int slot = S.migrateRec(K, this);
        if (slot >= 0) record(*this, TinyEventKind::Migr, t, slot, -1, src, snk);
      }
    }
  }

  // The sink dies or comes back, and the matrix changes, as in the first
  // tree: the same operations.
  if (!E.instBot) {
    resizeSinkAtEventCT(E);
  } else if (!movedAll && S.numRecombinants > 0) {
    S.replayInstantaneousBottleneck(*this, E, TSimSettings::pureSMC);
  }

  if (!E.keepGrowth) K.set_growth_rate(*this, E.newGrowthRate);
  changeMigrationAtEventCT(E);
  isMigration = refreshReplayMigration();
  return 1;
}

// ---------------------------------------------------------------------------
// Joins of a recombinant

bool TDemeCollection::coalNormalRecomb(TNode* Q, TNode* N, int const& deme, double const& t) {
  TNode* S = nextReplayNode();
  if (S == nullptr) return false;
  TDeme& d = demes[deme];
  const int q = Q->posInVNLR;
  const int nv = N->posInVNLR;
  initNewNode(S, deme, t, Q, N);
  record(*this, TinyEventKind::Coal, t, q, nv, deme, -1);
  Q->isRecombinant = false;
  // S follows N's branch of the recorded history...
  S->posInVNL = N->posInVNL;
  d.VNL.items[S->posInVNL] = S;
  N->posInVNL = -1;
  // ...and takes Q's place among the lineages of the new tree.
  assert(inList(&d.VNLR, Q, q) && inList(&d.VNLR, N, nv) && "joined lineage missing from VNLR");
  d.VNLR.items[q] = S;
  S->posInVNLR = q;
  listRemove(d.VNLR, nv, &TNode::posInVNLR);
  smcReplace(d, N, S);
  nameInSlot(*this, N->recTableIndex, S);
  --d.numLineages;
  --numLineages;
  tree.root = S;
  return true;
}

bool TDemeCollection::coalRecombRecomb(TNode* Q1, TNode* Q2, int& poolSlot, int const& deme,
                                       double const& t) {
  TNode* S = nextReplayNode();
  if (S == nullptr) return false;
  TDeme& d = demes[deme];
  const int a = Q1->posInVNLR;
  const int b = Q2->posInVNLR;
  initNewNode(S, deme, t, Q1, Q2);
  noteRenamedSlot(*this, S->position);  // S names no slot entry yet
  record(*this, TinyEventKind::Coal, t, a, b, deme, -1);
  S->isRecombinant = true;
  tree.noteFlagged(S);
  Q1->isRecombinant = Q2->isRecombinant = false;
  assert(inList(&d.VNLR, Q1, a) && inList(&d.VNLR, Q2, b) && "recombinant missing from VNLR");
  d.VNLR.items[a] = S;
  S->posInVNLR = a;
  listRemove(d.VNLR, b, &TNode::posInVNLR);
  d.recombinantPool.items[poolSlot] = S;
  --d.numLineages;
  --numLineages;
  tree.root = S;
  return true;
}

void TDemeCollection::coalRecombDiscarded(TNode* Q, TNode* C, int const& deme, double const&) {
  TDeme& d = demes[deme];
  // Q follows the old branch the copy stood for.
  Q->posInVNL = C->posInVNL;
  d.VNL.items[Q->posInVNL] = Q;
  C->posInVNL = -1;
  nameInSlot(*this, C->recTableIndex, Q);
  Q->ancestor = C->ancestor;
  Q->isRecombinant = false;
  smcAppend(d, Q);
  smc2Remove(d, C);
  C->discardCount = 0;
}

// ---------------------------------------------------------------------------
// Coalescence and migration of recombinants

bool TDeme::implementCoalEventRecCT(TDemeCollection& dc, double const& t) {
  const int nr = numRecombinants;
  const int L = VNL.numItems();
  if (coalescenceRefused(*this, nr + L, "a coalescence of recombinant lineages") || nr < 1) return false;
  GlobalRandom& rg = *dc.ranGen;
  int p1 = 0;
  int p2 = 0;
  bool pair;
  if (nr + L == 2) {
    pair = nr == 2;
    p2 = pair ? 1 : 0;
  } else {
    // A recombinant pair with the share of the clock's pairs it makes up,
    // else a recombinant and a lineage of the recorded history, uniformly.
    const double pairs = 0.5 * nr * (nr - 1);
    const double D = pairs + static_cast<double>(nr) * L;
    pair = pairs > 0 && (L == 0 || rg.uniform() * D < pairs);
    if (pair) {
      if (!drawRecombinantPair(rg, nr, p1, p2, "a coalescence of recombinant lineages")) return false;
    } else {
      p1 = nr < 2 ? 0 : rg.randIndex(nr);
      p2 = rg.randIndex(L);
    }
  }
  return joinRecombinant(*this, dc, t, p1, p2, pair ? nullptr : VNL.items[p2]);
}

bool TDeme::implementCoalEventRecCTUnderStrictSMC(TDemeCollection& dc, double const& t) {
  const int nr = numRecombinants;
  if (coalescenceRefused(*this, nr + VNL.numItems(), "a coalescence of recombinant lineages") || nr < 1)
    return false;
  GlobalRandom& rg = *dc.ranGen;
  const int m = SMCList != nullptr ? SMCList->numItems() : 0;
  const double d = 0.5 * nr * (nr - 1);
  bool pair;
  if (nr + VNL.numItems() == 2)
    pair = m == 0;
  else if (d > 0 && m == 0)
    pair = true;
  else if (d > 0)
    pair = rg.uniform() < d / (d + static_cast<double>(nr) * m);
  else
    pair = false;
  int p1 = 0;
  int p2 = 0;
  if (pair) {
    if (nr < 2) return false;
    if (!drawRecombinantPair(rg, nr, p1, p2, "a coalescence of recombinant lineages")) return false;
    return joinRecombinant(*this, dc, t, p1, p2, nullptr);
  }
  if (m == 0) return false;
  if (nr + VNL.numItems() > 2) {
    p1 = nr < 2 ? 0 : rg.randIndex(nr);
    p2 = rg.randIndex(m);
  }
  return joinRecombinant(*this, dc, t, p1, 0, SMCList->items[p2]);
}

int TDeme::migrateRec(TDeme& sink, TDemeCollection* dc) {
  if (&sink == this || numRecombinants < 1) return -1;
  const int k = numRecombinants;
  const int slot = k < 2 ? 0 : dc->ranGen->randIndex(k);
  TNode* x = recombinantPool.items[slot];
  recombinantPool.removeAt(slot);
  const int old = x->posInVNLR;
  assert(inList(&VNLR, x, old) && "recombinant missing from VNLR");
  listRemove(VNLR, old, &TNode::posInVNLR);
  --numRecombinants;
  --numLineages;
  if (holdsNothing(*this)) removeDemeFromActiveList(dc);
  sink.addDemeToActiveList(dc);
  x->deme = sink.id;
  sink.recombinantPool.Add(x);
  listAppend(sink.VNLR, x, &TNode::posInVNLR);
  ++sink.numRecombinants;
  ++sink.numLineages;
  return old;
}

int TDeme::implementMigrEventToSinkRecCT(TDeme& sink, TDemeCollection& dc, double const& t) {
  const int old = migrateRec(sink, &dc);
  if (old < 0) return -1;
  record(dc, TinyEventKind::Migr, t, old, -1, id, sink.id);
  return sink.id;
}

int TDeme::implementMigrEventRecCT(TDemeCollection& dc, double const& t) {
  const double target = emigrProba * dc.ranGen->uniform();
  double sum = 0.0;
  int chosen = -1;
  for (TMigr2Sink const& s : sinks) {
    if (!dc.demes[s.sink].isAlive) continue;
    chosen = s.sink;  // the last alive sink, should rounding keep the sum at the target
    sum += s.proba;
    if (sum > target) break;
  }
  if (chosen < 0) {
    batchMessage(poolReplay::messageText(
        "Error: no sink deme found for a migrating recombinant lineage", "\n"));
    return -1;
  }
  return implementMigrEventToSinkRecCT(dc.demes[chosen], dc, t);
}

void TDeme::replayInstantaneousBottleneck(TDemeCollection& dc, THistoricalEvent const& ev,
                                          bool strictSMC) {
  const double limit = 1.0 / TDemeCollection::CTTimeUnit;
  const double T0 = ev.timeCT;
  GlobalRandom& rg = *dc.ranGen;
  double T = 0.0;
  while (numRecombinants > 0) {
    const double D = coalescingPairs(*this, strictSMC);
    if (D <= 0) {
      batchMessage(poolReplay::messageText(
          "Error in the replay of a bottleneck: no pair of lineages can coalesce",
          "\n"));
      return;
    }
    T += -static_cast<double>(logUniformDraw(rg)) * sizeCT / D;
    if (T > limit) return;
    if (!coalesceRecombinant(*this, dc, T0, strictSMC)) return;
  }
}
