// Event operations of the spectrum-only coalescent: the coalescence and the
// migration of one lineage (shared with the first-tree builders of
// recombining chromosomes, which record them), and the inbreeding of sampled
// individuals with the expected-spectrum updates of the new branches.
//
// The random draws are those of the full engine's operations: a genealogy
// built through these forms takes the same numbers in the same order.
#include <cassert>
#include <iostream>

#include "coalescent/deme.h"

namespace {

inline void recordCoalescence(TDemeCollection& dc, double t, int a, int b, int deme) {
  if (dc.tinyEvents == nullptr) return;
  dc.tinyEvents->Add(makeTinyEvent(TinyEventKind::Coal, t, a, b, deme));
}

}  // namespace

bool TDeme::implementCoalEventCTForFreqData(TDemeCollection& dc, double const& t, bool record) {
  return implementCoalEventCT(dc, t, record);
}

bool TDeme::implementCoalEventCTForFreqDataAndUpdateSFS(TDemeCollection& dc, double const& t,
                                                        bool record) {
  if (!implementCoalEventCT(dc, t, record)) return false;
  TTree& tr = dc.tree;
  tr.nodes.nodes[tr.n + tr.numCoalEvents - 1].updateExpSFSFromAncestor(&dc);
  return true;
}

int TDeme::migrateNoRecForFreqData(TDeme& sink, TDemeCollection* dc) {
  return migrateNoRec(sink, dc);
}

int TDeme::implementMigrEventCTForFreqData(TDemeCollection& dc, double const& t, bool record) {
  return implementMigrEventCT(dc, t, record);
}

int TDeme::implementInbreedingAndUpdateSFS(TDemeCollection& dc, double const& t) {
  if (inbreedingCoef <= 0) return 0;
  const int s = sampledNodes.lastIndex + 1;
  if (s % 2 != 0) {
    std::cerr << "Impossible to simulate inbreeding with odd number of genes in sample" << id
              << std::endl;
    return 0;
  }
  if (inbredIndividuals == nullptr) inbredIndividuals = new MY_TArrayAsVector<int>(s / 2 + 1, 10);
  inbredIndividuals->count = 0;
  GlobalRandom& rg = *dc.ranGen;
  for (int j = 0; j < s / 2; ++j) {
    const double u = rg.uniform();
    if (inbreedingCoef >= u) inbredIndividuals->Add(j);
  }
  if (inbredIndividuals->count == 0) return 0;
  return implementMultipLeCoalEventsCTForInbreedingAndUpdateSFS(dc, t, *inbredIndividuals, false);
}

int TDeme::implementMultipLeCoalEventsCTForInbreedingAndUpdateSFS(
    TDemeCollection& dc, double const& t, MY_TArrayAsVector<int> const& individuals, bool record) {
  const int k = numLineages;
  if (k < 2) return 0;
  TTree& tr = dc.tree;
  if (inbredPairSlots == nullptr) inbredPairSlots = new MY_TArrayAsVector<int>(tr.n + 1, 10);
  inbredPairSlots->count = 0;
  // The sampled tips were appended, in sample order, after the lineages the
  // deme held before they entered: individual j is the pair of slots
  // offset + 2j and offset + 2j + 1 (offset 0 for a present-day sample).
  const int s = sampledNodes.lastIndex + 1;
  const int offset = k - s;
  assert(offset >= 0 && "inbred tips are the deme's last lineages");
  int done = 0;
  TNode* last = nullptr;
  for (int e = 0; e < individuals.count; ++e) {
    const int j = individuals.data[e];
    const int a = offset + 2 * j;
    const int b = a + 1;
    assert(b < k && VNL.items[a] == sampledNodes.items[2 * j] &&
           VNL.items[b] == sampledNodes.items[2 * j + 1] &&
           "an individual's two genes sit in adjacent slots");
    const int slot = tr.n + tr.numCoalEvents;
    if (slot >= tr.nodes.size) {
      std::cerr << "Error: no genealogy node left for a coalescence (internal error)"
                << std::endl;
      break;
    }
    TNode* node = &tr.nodes.nodes[slot];
    ++tr.numCoalEvents;
    node->deme = id;
    node->time = t;
    node->left = VNL.items[a];
    node->right = VNL.items[b];
    node->ancestor = nullptr;
    node->left->ancestor = node;
    node->right->ancestor = node;
    VNL.items[a] = node;
    inbredPairSlots->Add(b);
    --dc.numLineages;
    if (record) recordCoalescence(dc, t, a, b, id);
    if (emigrProba > 0) dc.totMigrProbaCT -= emigrProba;
    node->updateExpSFSFromAncestor(&dc);
    last = node;
    ++done;
  }
  // The second slots ascend: removing them from the last one down never
  // moves a slot still to be removed.
  for (int e = inbredPairSlots->count - 1; e >= 0; --e) VNL.removeAt(inbredPairSlots->data[e]);
  numLineages -= inbredPairSlots->count;
  if (dc.numLineages == 1 && last != nullptr) tr.root = last;
  return done;
}
