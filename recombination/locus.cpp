// The tree of locus 0 of a recombining chromosome, built with its event
// record, and the recombination points placed on the tree of a locus.
//
// The first tree is the continuous-time coalescent of the engine without
// recombination (same clocks, same draw order), except that every event is
// appended to tinyEvents, so that the tree of the next locus can be derived
// from it by replay.  Historical events above the MRCA are recorded too: a
// later tree whose MRCA is older still meets them.
#include "recombination/locus.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iostream>
#include <string>

#include "coalescent/deme.h"
#include "coalescent/genealogyLoop.h"
#include "core/public.h"
#include "settings/simSettings.h"

namespace {

// The first trees: every event recorded, with those above the MRCA; an
// event that cannot be applied ends the tree; the two-locus path uses the
// spectrum-only operations and, in its expected variant, the expected tail.
TGenealogyRules firstTreeRules(bool spectrumOps, bool expectedTail) {
  TGenealogyRules rules;
  rules.record = true;
  rules.stopOnFailedEvent = true;
  if (spectrumOps) {
    rules.coalescence = TGenealogyRules::FreqCoalescence;
    rules.freqMigration = true;
  }
  if (expectedTail) rules.tail = TGenealogyRules::ExpectedTail;
  return rules;
}

void createOrEmptyRecord(MY_TArrayAsVector<TTinyEvent>*& rec) {
  if (rec == nullptr)
    rec = newTinyEventList();
  else
    rec->count = 0;
}

// State of a genealogy start shared by the builders.
void startRecordedGenealogy(TDemeCollection& dc) {
  dc.tree.newShape();
  dc.isRecombining = true;
  dc.curMigrMatIndex = 0;
  dc.curMigrMatrix = (dc.migrMatrices != nullptr && dc.migrMatrices->count > 0)
                         ? &dc.migrMatrices->data[0]
                         : nullptr;
  dc.tree.numLoci = static_cast<int>(dc.numSites);
  dc.tree.root = nullptr;
  dc.tree.numCoalEvents = 0;
  dc.totNumRecombinants = 0;
  dc.numActiveDemes = 0;
  std::fill(dc.activeDemes, dc.activeDemes + dc.numDemes, -1);
  dc.numLineages = TDemeCollection::iniNumLineages;
  dc.findGrowingDemes();
  createOrEmptyRecord(dc.tinyEvents);
  dc.lineageCheckpoints.valid = 0;  // a new record: the lists kept belong to none
  dc.lastSizeUpdateTime = 0.0;
  dc.migrationStopped = false;
}

// Present-day samples join the active list; ancient samples wait for their
// sampling event.
void activateSampledDemes(TDemeCollection& dc, bool fromInitialSizes) {
  for (int d = 0; d < dc.numDemes; ++d) {
    TDeme& x = dc.demes[d];
    x.sizeCT = fromInitialSizes ? x.initSizeCT : x.size / TDemeCollection::CTTimeUnit;
    x.isAlive = x.sizeCT != 0.0;
    x.activeListPos = -1;
    if (x.isAncientSample)
      x.numLineages = 0;
    else if (x.numLineages > 0)
      x.addDemeToActiveList(&dc);
  }
}

bool readyToBuild(TDemeCollection const& dc, char const* who) {
  if (dc.ranGen != nullptr && dc.demes != nullptr && dc.activeDemes != nullptr &&
      TDemeCollection::invNChoose2 != nullptr &&
      TDemeCollection::invNChoose2Size > TDemeCollection::iniNumLineages &&
      dc.tree.nodes.size >= 2 * TDemeCollection::iniNumLineages - 1)
    return true;
  batchLine("Error: " + std::string(who) +
            " cannot be built: model, generator, genealogy or coalescence table missing");
  return false;
}

// Both random first trees of the two-locus path.
int buildFastFirstTree(TDemeCollection& dc, bool expected, char const* who) {
  if (!readyToBuild(dc, who)) return 0;
  startRecordedGenealogy(dc);
  activateSampledDemes(dc, true);
  if (TDemeCollection::isInbreeding) {
    for (int d = 0; d < dc.numDemes; ++d) {
      TDeme& x = dc.demes[d];
      if (!x.isAncientSample && x.inbreedingCoef > 0) x.implementInbreeding(dc, 0.0);
    }
  }
  dc.isMigration = dc.numDemes > 1;
  if (dc.isMigration) dc.isMigration = setInitMigrProbaInAllDemes(dc);
  dc.buildEmigrProbaListForAllDemes(true);
  int steps = 0;
  const TGenealogyEnd end = runGenealogy(dc, firstTreeRules(true, expected), steps);
  if (end == TGenealogyEnd::Root) return 1;
  if (end == TGenealogyEnd::Stopped) return -steps;  // the run's stop says so
  const std::string stop = genealogyStopMessage(dc, end);
  if (!stop.empty())
    batchLine(stop);
  else if (end == TGenealogyEnd::DeadDeme)
    batchLine("Simulations did not converge. MRCA not found!");
  return -steps;
}

// Where on a branch of `branch` CT units above `node` a point `offset` above
// the branch start lies: clamped into the branch, and strictly above the
// node itself so that the node's own record is always replayed first.
double pointOnBranch(TNode const& node, double offset, double branch) {
  const double o = std::min(std::max(offset, 0.0), branch);
  if (branch <= 0) return node.time;
  const double top = node.ancestor->time;
  double t = std::min(node.time + o, top);
  if (t <= node.time) t = std::min(std::nextafter(node.time, top), top);
  return t;
}

// Every node of the tree names its own slot entry, whichever replay follows
// (the placement below reads only the entries of the branches it hits).
// After the replay that built this tree from the one named last, only the
// entries and nodes that replay renamed are named again.
void nameEveryNodeInItsSlot(TTree& tree, TDemeCollection& dc) {
  const int numNodes = std::min(tree.nodes.size, dc.numNodeSlots);
  TNodeSlot* slots = dc.nodeSlots;
  const bool sinceOneShape =
      dc.slotsShape != 0 && (dc.slotsShape == tree.shape || dc.slotsShape + 1 == tree.shape);
  if (sinceOneShape) {
    for (int i : dc.renamedSlots) {
      if (i >= numNodes) continue;
      TNode& x = tree.nodes[i];
      x.recTableIndex = i;
      slots[i].node = &x;
    }
  } else {
    TNode* block = tree.nodes.firstBlock(numNodes);
    for (int i = 0; i < numNodes; ++i) {
      TNode& x = block != nullptr ? block[i] : tree.nodes[i];
      x.recTableIndex = i;
      slots[i].node = &x;
    }
  }
  dc.renamedSlots.clear();
  dc.slotsShape = tree.shape;
#ifndef NDEBUG
  for (int i = 0; i < numNodes; ++i)
    assert(slots[i].node == &tree.nodes[i] && tree.nodes[i].recTableIndex == i &&
           "a slot entry renamed by a replay was not noted");
#endif
}

// Up to this many points are found each by a descent from the root;
// more walk the tree once.
constexpr int kPointsFoundByDescent = 16;

// The branch on which point p of the tree length falls, as the post-order
// walk of findRecTimesC orders the branches (first subtree, second subtree,
// then the node's own branch), found from the root by the subtree lengths
// that TTree::length left in the nodes; `offset` is p minus the length of
// the branches before it.  Null when p is not below the tree length.
TNode* branchAtPoint(TNode* root, double p, double& offset) {
  TNode* x = root;
  while (x->left != nullptr && x->right != nullptr) {
    const double first = x->left->subtreeLength;
    if (p < first) {
      x = x->left;
      continue;
    }
    const double both = first + x->right->subtreeLength;
    if (p < both) {
      p -= first;
      x = x->right;
      continue;
    }
    if (x->ancestor == nullptr) return nullptr;  // the root's branch has no length
    offset = p - both;
    return x;
  }
  offset = p;
  return x;
}

// The sorted points of tree.recTimes as locations, each by a descent; the
// points placed (those below the tree length).
int findRecLocationsByDescent(TTree& tree, TDemeCollection& dc, int count) {
  double const* pts = tree.recTimes->data;
  int next = 0;
  for (; next < count; ++next) {
    double offset = 0.0;
    TNode* x = branchAtPoint(tree.root, pts[next], offset);
    if (x == nullptr) break;
    assert(x->position >= 0 && x->position < dc.numNodeSlots &&
           "node position outside the slot table");
    const double branch = x->ancestor->time - x->time;
    TRecLocation loc;
    loc.time = pointOnBranch(*x, offset, branch);
    loc.lowerNodeTime = x->time;
    loc.slot = &dc.nodeSlots[x->position];
    tree.recLocations->Add(loc);
  }
  return next;
}

}  // namespace

// ---------------------------------------------------------------------------
// First trees

int TDemeCollection::buildFirstTreeForRecCT(int const& chromosome) {
  if (CTTimeUnit == 0) {
    batchLine("Size of reference deme is nil. Cannot proceed with coalescent simulations. ");
    return 0;
  }
  if (!readyToBuild(*this, "the first genealogy of the chromosome")) return 0;
  startRecordedGenealogy(*this);
  rescaleEventsCT();
  eventsRescaled = true;
  activateSampledDemes(*this, false);
  // Migration from the initial rates of this model only: nothing carried over
  // from an earlier chromosome, batch or data set.
  isMigration = initIsMigration;
  isMigration = setInitMigrProbaInAllDemes(*this);
  buildEmigrProbaListForAllDemes(true);

  int steps = 0;
  const TGenealogyEnd end = runGenealogy(*this, firstTreeRules(false, false), steps);
  switch (end) {
    case TGenealogyEnd::DeadDeme:
      batchLine("Simulations did not converge. MRCA not found! (" + std::to_string(numLineages) +
                " lineages remaining)");
      return 0;
    case TGenealogyEnd::CannotMeet:
    case TGenealogyEnd::StepLimit:
    case TGenealogyEnd::RecordLimit:
    case TGenealogyEnd::CannotCoalesce:
      batchLine(genealogyStopMessage(*this, end));
      return 0;
    case TGenealogyEnd::EventFailed:
    case TGenealogyEnd::Stopped:  // the run's stop says so
      return 0;
    case TGenealogyEnd::NoRoot:
      batchLine("Simulations did not converge: no MRCA found!");
      return 0;
    case TGenealogyEnd::Root:
      break;
  }
  if (consoleOutput) {
    std::lock_guard<std::mutex> lock(consoleMutex);
    std::cout << "Chrom struct. : " << chromosome << "\nMRCA time on tree at locus 0: "
              << wholeGenerationsForText(tree.root->time * CTTimeUnit) << "\t(0 recs)" << std::endl;
  }
  return 1;
}

int TDemeCollection::buildRandomFirstTreeForRecCTFast() {
  return buildFastFirstTree(*this, false, "the random first genealogy of the four-gamete test");
}

int TDemeCollection::buildExpectedFirstTreeForRecCTFast() {
  return buildFastFirstTree(*this, true, "the expected first genealogy of the four-gamete test");
}

// ---------------------------------------------------------------------------
// Recombination points

void TTree::locateRecombinationsOnTreeC(int count, double treeLength, TDemeCollection* dc) {
  if (count <= 0) {
    numRecs = 0;
    if (recLocations) recLocations->count = 0;
    if (recTimes) recTimes->count = 0;
    return;
  }
  // Both lists double when full, so that many recombinations on one tree
  // (a high rate) cost time linear in their number.
  if (recLocations == nullptr) {
    recLocations = new MY_TArrayAsVector<TRecLocation>(n + 1, 0);
    recLocations->geometric = true;
  } else {
    recLocations->count = 0;
  }
  if (recTimes == nullptr) {
    recTimes = new MY_TArrayAsVector<double>(n + 1, 0);
    recTimes->geometric = true;
  } else {
    recTimes->count = 0;
  }
  numRecs = count;

  GlobalRandom& rg = *dc->ranGen;
  for (int k = 0; k < count; ++k) recTimes->Add(treeLength * rg.uniform());
  std::sort(recTimes->data, recTimes->data + recTimes->count);

  if (dc->nodeSlots == nullptr || dc->numNodeSlots < 2 * n) {
    delete[] dc->nodeSlots;
    dc->nodeSlots = new TNodeSlot[static_cast<size_t>(2 * n)];
    dc->numNodeSlots = 2 * n;
    dc->slotsShape = 0;
  }
  int next = 0;
  if (root != nullptr) {
    nameEveryNodeInItsSlot(*this, *dc);
    if (lengthsShape == shape && count <= kPointsFoundByDescent) {
      next = findRecLocationsByDescent(*this, *dc, count);
    } else {
      double running = 0.0;
      int branchesHit = 0;
      root->findRecTimesC(running, *recTimes, *recLocations, count, next, dc, branchesHit);
    }
    // Points at or past the summed length (rounding, or a uniform of exactly
    // 1) go on the top of the root's child branch of positive length.
    TNode* last = nullptr;
    if (root->right != nullptr && root->time > root->right->time)
      last = root->right;
    else if (root->left != nullptr && root->time > root->left->time)
      last = root->left;
    for (; next < count && last != nullptr; ++next) {
      const double branch = root->time - last->time;
      TRecLocation loc;
      loc.time = pointOnBranch(*last, branch, branch);
      loc.lowerNodeTime = last->time;
      loc.slot = &dc->nodeSlots[last->position];
      recLocations->Add(loc);
    }
  }
  std::sort(recLocations->data, recLocations->data + recLocations->count,
            [](TRecLocation const& a, TRecLocation const& b) { return a.time < b.time; });
  numRecs = recLocations->count;
}

void TNode::findRecTimesC(double& runningLength, MY_TArrayAsVector<double>& points,
                          MY_TArrayAsVector<TRecLocation>& locations, int n, int& next,
                          TDemeCollection* dc, int& branchesHit) {
  // Post-order (first subtree, second subtree, node) without recursion: from
  // a node, the next one is its parent when it is a second child, else the
  // leftmost tip below its sibling.  Stops once every point is placed.
  auto leftmost = [](TNode* x) {
    while (x->left != nullptr && x->right != nullptr) x = x->left;
    return x;
  };
  // The walk keeps its counters in locals and writes them back at the end.
  double running = runningLength;
  int nextPoint = next;
  int hits = branchesHit;
  double const* pts = points.data;
  TNodeSlot* slots = dc->nodeSlots;
  TNode* x = leftmost(this);
  while (nextPoint < n) {
    assert(x->position >= 0 && x->position < dc->numNodeSlots &&
           "node position outside the slot table");
    assert(slots[x->position].node == x && x->recTableIndex == x->position &&
           "slot entry not named");
    if (x->ancestor == nullptr) break;  // the root's branch has no length
    TNode* parent = x->ancestor;
    assert(parent->time >= x->time && "parent younger than its child");
    const double branch = parent->time - x->time;
    running += branch;
    if (running > pts[nextPoint]) {
      // The caller has named every node's slot entry: the walk only reads it.
      TNodeSlot& slot = slots[x->position];
      do {
        TRecLocation loc;
        loc.time = pointOnBranch(*x, pts[nextPoint] - (running - branch), branch);
        loc.lowerNodeTime = x->time;
        loc.slot = &slot;
        locations.Add(loc);
        ++nextPoint;
      } while (nextPoint < n && running > pts[nextPoint]);
      ++hits;
    }
    if (x == this) break;  // the whole subtree is walked
    x = (x == parent->left) ? leftmost(parent->right) : parent;
  }
  runningLength = running;
  next = nextPoint;
  branchesHit = hits;
}

// ---------------------------------------------------------------------------
// Uncalled helpers

double TDemeCollection::computeTimeToNextRelevantRecEvent(int from) {
  MY_TArrayAsVector<TRecLocation> const* locs = tree.recLocations;
  if (locs == nullptr) return MAXFLOAT;
  for (int i = std::max(from, 0); i < tree.numRecs && i < locs->count; ++i) {
    TRecLocation const& loc = locs->data[i];
    if (loc.slot != nullptr && loc.slot->node != nullptr && !loc.slot->node->isDiscarded)
      return loc.time;
  }
  return MAXFLOAT;
}

double TDemeCollection::skipNextInvalidRecEvent(int& i) {
  MY_TArrayAsVector<TRecLocation> const* locs = tree.recLocations;
  if (i < 0) i = 0;
  if (locs == nullptr) return MAXFLOAT;
  for (; i < tree.numRecs && i < locs->count; ++i) {
    TRecLocation const& loc = locs->data[i];
    if (loc.slot != nullptr && loc.slot->node != nullptr && !loc.slot->node->isDiscarded)
      return loc.time;
  }
  return MAXFLOAT;
}

std::ostream& operator<<(std::ostream& os, TRecLocation& loc) {
  os << "time :" << loc.time << " | "
     << "*bottomNode :"
     << (loc.slot != nullptr && loc.slot->node != nullptr ? loc.slot->node->position : -1);
  return os;
}

namespace {

void writeList(std::ostream& os, TNodeArray const& list, bool vnlr) {
  os << (vnlr ? "VNLR (" : "VNL (");
  for (int i = 0; i <= list.lastIndex; ++i) {
    TNode const* x = list.items[i];
    if (i > 0) os << ", ";
    if (x->isDiscarded) os << "D";
    if (vnlr && x->isRecombinant) os << "R";
    os << x->position;
  }
  os << ")\tposInVNL (";
  for (int i = 0; i <= list.lastIndex; ++i) os << (i > 0 ? ", " : "") << list.items[i]->posInVNL;
  os << ")\tposInVNLR (";
  for (int i = 0; i <= list.lastIndex; ++i) os << (i > 0 ? ", " : "") << list.items[i]->posInVNLR;
  os << ")";
}

}  // namespace

void outputPosInVecNodes(TDeme& deme, std::ostream& os) {
  writeList(os, deme.VNL, false);
  os << "\n";
  writeList(os, deme.VNLR, true);
  os << std::endl;
}
