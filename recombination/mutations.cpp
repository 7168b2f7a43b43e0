// Mutation models: DNA (finite sites with transitions and transversions, or
// infinite sites), microsatellites (stepwise or generalised stepwise,
// optionally bounded), standard markers (the allele counts the mutations on
// the path from the root) and SNPs. Every new site adds one column to the
// allele array of every node and one record to the chromosome's site list.
//
// Each walk visits the tree in pre-order; the order of the random draws is
// part of the behaviour (a seed reproduces a data set), so every draw below
// is taken exactly where it is written.
#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "coalescent/deme.h"
#include "coalescent/genealogyLoop.h"
#include "core/public.h"
#include "core/runStop.h"
#include "coalescent/genealgy.h"
#include "recombination/locus.h"
#include "settings/simSettings.h"

namespace {

// The fair bit of the models: true when one raw output of the generator is
// at least 2^63 - 1.
inline bool rawCoin(GlobalRandom& g) { return g.nextRaw() >= 0x7FFFFFFFFFFFFFFFULL; }

// Index in [0, k) from one uniform, the rare u = 1 mapped to k - 1.
inline int64_t randIndex64(GlobalRandom& g, int64_t k) {
  const double u = g.uniform();
  const int64_t i = static_cast<int64_t>(u * static_cast<double>(k));
  return i < k ? i : k - 1;
}

// Poisson count of mutations on a branch, as an int.
inline int branchMutations(GlobalRandom& g, double mean) {
  const double m = g.PoissonDistributionValue(mean);
  int n = 0;
  return truncateInto(m, n) ? n : INT_MAX;
}

// Largest number of DNA hits drawn for one block; more cannot be stored.
// Microsatellite and standard blocks are capped at as many mutations.
constexpr int64_t kMaxHitsPerBlock = INT_MAX / 2;

// Sites that `hits` hits on `sites` sites open: each hit is a site with -I,
// else the hits at one position make one site.
double maxDNASites(double hits, double sites) {
  return TSimSettings::useInfiniteSiteModel != 0 ? hits : std::min(hits, sites);
}

// Bytes of the hit lists per hit (its position, in a list that may have
// grown to twice its count, and its time), and bytes per site until the
// data set is written: its record, its root state and, when every site
// stays in memory (-k 0), the states of the tips, in rows that may have a
// third of their room still unused: 2-bit cells when the run allows small
// cells and every block of the chromosome is DNA or SNP (`twoBit`), 16-bit
// ones otherwise (a block of another type widens the rows, its DNA columns
// with them).
constexpr double kBytesPerDNAHit = 2 * sizeof(int64_t) + sizeof(double);
double bytesPerDNASite(TTree const& tree, bool twoBit) {
  double bytes = sizeof(TPolymSiteInfo) + sizeof(short);
  const double cell = twoBit ? 0.25 : static_cast<double>(sizeof(short));
  if (TSimSettings::numPolSitesToKeepInMemory == 0) bytes += cell * 1.5 * tree.n;
  return bytes;
}

// Mutations expected on the loci of the block walked so far along a
// recombining chromosome, the locus at `position` on the tree in force
// (of length treeLength) included.
double expectedAtWalkLocus(TDemeCollection& dc, long position, TBlock const& block) {
  if (position == block.firstMarker) dc.blockExpectedMutations = 0;
  dc.blockExpectedMutations += block.mutRate * TDemeCollection::CTTimeUnit * dc.treeLength;
  return dc.blockExpectedMutations;
}

// New state of a DNA site hit once: a transition with the given
// probability, otherwise a transversion to either state of the other pair.
inline short mutateDNAState(short s, double transitionProb, GlobalRandom& g) {
  if (g.uniform() <= transitionProb) return static_cast<short>(s ^ 1);
  return static_cast<short>((s < 2 ? 2 : 0) + (rawCoin(g) ? 1 : 0));
}

// One step of a microsatellite from state x.
long microsatStep(long x, bool bounded, double p, TDemeCollection& dc) {
  GlobalRandom& g = *dc.ranGen;
  const long lo = dc.microsatMin, hi = dc.microsatMax;
  if (p > 0) {
    long size = 1;
    if (p >= 1e-10 && p < 1) {
      const double u = g.uniform();
      if (u != 0) {
        const double k = std::floor(std::log(u) / std::log(p)) + 1;
        size = k >= 1e9 ? 1000000000L : static_cast<long>(k);
      }
    }
    if (!bounded) return rawCoin(g) ? x - size : x + size;
    bool up;
    if (x <= lo)
      up = true;
    else if (x >= hi)
      up = false;
    else
      up = rawCoin(g);
    x = up ? x + size : x - size;
    return x < lo ? lo : (x > hi ? hi : x);
  }
  if (bounded && x <= lo) return x + 1;
  if (bounded && x >= hi) return x - 1;
  return rawCoin(g) ? x + 1 : x - 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sites and states

void TDemeCollection::openSite(long const& position, int dataType, long& column) {
  TNode* root = tree.root;
  const int keep = TSimSettings::numPolSitesToKeepInMemory;
  if (keep != 0 && root->polymSites && root->polymSites->count == keep) {
    writePolymLociToTempFiles();
    tree.flushPolymSites();
    column = 0;
  }
  if (root->polymSites) root->polymSites->Add(0);
  TPolymSiteInfo site;
  site.position = position;
  site.dataType = dataType;
  site.baseOrder =
      dataType == DNA ? static_cast<unsigned char>(ranGen->randIndex(kNumLetterRows)) : 0;
  if (curPolSitesInfo) curPolSitesInfo->Add(site);
}

bool TDemeCollection::tipColumnsMatchRoot() const {
  // A one-tip tree has no branch: its root is its tip, whose states are 0.
  if (tree.root == nullptr || tree.root->polymSites == nullptr || tree.n < 2) return true;
  return tree.tipStates.columns == tree.root->polymSites->count;
}

int TDemeCollection::tipOf(TNode const* node) const {
  const int t = node->position;
  if (t < 0 || t >= tree.tipStates.numTips) return -1;
  assert(tree.nodes.at(t) == node && "a node of a tip's position is that tip");
  return t;
}

int TDemeCollection::openTipColumn(int dataType) {
  // Microsatellite states keep 16 bits, standard alleles and the other
  // markers 8 bits at least; DNA and SNP states fit 2.
  if (dataType == MICROSAT)
    tree.tipStates.widen();
  else if (dataType != DNA && dataType != SNP)
    tree.tipStates.unpack();
  reserveTipRows(tree.tipStates.columns + 1);
  return tree.tipStates.openZeroedColumn(narrowLoci);
}

void TDemeCollection::keepNodeState(TNode& node, TNode const* parent, short s) {
  const int t = tipOf(&node);
  if (t >= 0) {
    tree.tipStates.set(t, tree.tipStates.columns - 1, s);
    return;
  }
  if (node.polymSites == nullptr) return;
  if (parent == nullptr)
    node.polymSites->data[node.polymSites->count - 1] = s;  // the root's column is open
  else
    node.polymSites->Add(s);
}

short TDemeCollection::saturatedState(long value) {
  if (value >= SHRT_MIN && value <= SHRT_MAX) return static_cast<short>(value);
  if (!standardSaturated) {
    standardSaturated = true;
    std::lock_guard<std::mutex> lock(consoleMutex);
    std::cerr << "Allele state beyond " << (value > 0 ? SHRT_MAX : SHRT_MIN) << " on chromosome "
              << curChrom + 1 << ": states are kept at that bound for this data set" << std::endl;
  }
  return static_cast<short>(value > 0 ? SHRT_MAX : SHRT_MIN);
}

// ---------------------------------------------------------------------------
// Limits of the work and memory of a block

double TDemeCollection::siteMemoryLimit() {
  if (siteMemoryBytes == 0) {
    const double memory = physicalMemoryBytes();
    siteMemoryBytes = memory > 0 ? memory : HUGE_VAL;
  }
  return siteMemoryBytes;
}

void TDemeCollection::setChromosomeCellBound(MY_TArrayAsVector<TBlock> const& blocks) {
  chromosomeWidensTipRows = false;
  for (int b = 0; b < blocks.count; ++b)
    if (blocks.data[b].dataType != DNA && blocks.data[b].dataType != SNP)
      chromosomeWidensTipRows = true;
}

bool TDemeCollection::dnaHitsCanBeStored(double expectedHits, long sites) {
  const double bytes = expectedHits * kBytesPerDNAHit +
                       maxDNASites(expectedHits, static_cast<double>(sites)) *
                           bytesPerDNASite(tree, narrowLoci && !chromosomeWidensTipRows);
  blockExpectedMutations += expectedHits;
  const bool tooMany = blockExpectedMutations > static_cast<double>(kMaxHitsPerBlock);
  if (!tooMany && !(bytes > siteMemoryLimit())) return true;
  {
    std::lock_guard<std::mutex> lock(consoleMutex);
    std::cerr << "Too many DNA mutations (" << (tooMany ? blockExpectedMutations : expectedHits)
              << " expected) on chromosome " << curChrom + 1 << ": "
              << (tooMany ? "" : "more than the memory of this computer can hold; ")
              << "the data set cannot be stored" << std::endl;
  }
  siteDataFailed = true;
  return false;
}

bool TDemeCollection::markerMutationsWithinCap(double expected, char const* model) {
  if (!(expected > static_cast<double>(kMaxHitsPerBlock))) return true;
  {
    std::lock_guard<std::mutex> lock(consoleMutex);
    std::cerr << "Too many " << model << " mutations (" << expected << " expected) on chromosome "
              << curChrom + 1 << ": the data set cannot be simulated" << std::endl;
  }
  siteDataFailed = true;
  return false;
}

void TTree::resetMutationCounts() {
  for (int i = 0; i < nodes.capacity; ++i) nodes[i].numMut = 0;
}

namespace {

// The parent's state of the column being built (an inner node's, kept in
// its array).
inline short parentState(TNode const* parent) {
  assert(parent->polymSites && parent->polymSites->count > 0 &&
         "a node is visited after its parent opened the column");
  return parent->polymSites->data[parent->polymSites->count - 1];
}

// At the root the site's column is opened, the tips' with it, and the
// state is 0; below it the state starts as the parent's.
inline short openOrInheritState(TNode const* parent, long position, int dataType,
                                TDemeCollection* dc) {
  if (parent != nullptr) return parentState(parent);
  long column = 0;
  dc->openSite(position, dataType, column);
  dc->openTipColumn(dataType);
  return 0;
}

// The mutations of the left then the right child branch, each drawn just
// before recurse(child, mutations) carries them down; the sum it returns.
template <class Recurse>
long placeOnChildBranches(TNode& node, double mutRate, TDemeCollection* dc, Recurse recurse) {
  if (node.left == nullptr || node.right == nullptr) return 0;
  long placed = 0;
  for (TNode* child : {node.left, node.right}) {
    const int m = branchMutations(
        *dc->ranGen, (node.time - child->time) * mutRate * TDemeCollection::CTTimeUnit);
    placed += recurse(child, m);
  }
  return placed;
}

}  // namespace

// ---------------------------------------------------------------------------
// Chromosome

long TDemeCollection::sprinkleMutationsNoRec(TSimSettings const& s, int structure, int chromosome) {
  if (consoleOutput) {
    std::lock_guard<std::mutex> lock(consoleMutex);
    if (tree.root)
      std::cout << "MRCA time for non-recombining chromosome structure " << chromosome << ": "
                << wholeGenerationsForText(tree.root->time * CTTimeUnit) << "\n";
    else
      std::cerr << "Simulations did not converge. No MRCA found!" << std::endl;
  }
  if (tree.root == nullptr) return 0;
  tree.resetMutationCounts();
  if (tree.root->polymSites == nullptr) return 0;  // no allele arrays (spectra only)
  if (s.numBlocks == nullptr || s.blocks == nullptr || s.numBlocks[structure] < 1) return 0;
  MY_TArrayAsVector<TBlock> const& blocks = s.blocks[structure];
  setChromosomeCellBound(blocks);
  long total = 0;
  // A stop ends the placement between two blocks and inside the steps of a
  // block; the caller drops the chromosome.
  for (int b = 0; b < blocks.count && !dataSetStopped() && !stopRequested(); ++b) {
    TBlock const& block = blocks.data[b];
    switch (block.dataType) {
      case MICROSAT:
        total += sprinkleMicrosatMutationsNoRec(block);
        break;
      case DNA: {
        blockExpectedMutations = 0;
        bool stopped = false;
        const double treeLen = tree.root->calcTreeSizeCUnlessStopped(stopped);
        if (stopped) return total;
        total += sprinkleDNAMutationsNoRec(block.firstMarker, block.lastMarker + 1, block.mutRate,
                                           block.transitionRate, treeLen);
        break;
      }
      case SNP:
        total += sprinkleSNPMutationsNoRec(block);
        break;
      case STANDARD:
        total += sprinkleStandardMutationsNoRec(block);
        break;
      default:
        break;
    }
  }
  return total;
}

// ---------------------------------------------------------------------------
// DNA

long TDemeCollection::sprinkleDNAMutationsNoRec(TBlock const& block) {
  if (tree.root == nullptr) return 0;
  blockExpectedMutations = 0;
  return sprinkleDNAMutationsNoRec(block.firstMarker, block.lastMarker + 1, block.mutRate,
                                   block.transitionRate, tree.root->calcTreeSizeC());
}

bool TDemeCollection::sortHitPositions(long first, long nSites, int n) {
  int64_t* hits = hitPositions.data;
  if (nSites > n) {
    std::sort(hits, hits + n);
    return true;
  }
  // More hits than sites (a high mutation rate): the hits of each site are
  // counted and written back in site order, in time linear in the hits and
  // with a look at the stop between runs of them.
  std::vector<int> perSite(static_cast<size_t>(nSites), 0);
  for (int h = 0; h < n; ++h) {
    if ((h & (kStepsBetweenStopChecks - 1)) == 0 && h > 0 && stopRequested()) return false;
    ++perSite[static_cast<size_t>(hits[h] - first)];
  }
  int h = 0;
  for (long site = 0; site < nSites; ++site)
    for (int k = perSite[static_cast<size_t>(site)]; k > 0; --k) hits[h++] = first + site;
  return true;
}

long TDemeCollection::sprinkleDNAMutationsNoRec(long const& first, long const& end,
                                                double const& mutRate, double const& transitionProb,
                                                double const& treeLen) {
  const long nSites = end - first;
  if (nSites <= 0 || tree.root == nullptr) return 0;
  const double expected = mutRate * CTTimeUnit * (treeLen * nSites);
  if (!dnaHitsCanBeStored(expected, nSites)) return 0;
  const double drawn = ranGen->PoissonDistributionValue(expected);
  if (drawn > static_cast<double>(kMaxHitsPerBlock)) {
    {
      std::lock_guard<std::mutex> lock(consoleMutex);
      std::cerr << "Too many DNA mutations (" << drawn << ") on chromosome " << curChrom + 1
                << ": the data set cannot be stored" << std::endl;
    }
    siteDataFailed = true;
    return 0;
  }
  const int n = static_cast<int>(drawn);
  if (n == 0) return 0;
  // The list of hits grows by doubling, so that its total cost is linear;
  // every slot used is written below, so the new block is not zeroed first.
  hitPositions.count = 0;
  if (hitPositions.lim < n)
    hitPositions.reserveUnset(n > INT_MAX / 2 - 1 ? n : std::max(n, 2 * hitPositions.lim));
  // Millions of hits (a high mutation rate) take seconds: a stop is seen
  // as in the event loop, and the segment then gets no site.
  for (int h = 0; h < n; ++h) {
    if ((h & (kStepsBetweenStopChecks - 1)) == 0 && h > 0 && stopRequested()) return 0;
    hitPositions.Add(first + randIndex64(*ranGen, nSites));
  }
  // Positions are integers: any sort leaves them in the one ascending order.
  if (!sortHitPositions(first, nSites, n)) return 0;  // stopped

  TNode* root = tree.root;
  long column = root->polymSites ? root->polymSites->count : 0;
  // At most n sites, and no more than the block's sites unless each hit is
  // a site: their records and their root states (no more than -k of them
  // in memory) get the room at once instead of growing site by site.
  const int keep = TSimSettings::numPolSitesToKeepInMemory;
  const int maxSites = static_cast<int>(maxDNASites(n, nSites));
  if (curPolSitesInfo && curPolSitesInfo->count <= INT_MAX - maxSites)
    curPolSitesInfo->reserveUnset(curPolSitesInfo->count + maxSites);
  if (root->polymSites && root->polymSites->count <= INT_MAX - maxSites) {
    const int rootRoom = root->polymSites->count + maxSites;
    root->polymSites->reserveUnset(keep > 0 && keep < rootRoom ? keep : rootRoom);
  }
  if (placeSingleHitSites(n, transitionProb, treeLen, column)) {
    numMutations += n;
    return n;
  }
  // The walk and the room of the tips visit every node or tip of the tree
  // (seconds for millions of genes) and look at the stop as they go; a stop
  // leaves the chromosome to be dropped by its caller.
  if (!buildPreorderWalk()) return 0;
  // Without a spill of the columns to the temporary site files inside the
  // block, every tip's list gets the room of its zeroed columns first (one
  // per site the hits can make: many hits share a site at a high rate), and
  // a site writes only the tips below its mutations.
  const bool inPlace =
      root->polymSites && (keep == 0 || column + n <= keep) && reserveTipColumns(maxSites);
  if (stopRequested()) return 0;
  const long base = inPlace ? walkTipBase() : -1;
  const bool eachHitASite = TSimSettings::useInfiniteSiteModel != 0;
  long sites = 0;
  // What a site costs is not told by its hits: one hit near the root writes
  // the state of millions of tips, a thousand hits on a small subtree write
  // a few. So the stop is looked at before every site, and while a site
  // writes its tips, every kStepsBetweenStopChecks of them (placeDNASite).
  // Stopped, the chromosome is dropped by its caller.
  for (int h = 0; h < n;) {
    if (stopRequested()) return 0;
    long position = hitPositions.data[h];
    int k = 1;
    if (!eachHitASite)
      while (h + k < n && hitPositions.data[h + k] == position) ++k;
    hitTimes.count = 0;
    for (int j = 0; j < k; ++j) hitTimes.Add(treeLen * ranGen->uniform());
    // Finite times (the tree length is): any sort gives the one ascending
    // order.
    std::sort(hitTimes.data, hitTimes.data + k);
    if (!placeDNASite(position, k, transitionProb, column, inPlace ? base + sites : -1)) return 0;
    ++column;
    ++sites;
    h += k;
  }
  if (inPlace) tree.tipStates.columns += static_cast<int>(sites);
  assert(tipColumnsMatchRoot() && "every site in memory has a column of the tips");
  numMutations += n;
  return n;
}

namespace {

// A segment of at most this many hits walks only the part of the tree its
// hits reach; more hits build the whole walk once.
constexpr int kMaxPartialWalkHits = 16;

// No two hits of the sorted list share a position.
bool distinctPositions(MY_TArrayAsVector<int64_t> const& hits, int n) {
  for (int h = 1; h < n; ++h)
    if (hits.data[h] == hits.data[h - 1]) return false;
  return true;
}

// The tree below the root is the genealogy of all n tips: n - 1
// coalescences, the last one the root, so that the tips of the walk are
// nodes 0 .. n - 1.
bool wholeGenealogy(TTree& tree) {
  return tree.n >= 2 && tree.numCoalEvents == tree.n - 1 && tree.root != nullptr &&
         tree.root == tree.nodes.at(2 * tree.n - 2) && tree.root->polymSites != nullptr &&
         tree.nodes.firstBlock(tree.n) != nullptr;
}

}  // namespace

bool TDemeCollection::reserveSampleColumns(int n) {
  TTipStates& rows = tree.tipStates;
  if (tree.nodes.firstBlock(tree.n) == nullptr || rows.numTips != tree.n ||
      rows.columns > INT_MAX - n)
    return false;
  reserveTipRows(rows.columns + n);
  rows.zeroColumns(rows.columns, rows.columns + n);
  return true;
}

int TDemeCollection::hitWalkSlot(double t) {
  TNode** __restrict nodes = hitWalkNodes.data;
  double* __restrict running = hitWalkRunning.data;
  int walked = hitWalkNodes.count;
  if (walked > 1) {
    if (hitWalkSorted) {
      if (t <= running[walked - 1])
        return static_cast<int>(std::lower_bound(running + 1, running + walked, t) - running);
    } else {
      for (int s = 1; s < walked; ++s)
        if (t <= running[s]) return s;
    }
  }
  // More slots of the pre-order walk (node, first subtree, second subtree),
  // each running length the sum of the branches met so far in that order.
  TNode** __restrict pendingNodes = hitWalkPending.data;
  TNode** __restrict pendingParents = hitWalkPendingParents.data;
  int pending = hitWalkPending.count;
  const int room = hitWalkNodes.lim;
  const int pendingRoom = hitWalkPending.lim;
  bool sorted = hitWalkSorted;
  int found = -1;
  while (pending > 0 && walked < room) {
    --pending;
    TNode* node = pendingNodes[pending];
    TNode const* parent = pendingParents[pending];
    const int slot = walked++;
    nodes[slot] = node;
    double r = 0.0;
    if (parent != nullptr) {
      const double length = parent->time - node->time;
      r = running[slot - 1] + length;
      if (length < 0) sorted = false;
    }
    running[slot] = r;
    if (node->left != nullptr && node->right != nullptr && pending + 2 <= pendingRoom) {
      pendingNodes[pending] = node->right;
      pendingParents[pending++] = node;
      pendingNodes[pending] = node->left;
      pendingParents[pending++] = node;
    }
    if (slot >= 1 && t <= r) {
      found = slot;
      break;
    }
  }
  hitWalkNodes.count = hitWalkRunning.count = walked;
  hitWalkPending.count = hitWalkPendingParents.count = pending;
  hitWalkSorted = sorted;
  return found;
}

// Each site opens its column, draws its hit time and, when the hit falls on
// the tree, the new state of the node below it, as placeDNASite does with a
// single hit; the tips below that node take the state, the others 0.
bool TDemeCollection::placeSingleHitSites(int n, double transitionProb, double treeLen,
                                          long& column) {
  const bool eachHitASite = TSimSettings::useInfiniteSiteModel != 0;
  if (n > kMaxPartialWalkHits || !std::isfinite(treeLen) || !wholeGenealogy(tree) ||
      !(eachHitASite || distinctPositions(hitPositions, n)))
    return false;
  const int room = 2 * tree.n;
  hitWalkNodes.reserveUnset(room);
  hitWalkRunning.reserveUnset(room);
  hitWalkPending.reserveUnset(room);
  hitWalkPendingParents.reserveUnset(room);
  hitWalkBelow.reserveUnset(room);
  hitWalkNodes.count = hitWalkRunning.count = 0;
  hitWalkPending.data[0] = tree.root;
  hitWalkPendingParents.data[0] = nullptr;
  hitWalkPending.count = hitWalkPendingParents.count = 1;
  hitWalkSorted = true;

  const int keep = TSimSettings::numPolSitesToKeepInMemory;
  const bool inPlace = (keep == 0 || column + n <= keep) && reserveSampleColumns(n);
  TTipStates& rows = tree.tipStates;
  const int base = rows.columns;
  GlobalRandom& g = *ranGen;
  for (int h = 0; h < n; ++h) {
    const long position = hitPositions.data[h];
    const double t = treeLen * g.uniform();
    openSite(position, DNA, column);
    const int slot = hitWalkSlot(t);
    TNode* hit = slot >= 1 ? hitWalkNodes.data[slot] : nullptr;
    short state = 0;
    if (hit != nullptr) {
      ++hit->numMut;
      state = mutateDNAState(0, transitionProb, g);
    }
    const int c = inPlace ? base + h : openTipColumn(DNA);
    if (hit != nullptr) {
      // The tips below the mutated node.
      TNode** stack = hitWalkBelow.data;
      int depth = 0;
      stack[depth++] = hit;
      while (depth > 0) {
        TNode* x = stack[--depth];
        if (x->left == nullptr || x->right == nullptr) {
          const int tip = tipOf(x);
          if (tip >= 0) rows.set(tip, c, state);
        } else if (depth + 2 <= room) {
          stack[depth++] = x->right;
          stack[depth++] = x->left;
        }
      }
    }
    ++column;
  }
  if (inPlace) rows.columns += n;
  return true;
}

namespace {

// Every array of the walk gets room for at least `slots` slots (the tip
// ranks one more); the slots in use are kept.
void reserveWalk(TDemeCollection& dc, int slots) {
  dc.walkNodes.reserveUnset(slots);
  dc.walkParents.reserveUnset(slots);
  dc.walkLengths.reserveUnset(slots);
  dc.walkRunning.reserveUnset(slots);
  dc.walkEnd.reserveUnset(slots);
  dc.walkTips.reserveUnset(slots);
  dc.walkTipRank.reserveUnset(slots + 1);
  dc.walkPending.reserveUnset(slots);
  dc.walkPendingParents.reserveUnset(slots);
}

// What walkIntoArrays returns when it saw a stop.
constexpr int kWalkStopped = -2;

// The walk of the tree below `root` into arrays of `room` slots; returns the
// number of slots, -1 when the arrays have no room for the walk, or
// kWalkStopped when a stop was seen (looked at every kStepsBetweenStopChecks
// slots). walkRunningSorted is cleared on a negative branch.
int walkIntoArrays(TDemeCollection& dc, TNode* root, int room, int& tipCount) {
  TNode** __restrict nodes = dc.walkNodes.data;
  int* __restrict parents = dc.walkParents.data;
  double* __restrict lengths = dc.walkLengths.data;
  double* __restrict running = dc.walkRunning.data;
  int* __restrict ends = dc.walkEnd.data;
  int* __restrict tips = dc.walkTips.data;
  int* __restrict ranks = dc.walkTipRank.data;
  TNode** __restrict pendingNodes = dc.walkPending.data;
  int* __restrict pendingParents = dc.walkPendingParents.data;
  bool sorted = true;
  int slots = 0;
  int tipsSeen = 0;
  int pending = 1;
  pendingNodes[0] = root;
  pendingParents[0] = -1;
  while (pending > 0) {
    if (slots >= room || pending + 2 > room) return -1;
    if ((slots & (kStepsBetweenStopChecks - 1)) == 0 && slots > 0 && stopRequested())
      return kWalkStopped;
    --pending;
    TNode* node = pendingNodes[pending];
    const int parent = pendingParents[pending];
    const int slot = slots++;
    nodes[slot] = node;
    parents[slot] = parent;
    const double length = parent < 0 ? 0.0 : nodes[parent]->time - node->time;
    lengths[slot] = length;
    running[slot] = parent < 0 ? 0.0 : running[slot - 1] + length;
    if (length < 0) sorted = false;
    ends[slot] = slot + 1;
    ranks[slot] = tipsSeen;
    if (node->left == nullptr || node->right == nullptr) {
      if (slot > 0) tips[tipsSeen++] = slot;
      continue;
    }
    pendingNodes[pending] = node->right;
    pendingParents[pending++] = slot;
    pendingNodes[pending] = node->left;
    pendingParents[pending++] = slot;
  }
  for (int i = slots - 1; i > 0; --i)
    if (ends[parents[i]] < ends[i]) ends[parents[i]] = ends[i];
  ranks[slots] = tipsSeen;
  if (!sorted) dc.walkRunningSorted = false;
  tipCount = tipsSeen;
  return slots;
}

}  // namespace

// The walk visits a node, then its first subtree, then its second, with a
// stack of pending nodes instead of recursion; the running length adds each
// branch in that order. The end of each subtree is found afterwards: going
// back from the last slot, a slot's end is final when it is met and passes
// on to its parent. Arrays too small for the walk grow and it starts again.
bool TDemeCollection::buildPreorderWalk() {
  walkRunningSorted = true;
  int room = std::max(walkNodes.lim, 2 * tree.n);
  reserveWalk(*this, room);
  int slots = 0;
  int tips = 0;
  if (tree.root) {
    while ((slots = walkIntoArrays(*this, tree.root, room, tips)) < 0) {
      if (slots == kWalkStopped) {
        walkNodes.count = walkTips.count = 0;
        return false;
      }
      walkRunningSorted = true;
      room *= 2;
      reserveWalk(*this, room);
    }
  } else {
    walkTipRank.data[0] = 0;
  }
  walkNodes.count = walkParents.count = walkLengths.count = slots;
  walkRunning.count = walkEnd.count = slots;
  walkTips.count = tips;
  walkTipRank.count = slots + 1;
  walkStates.count = 0;
  walkStates.reserveUnset(slots);
  std::fill(walkStates.data, walkStates.data + slots, static_cast<short>(0));
  walkStates.count = slots;
  return true;
}

bool TDemeCollection::reserveTipColumns(int n) {
  TTipStates& rows = tree.tipStates;
  if (rows.columns > INT_MAX - n) return false;
  // Every leaf of the walk is a tip; the rows in walk order, for the sites
  // to write the tips below their hits.
  walkTipRows.count = 0;
  walkTipRows.reserveUnset(walkTips.count);
  for (int t = 0; t < walkTips.count; ++t)
    if (tipOf(walkNodes.data[walkTips.data[t]]) < 0) return false;
  reserveTipRows(rows.columns + n);
  rows.zeroColumns(rows.columns, rows.columns + n);
  for (int t = 0; t < walkTips.count; ++t) {
    if ((t & (kStepsBetweenStopChecks - 1)) == 0 && t > 0 && stopRequested()) return false;
    walkTipRows.data[t] = rows.row(walkNodes.data[walkTips.data[t]]->position);
  }
  walkTipRows.count = walkTips.count;
  return true;
}

long TDemeCollection::walkTipBase() const { return tree.tipStates.columns; }

int TDemeCollection::drawSiteHits(int k, double const& transitionProb) {
  siteHitSlots.count = siteHitStates.count = siteHitUp.count = 0;
  double const* running = walkRunning.data;
  int const* ends = walkEnd.data;
  const int slots = walkNodes.count;
  GlobalRandom& g = *ranGen;
  int slot = 1;
  for (int h = 0; h < k; ++h) {
    // The first slot whose running length reaches the hit's time, as the
    // walk down the tree would meet it.
    const double t = hitTimes.data[h];
    if (walkRunningSorted) {
      slot = static_cast<int>(std::lower_bound(running + slot, running + slots, t) - running);
    } else {
      while (slot < slots && !(t <= running[slot])) ++slot;
    }
    if (slot >= slots) break;  // beyond the walk's length: never met
    ++walkNodes.data[slot]->numMut;
    int last = siteHitSlots.count - 1;
    if (last >= 0 && siteHitSlots.data[last] == slot) {
      siteHitStates.data[last] = mutateDNAState(siteHitStates.data[last], transitionProb, g);
      continue;
    }
    // The nearest mutated ancestor is on the chain of the last entry.
    int up = last;
    while (up >= 0 && ends[siteHitSlots.data[up]] <= slot) up = siteHitUp.data[up];
    const short parentState = up >= 0 ? siteHitStates.data[up] : 0;
    siteHitSlots.Add(slot);
    siteHitUp.Add(up);
    siteHitStates.Add(mutateDNAState(parentState, transitionProb, g));
  }
  return siteHitSlots.count;
}

// The states of the tips: 0, but below a mutated node the state it leaves;
// in walk order a nested mutation overwrites the range of its ancestor.
bool TDemeCollection::placeDNASite(long const& position, int k, double const& transitionProb,
                                   long& column, long base) {
  openSite(position, DNA, column);
  const int hits = drawSiteHits(k, transitionProb);
  TNode* const* nodes = walkNodes.data;
  int const* tips = walkTips.data;
  int const* rank = walkTipRank.data;
  if (base >= 0) {
    if (tree.tipStates.wide) return writeHitTips<short>(hits, base);
    if (tree.tipStates.packed) return writeHitTips<TPackedCell>(hits, base);
    return writeHitTips<signed char>(hits, base);
  }
  siteTipStates.count = 0;
  for (int t = 0; t < walkTips.count; ++t) siteTipStates.Add(0);
  short* states = siteTipStates.data;
  for (int e = 0; e < hits; ++e) {
    const int slot = siteHitSlots.data[e];
    std::fill(states + rank[slot], states + rank[walkEnd.data[slot]], siteHitStates.data[e]);
  }
  const int c = openTipColumn(DNA);
  for (int t = 0; t < walkTips.count; ++t) {
    const int tip = tipOf(nodes[tips[t]]);
    if (tip >= 0) tree.tipStates.set(tip, c, states[t]);
  }
  return true;
}

namespace {

// State s to cell `column` of a tip's row of Cell cells (TPackedCell: of
// 2-bit cells).
template <class Cell>
inline void storeCell(void* row, long column, short s) {
  static_cast<Cell*>(row)[column] = static_cast<Cell>(s);
}
template <>
inline void storeCell<TPackedCell>(void* row, long column, short s) {
  assert(s >= 0 && s <= 3 && "a DNA state fits a 2-bit cell");
  setPackedState(static_cast<unsigned char*>(row), static_cast<int>(column), s);
}

}  // namespace

// A hit near the root reaches millions of tips, each a row of its own in
// memory: the stop is looked at between runs of them.
template <class Cell>
bool TDemeCollection::writeHitTips(int hits, long base) {
  void* const* rows = walkTipRows.data;
  int const* rank = walkTipRank.data;
  for (int e = 0; e < hits; ++e) {
    const int slot = siteHitSlots.data[e];
    const short s = siteHitStates.data[e];
    const int end = rank[walkEnd.data[slot]];
    for (int from = rank[slot]; from < end; from += kStepsBetweenStopChecks) {
      if (from > rank[slot] && stopRequested()) return false;
      const int to = static_cast<int>(std::min<int64_t>(end, from + kStepsBetweenStopChecks));
      for (int t = from; t < to; ++t) storeCell<Cell>(rows[t], base, s);
    }
  }
  return true;
}

namespace {

// Poisson count with the generator's algorithm; exp(-mean) of small means
// is taken from the walk instead of being recomputed for every locus.
inline int walkPoisson(GlobalRandom& g, double mean, double expMinusMean) {
  if (!(mean >= 0.0) || mean >= 12.0 || std::isinf(mean)) return branchMutations(g, mean);
  int k = -1;
  double t = 1.0;
  do {
    t *= g.uniform();
    ++k;
  } while (t > expMinusMean);
  return k;
}

}  // namespace

double TDemeCollection::setWalkRate(double mutRate) {
  walkMeans.count = walkExpMeans.count = 0;
  double sum = 0;
  for (int i = 0; i < walkNodes.count; ++i) {
    const double mean = walkLengths.data[i] * mutRate * CTTimeUnit;
    walkMeans.Add(mean);
    walkExpMeans.Add(mean >= 0.0 && mean < 12.0 ? std::exp(-mean) : 0.0);
    sum += mean;
  }
  return sum;
}

long TDemeCollection::placeMicrosatLocus(long const& position, int rangeConstraint,
                                         double geomParam) {
  long column = 0;
  openSite(position, MICROSAT, column);
  const int c = openTipColumn(MICROSAT);
  tree.root->numMut = 0;
  const bool bounded = rangeConstraint != 0;
  short* states = walkStates.data;
  states[0] = 0;
  long placed = 0;
  for (int i = 1; i < walkNodes.count; ++i) {
    TNode* node = walkNodes.data[i];
    const int m = walkPoisson(*ranGen, walkMeans.data[i], walkExpMeans.data[i]);
    short s = states[walkParents.data[i]];
    if (m > 0) {
      long x = s;
      for (int j = 0; j < m; ++j) x = microsatStep(x, bounded, geomParam, *this);
      s = saturatedState(x);
    }
    node->numMut = m;
    states[i] = s;
    keepWalkState(*node, c, s);
    placed += m;
  }
  return placed;
}

long TDemeCollection::placeStandardLocus(long const& position) {
  long column = 0;
  openSite(position, STANDARD, column);
  const int c = openTipColumn(STANDARD);
  tree.root->numMut = 0;
  short* states = walkStates.data;
  states[0] = 0;
  long placed = 0;
  for (int i = 1; i < walkNodes.count; ++i) {
    TNode* node = walkNodes.data[i];
    const int m = walkPoisson(*ranGen, walkMeans.data[i], walkExpMeans.data[i]);
    short s = states[walkParents.data[i]];
    if (m > 0) s = saturatedState(static_cast<long>(s) + m);
    node->numMut = m;
    states[i] = s;
    keepWalkState(*node, c, s);
    placed += m;
  }
  return placed;
}

long TNode::newAddMultipleDNAMutations(long& position, long& column, int const& numHits,
                                       int& nextHit, MY_TArrayAsVector<double>& times,
                                       double& runningLength, double const& transitionProb,
                                       TNode const* parent, TDemeCollection* dc) {
  long placed = 0;
  if (parent == nullptr) {
    dc->openSite(position, DNA, column);
    dc->openTipColumn(DNA);
  } else {
    short s = parentState(parent);
    runningLength += parent->time - time;
    while (nextHit < numHits && times.data[nextHit] <= runningLength) {
      ++numMut;
      s = mutateDNAState(s, transitionProb, *dc->ranGen);
      ++nextHit;
      ++placed;
    }
    dc->keepNodeState(*this, parent, s);
  }
  if (left == nullptr || right == nullptr) return placed;
  placed += left->newAddMultipleDNAMutations(position, column, numHits, nextHit, times,
                                             runningLength, transitionProb, this, dc);
  placed += right->newAddMultipleDNAMutations(position, column, numHits, nextHit, times,
                                              runningLength, transitionProb, this, dc);
  return placed;
}

// ---------------------------------------------------------------------------
// Microsatellites

void TDemeCollection::setMicrosatBounds(int R) {
  if (R == 0) {
    microsatMin = microsatMax = 0;
  } else if (R % 2 != 0) {
    microsatMin = (1 - R) / 2;
    microsatMax = (R - 1) / 2;
  } else {
    microsatMax = R / 2;
    microsatMin = 1 - R / 2;
  }
}

long TDemeCollection::sprinkleMicrosatMutationsNoRec(TBlock const& block) {
  setMicrosatBounds(block.rangeConstraint);
  if (!buildPreorderWalk()) return 0;  // stopped
  const double perLocus = setWalkRate(block.mutRate);
  if (!markerMutationsWithinCap(perLocus * static_cast<double>(block.numMarkers), "microsatellite"))
    return 0;
  long total = 0;
  long position = block.firstMarker;
  for (int64_t m = 0; m < block.numMarkers; ++m, ++position)
    total += placeMicrosatLocus(position, block.rangeConstraint, block.geomParam);
  numMutations += total;
  return total;
}

long TDemeCollection::sprinkleMicrosatMutationsRec(long& position, TBlock const& block) {
  if (!markerMutationsWithinCap(expectedAtWalkLocus(*this, position, block), "microsatellite"))
    return 0;
  setMicrosatBounds(block.rangeConstraint);
  const long placed = tree.root->newAddMicrosatMutation(
      0, position, block.mutRate, block.rangeConstraint, block.geomParam, nullptr, this);
  numMutations += placed;
  return placed;
}

long TNode::newAddMicrosatMutation(int const& mutations, long& position, double const& mutRate,
                                   int const& rangeConstraint, double const& geomParam,
                                   TNode const* parent, TDemeCollection* dc) {
  short s = openOrInheritState(parent, position, MICROSAT, dc);
  numMut = mutations;
  if (mutations > 0) {
    long x = s;
    for (int i = 0; i < mutations; ++i) x = microsatStep(x, rangeConstraint != 0, geomParam, *dc);
    s = dc->saturatedState(x);
  }
  dc->keepNodeState(*this, parent, s);
  return mutations + placeOnChildBranches(*this, mutRate, dc, [&](TNode* child, int m) {
           return child->newAddMicrosatMutation(m, position, mutRate, rangeConstraint, geomParam,
                                                this, dc);
         });
}

// ---------------------------------------------------------------------------
// Standard markers

long TDemeCollection::sprinkleStandardMutationsNoRec(TBlock const& block) {
  if (!buildPreorderWalk()) return 0;  // stopped
  const double perLocus = setWalkRate(block.mutRate);
  if (!markerMutationsWithinCap(perLocus * static_cast<double>(block.numMarkers),
                                "standard-marker"))
    return 0;
  long total = 0;
  long position = block.firstMarker;
  for (int64_t m = 0; m < block.numMarkers; ++m, ++position) total += placeStandardLocus(position);
  numMutations += total;
  return total;
}

long TDemeCollection::sprinkleStandardMutationsRec(long& position, TBlock const& block) {
  if (!markerMutationsWithinCap(expectedAtWalkLocus(*this, position, block), "standard-marker"))
    return 0;
  const long placed = tree.root->newAddStandardMutation(0, position, block.mutRate, nullptr, this);
  numMutations += placed;
  return placed;
}

long TNode::newAddStandardMutation(int const& mutations, long& position, double const& mutRate,
                                   TNode const* parent, TDemeCollection* dc) {
  short s = openOrInheritState(parent, position, STANDARD, dc);
  numMut = mutations;
  if (mutations > 0) s = dc->saturatedState(static_cast<long>(s) + mutations);
  dc->keepNodeState(*this, parent, s);
  return mutations + placeOnChildBranches(*this, mutRate, dc, [&](TNode* child, int m) {
           return child->newAddStandardMutation(m, position, mutRate, this, dc);
         });
}

// ---------------------------------------------------------------------------
// SNPs

void TTree::getListofMatchingNodesNoRec(TNode* node, MY_TIArrayAsVector<TNode>& candidates,
                                        MY_TArrayAsVector<double>& weights, double& total,
                                        double const& minFreq) {
  if (node == nullptr) return;
  if (n > 0 && static_cast<double>(node->numDesc) / n >= minFreq) {
    const double w =
        node->ancestor ? (node->ancestor->time - node->time) * TDemeCollection::CTTimeUnit : 0.0;
    candidates.Add(node);
    weights.Add(w);
    total += w;
  }
  getListofMatchingNodesNoRec(node->left, candidates, weights, total, minFreq);
  getListofMatchingNodesNoRec(node->right, candidates, weights, total, minFreq);
}

void TTree::getListofMatchingNodesRec(TNode* node, MY_TIArrayAsVector<TNode>& candidates,
                                      MY_TArrayAsVector<double>& weights, double& total,
                                      double const& minFreq, long position) {
  if (node == nullptr) return;
  if (node->ancestor && n > 0 && static_cast<double>(node->numDesc) / n >= minFreq) {
    const double w = (node->ancestor->time - node->time) * TDemeCollection::CTTimeUnit;
    candidates.Add(node);
    weights.Add(w);
    total += w;
  }
  getListofMatchingNodesRec(node->left, candidates, weights, total, minFreq, position);
  getListofMatchingNodesRec(node->right, candidates, weights, total, minFreq, position);
}

namespace {

// The first candidate whose cumulative normalised weight reaches one uniform.
TNode* chooseCandidate(TTree& t, double total, GlobalRandom& g) {
  if (total != 0)
    for (int i = 0; i < t.snpCandidateWeights.count; ++i) t.snpCandidateWeights.data[i] /= total;
  const double u = g.uniform();
  double cum = 0;
  for (int i = 0; i < t.snpCandidates.count; ++i) {
    cum += t.snpCandidateWeights.data[i];
    if (cum >= u) return t.snpCandidates.data[i];
  }
  return nullptr;
}

void flushCandidates(TTree& t) {
  t.snpCandidates.FlushFast();
  t.snpCandidateWeights.count = 0;
}

}  // namespace

TNode* TTree::getRootNodeForMutation(double const& minFreq, TDemeCollection* dc) {
  double total = 0;  // a kept list is already normalised
  if (snpCandidates.count == 0)
    getListofMatchingNodesNoRec(root, snpCandidates, snpCandidateWeights, total, minFreq);
  return chooseCandidate(*this, total, *dc->ranGen);
}

TNode* TTree::getRootNodeForMutation(double const& minFreq, long position, TDemeCollection* dc) {
  double total = 0;
  if (snpCandidates.count == 0)
    getListofMatchingNodesRec(root, snpCandidates, snpCandidateWeights, total, minFreq, position);
  return chooseCandidate(*this, total, *dc->ranGen);
}

int TNode::newAddSNPMutation(long& position, TNode* parent, TNode*& mutated, int parentAllele,
                             int derivedCode, TDemeCollection* dc) {
  const int allele = this == mutated ? derivedCode : parentAllele;
  dc->keepNodeState(*this, parent, static_cast<short>(allele));
  if (left && right) {
    left->newAddSNPMutation(position, this, mutated, allele, derivedCode, dc);
    right->newAddSNPMutation(position, this, mutated, allele, derivedCode, dc);
  }
  return allele;
}

namespace {

// The SNPs of one locus: n draws of the mutated branch, each a new site.
long placeSNPsAtLocus(TDemeCollection& dc, long position, int n, double& minFreq, bool& fellBack) {
  TTree& t = dc.tree;
  long placed = 0;
  for (int i = 0; i < n; ++i) {
    TNode* chosen = nullptr;
    int derived = 1;
    if (TSimSettings::SNPascertainment) {
      double sum = 0;
      if (t.ascMRCA)
        t.ascMRCA->locateRootNodeForAscertainedSNP(dc.ascTreeLength * dc.ranGen->uniform(), sum,
                                                   chosen, &dc);
      derived = 3;
    } else {
      chosen = t.getRootNodeForMutation(minFreq, &dc);
      if (chosen == nullptr && !fellBack) {
        flushCandidates(t);
        fellBack = true;
        minFreq = 0;
      }
      if (fellBack) {
        if (chosen == nullptr) chosen = t.getRootNodeForMutation(minFreq, &dc);
        derived = 2;
      }
    }
    long column = 0;
    if (t.root->polymSites == nullptr) {
      std::lock_guard<std::mutex> lock(consoleMutex);
      std::cerr << "Error: a SNP mutation has no site list to be stored in (internal error)\n"
                << std::endl;
    }
    dc.openSite(position, SNP, column);
    dc.openTipColumn(SNP);
    if (t.root->left && t.root->right) {
      t.root->left->newAddSNPMutation(position, t.root, chosen, 0, derived, &dc);
      t.root->right->newAddSNPMutation(position, t.root, chosen, 0, derived, &dc);
    }
    ++placed;
  }
  return placed;
}

int snpCount(TDemeCollection& dc, TBlock const& block) {
  if (block.mutRate <= 0) return 1;
  int n = branchMutations(*dc.ranGen, block.mutRate * TDemeCollection::CTTimeUnit * dc.treeLength);
  if (n < 1) return 0;
  if (!TSimSettings::useInfiniteSiteModel) n = 1;
  return n;
}

}  // namespace

long TDemeCollection::sprinkleSNPMutationsNoRec(TBlock const& block) {
  if (tree.root == nullptr) return 0;
  treeLength = tree.root->calcTreeSizeC();
  if (!TSimSettings::SNPascertainment) {
    flushCandidates(tree);
    tree.root->countDescNew();
  }
  double minFreq = block.minFreq;
  bool fellBack = false;
  long placed = 0;
  long position = block.firstMarker;
  for (int64_t m = 0; m < block.numMarkers; ++m, ++position)
    placed += placeSNPsAtLocus(*this, position, snpCount(*this, block), minFreq, fellBack);
  numMutations += placed;
  return placed;
}

long TDemeCollection::sprinkleSNPMutationsRec(long& position, TBlock const& block,
                                              bool treeUnchanged) {
  if (tree.root == nullptr) return 0;
  if (!treeUnchanged || position == block.firstMarker) {
    treeLength = tree.root->calcTreeSizeC();
    tree.root->countDescNew();
  }
  double minFreq = block.minFreq;
  bool fellBack = false;
  const int n = snpCount(*this, block);
  long placed = 0;
  for (int i = 0; i < n; ++i) {
    flushCandidates(tree);  // rebuilt for every SNP
    placed += placeSNPsAtLocus(*this, position, 1, minFreq, fellBack);
  }
  numMutations += placed;
  return placed;
}
