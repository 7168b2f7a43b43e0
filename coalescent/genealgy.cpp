#include "coalescent/genealgy.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>

#include "coalescent/deme.h"
#include "coalescent/genealogyLoop.h"
#include "core/public.h"
#include "core/runStop.h"

namespace {

// Records handed out on the first request to an empty pool.
constexpr int kFirstPoolSize = 1000;

// Largest sample whose 2n - 1 records an int can count.
constexpr int kMaxTips = std::numeric_limits<int>::max() / 2;

// Truncation to a 64-bit integer that stays defined for any value.
int64_t toInt64(double x) {
  if (std::isnan(x)) return 0;
  if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  if (x >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(x);
}

// The record of `tree`'s node block with the position of `node` (null for a
// null node or a position outside the block).
TNode* rebase(TNode const* node, TTree const& tree) {
  if (!node) return nullptr;
  return tree.nodes.at(node->position);
}

int* copyCounts(int const* src) {
  if (!src || TNode::numPop <= 0) return nullptr;
  int* counts = new int[TNode::numPop];
  std::memcpy(counts, src, sizeof(int) * TNode::numPop);
  return counts;
}

// A copy of an allele list: capacity, count, step and the used elements.
MY_TArrayAsVector<short>* copyAlleles(MY_TArrayAsVector<short> const* src) {
  if (!src) return nullptr;
  auto* list = new MY_TArrayAsVector<short>(0, src->delta);
  try {
    list->Reallocate(src->lim);
  } catch (...) {
    delete list;
    throw;
  }
  list->delta = src->delta;
  list->count = src->count;
  if (src->count > 0) std::memcpy(list->data, src->data, sizeof(short) * src->count);
  return list;
}

// Copies every field of src except the three links and the two arrays.
void copyScalars(TNode& dst, TNode const& src) {
  dst.time = src.time;
  dst.numDesc = src.numDesc;
  dst.sfsNumDesc = src.sfsNumDesc;
  dst.numMut = src.numMut;
  dst.sampleDeme = src.sampleDeme;
  dst.samplePool = src.samplePool;
  dst.deme = src.deme;
  dst.position = src.position;
  dst.recTableIndex = src.recTableIndex;
  dst.posInVNL = src.posInVNL;
  dst.posInVNLR = src.posInVNLR;
  dst.posInSMC = src.posInSMC;
  dst.posInSMC2 = src.posInSMC2;
  dst.isDiscarded = src.isDiscarded;
  dst.isRecombinant = src.isRecombinant;
  dst.sampleTime = src.sampleTime;
  dst.ascScore = src.ascScore;
  dst.discardCount = src.discardCount;
  dst.firstCutTime = src.firstCutTime;
  dst.lastCutTime = src.lastCutTime;
  dst.leftNumDesc = src.leftNumDesc;
  dst.rightNumDesc = src.rightNumDesc;
}

}  // namespace

// ---------------------------------------------------------------------------
// TNode

int TNode::numPop = 0;

TNode::TNode(TNode const& src) { *this = src; }

TNode::~TNode() { releaseArrays(); }

void TNode::releaseArrays() {
  if (!popDescInTreeBlock) delete[] popDesc;
  popDesc = nullptr;
  popDescInTreeBlock = false;
  delete polymSites;
  polymSites = nullptr;
}

TNode& TNode::operator=(TNode const& src) {
  if (this == &src) return *this;
  copyScalars(*this, src);
  left = src.left;
  right = src.right;
  ancestor = src.ancestor;
  // Build the copies first, so that a failed allocation leaves this node whole.
  int* counts = copyCounts(src.popDesc);
  MY_TArrayAsVector<short>* alleles = nullptr;
  try {
    alleles = copyAlleles(src.polymSites);
  } catch (...) {
    delete[] counts;
    throw;
  }
  releaseArrays();
  popDesc = counts;
  polymSites = alleles;
  return *this;
}

int TNode::countDescNew() {
  leftNumDesc = left ? left->countDescNew() : 0;
  rightNumDesc = right ? right->countDescNew() : 0;
  numDesc = (left || right) ? leftNumDesc + rightNumDesc : 1;
  return numDesc;
}

namespace {

// The length of the subtree of x with the branch above it, each node's
// result kept in its subtreeLength and the sum of its children's in its
// belowLength.  A node below keptEnd has the subtree of the shape before
// (the same records built it, with the same children): with its parent
// below keptEnd too it has its own length from before, otherwise its
// children's sum from before, and only its branch is new.  The sums are
// those of the whole walk, in the same order, to the last bit. A tip, or
// the root of a one-node tree, has only the branch above it (none for
// that root). With `visits`, the nodes visited are counted and the stop is
// looked at every kStepsBetweenStopChecks of them (millions of nodes take
// a second); once it is seen the walk returns at once, its result of no
// use.
double keptOrSummedLength(TNode* x, int keptEnd, int64_t* visits = nullptr) {
  if (visits != nullptr) {
    if (*visits < 0) return 0.0;  // stopped: the walk unwinds
    if ((++*visits & (kStepsBetweenStopChecks - 1)) == 0 && stopRequested()) {
      *visits = -1;
      return 0.0;
    }
  }
  TNode* up = x->ancestor;
  const bool keptSubtree = x->position < keptEnd;
  if (up != nullptr && keptSubtree && up->position < keptEnd) return x->subtreeLength;
  double length;
  if (x->left && x->right) {
    if (x->left == x || x->right == x) {
      std::cerr << "Error: a genealogy node is its own child: the tree length cannot be computed"
                << std::endl;
      return -1;
    }
    if (keptSubtree) {
      length = x->belowLength;
    } else {
      length = keptOrSummedLength(x->left, keptEnd, visits) +
               keptOrSummedLength(x->right, keptEnd, visits);
      x->belowLength = length;
    }
    if (up) length += up->time - x->time;
  } else {
    length = up ? up->time - x->time : 0.0;
  }
  x->subtreeLength = length;
  return length;
}

}  // namespace

// The plain sum is the kept-lengths walk with nothing kept.
double TNode::calcTreeSizeC() { return keptOrSummedLength(this, 0); }

double TNode::calcTreeSizeCUnlessStopped(bool& stopped) {
  int64_t visits = 0;
  const double length = keptOrSummedLength(this, 0, &visits);
  stopped = visits < 0;
  return length;
}

namespace {

// The length of the subtree of c with its branch up to its new parent s:
// the walk's sum for a node whose subtree is summed already.
inline double lengthUnder(TNode* c, TNode const& s) {
  const double branch = s.time - c->time;
  const double length = (c->left && c->right) ? c->belowLength + branch : branch;
  c->subtreeLength = length;
  return length;
}

}  // namespace

bool TTree::sumNodesAboveKept(double& total) {
  const int first = n + keptNodes;
  const int end = n + numCoalEvents;
  TNode* block = nodes.firstBlock(end);
  if (block == nullptr || numCoalEvents != n - 1 || first >= end || root != block + end - 1)
    return false;
  // Built in position order, each after its children: the children's sums
  // are there when a node is summed.
  for (TNode* s = block + first; s != block + end; ++s) {
    assert(s->left != nullptr && s->right != nullptr && s->left < s && s->right < s &&
           "a node built by the replay before one of its children");
    s->belowLength = lengthUnder(s->left, *s) + lengthUnder(s->right, *s);
  }
  root->subtreeLength = root->belowLength;
  total = root->subtreeLength;
  return true;
}

double TTree::length() {
  if (root == nullptr) return 0.0;
  // Only the lengths of the shape just before are taken over; otherwise (a
  // second call on the same shape included) every node is summed again.
  const bool fromBefore = keptNodes > 0 && lengthsShape + 1 == shape;
  double total;
  if (!fromBefore || !sumNodesAboveKept(total))
    total = keptOrSummedLength(root, fromBefore ? n + keptNodes : 0);
  lengthsShape = shape;
  return total;
}

void TNode::print_tree_structure(std::ostream& os, tree_output_type const& mode,
                                 double const& rate) {
  if (left && right) {
    os << "(";
    left->print_tree_structure(os, mode, rate);
    os << ", ";
    right->print_tree_structure(os, mode, rate);
    os << ")";
  } else {
    os << position + 1 << "." << sampleDeme + 1;
  }
  if (!ancestor) {
    os << ";\n";
    return;
  }
  os << ":";
  if (mode == OUTPUT_MUTATIONS) {
    os << numMut;
    return;
  }
  if (mode == OUTPUT_ASCERTAINED && ascScore == 0) {
    os << "0";
    return;
  }
  os.setf(std::ios::fixed, std::ios::floatfield);
  os.setf(std::ios::showpoint);
  os.setf(std::ios::right, std::ios::adjustfield);
  os.precision(5);
  if (mode == OUTPUT_TIME_RATE)
    os << (ancestor->time - time) * (TDemeCollection::CTTimeUnit * rate);
  else
    os << (ancestor->time - time) * TDemeCollection::CTTimeUnit;
}

void TNode::copyNode(TNode const& src, TTree const& tree) {
  if (this == &src) return;
  copyScalars(*this, src);
  copyNodePointers(src, tree);
  releaseArrays();
}

void TNode::copyNodePointers(TNode const& src, TTree const& tree) {
  left = rebase(src.left, tree);
  right = rebase(src.right, tree);
  ancestor = rebase(src.ancestor, tree);
}

void TNode::print_info(std::ostream& os) {
  os << *this;
  if (left) left->print_info(os);
  if (right) right->print_info(os);
}

std::ostream& operator<<(std::ostream& os, TNode const& node) {
  if (node.time <= 0)
    os << "\nTip node pos " << node.position << "." << node.sampleDeme << "\n-----------";
  else
    os << "\nInternal node pos " << node.position << "\n----------------";
  os << "\nTime since present       : " << toInt64(node.time * TDemeCollection::CTTimeUnit)
     << "\nNo. of left descendents  : " << node.leftNumDesc
     << "\nNo. of right descendents : " << node.rightNumDesc << "\n";
  return os;
}

// ---------------------------------------------------------------------------
// TVecNodes

TVecNodes::~TVecNodes() { deleteArray(); }

namespace {

// The records of a block, made on storage of their own (addBlock), and that
// storage.
void releaseRecords(TNode* records, int count) {
  if (records == nullptr) return;
  for (int i = count - 1; i >= 0; --i) records[i].~TNode();
  ::operator delete(records);
}

}  // namespace

TNode* TVecNodes::extraRecord(int i) const {
  // Few blocks (they double in size when getNextNode grows the pool): search
  // from the last one.
  for (int b = numExtraBlocks - 1; b >= 0; --b) {
    Block const& block = extraBlocks[b];
    if (i >= block.start) return block.records + (i - block.start);
  }
  return nodes + i;  // not reached for indexes inside the pool
}

bool TVecNodes::addBlock(int count, bool stoppable) {
  TNode* records = static_cast<TNode*>(::operator new(sizeof(TNode) * static_cast<size_t>(count)));
  // The records of a large sample take seconds to make: a stop is seen
  // between runs of them, as in the event loop.
  for (int made = 0; made < count;) {
    if (stoppable && made > 0 && stopRequested()) {
      releaseRecords(records, made);
      return false;
    }
    const int end = static_cast<int>(std::min<int64_t>(count, made + kStepsBetweenStopChecks));
    for (; made < end; ++made) new (records + made) TNode();
  }
  if (capacity == 0) {
    nodes = records;
    firstBlockSize = count;
    capacity = count;
    return true;
  }
  if (numExtraBlocks == extraBlocksCapacity) {
    const int newCapacity = 2 * extraBlocksCapacity + 4;
    Block* table = new (std::nothrow) Block[newCapacity];
    if (!table) {
      releaseRecords(records, count);
      throw std::bad_alloc();
    }
    for (int b = 0; b < numExtraBlocks; ++b) table[b] = extraBlocks[b];
    delete[] extraBlocks;
    extraBlocks = table;
    extraBlocksCapacity = newCapacity;
  }
  extraBlocks[numExtraBlocks++] = Block{records, capacity, count};
  capacity += count;
  return true;
}

bool TVecNodes::resize(int n, bool stoppable) {
  if (n > capacity) return addBlock(n - capacity, stoppable);
  if (size > n) size = n < 0 ? 0 : n;
  return true;
}

TNode* TVecNodes::getNextNode() {
  if (size >= capacity) {
    // Grow by the current capacity (1000 records for an empty pool), within
    // the range of an int.
    const int maxCount = std::numeric_limits<int>::max() - capacity;
    int count = capacity == 0 ? kFirstPoolSize : capacity;
    if (count > maxCount) count = maxCount;
    // A block that cannot be allocated is a shortage of memory, passed on;
    // a pool as large as an int can count is the end of the simulation.
    if (count > 0) {
      addBlock(count);
    } else {
      throw TRunFailure("Too many new nodes created (" + std::to_string(size) +
                        "). Cannot proceed with simulations.");
    }
  }
  TNode* node = (*this).at(size);
  ++size;
  return node;
}

void TVecNodes::deleteArray() {
  for (int b = numExtraBlocks - 1; b >= 0; --b)
    releaseRecords(extraBlocks[b].records, extraBlocks[b].count);
  delete[] extraBlocks;
  extraBlocks = nullptr;
  numExtraBlocks = 0;
  extraBlocksCapacity = 0;
  releaseRecords(nodes, firstBlockSize);
  nodes = nullptr;
  firstBlockSize = 0;
  size = 0;
  capacity = 0;
}

void TVecNodes::copyVecTreeForRecs(TVecNodes const& src, TTree const& tree) {
  if (this == &src) return;
  if (capacity != src.capacity || numExtraBlocks > 0) {
    deleteArray();
    if (src.capacity > 0) addBlock(src.capacity);
  }
  size = src.size;
  // Every record first, so that links into this pool can be rebased below.
  for (int i = 0; i < capacity; ++i) (*this)[i] = src[i];
  for (int i = 0; i < capacity; ++i) (*this)[i].copyNodePointers(src[i], tree);
}

// ---------------------------------------------------------------------------
// TNodeArray

TNodeArray::TNodeArray(TNodeArray const& src) { *this = src; }

void TNodeArray::grow() {
  if (capacity > (std::numeric_limits<int>::max() - 1) / 2) throw std::bad_alloc();
  const int newCapacity = 2 * capacity + 1;
  TNode** block = new TNode*[newCapacity];
  for (int i = 0; i <= lastIndex; ++i) block[i] = items[i];
  for (int i = lastIndex + 1; i < newCapacity; ++i) block[i] = nullptr;
  delete[] items;
  items = block;
  capacity = newCapacity;
}

TNodeArray& TNodeArray::operator=(TNodeArray const& src) {
  if (this == &src) return *this;
  if (capacity < src.capacity) {
    TNode** block = new TNode*[src.capacity];
    delete[] items;
    items = block;
    capacity = src.capacity;
  }
  lastIndex = src.lastIndex;
  if (src.capacity > 0) std::copy(src.items, src.items + src.capacity, items);
  return *this;
}

void TNodeArray::clear() {
  for (int i = 0; i < capacity; ++i) items[i] = nullptr;
  lastIndex = -1;
}

// ---------------------------------------------------------------------------
// TTree

TTree::TTree() : snpCandidates(0, 100), snpCandidateWeights(0, 100) {
  snpCandidates.ownsItems = 0;  // the candidates are records of the node block
}

TTree::TTree(int const& numTips) : TTree() {
  n = numTips;
  if (numTips < 1 || numTips > kMaxTips) return;
  nodes.resize(2 * numTips - 1);
  nodes.size = nodes.capacity;
  for (int i = 0; i < nodes.capacity; ++i) nodes[i].position = i;
}

TTree::~TTree() {
  deleteNodes();
  delete recLocations;
  recLocations = nullptr;
  delete recTimes;
  recTimes = nullptr;
  newNodes.deleteArray();
  snpCandidates.deleteArray();
}

TTree& TTree::operator=(TTree const& src) {
  if (this == &src) return *this;
  n = src.n;
  numLoci = src.numLoci;
  numCoalEvents = src.numCoalEvents;
  root = src.root;
  ascMRCA = src.ascMRCA;
  numRecs = src.numRecs;
  newShape();  // the node blocks are not copied: no length is known
  lengthsShape = 0;
  delete recLocations;
  recLocations = nullptr;
  if (src.recLocations && src.numRecs > 0) {
    recLocations = new MY_TArrayAsVector<TRecLocation>(src.numRecs, 100);
    const int count = src.numRecs < src.recLocations->count ? src.numRecs : src.recLocations->count;
    for (int i = 0; i < count; ++i) recLocations->Add(src.recLocations->data[i]);
  }
  return *this;
}

int TTree::allocate_tree(int const& numTips) {
  if (nodes.capacity > 0) return 1;
  n = numTips;
  if (numTips < 1 || numTips > kMaxTips) return 0;
  std::free(countBlock);  // its records are gone
  countBlock = nullptr;
  const int count = 2 * numTips - 1;
  const size_t counters = TNode::numPop > 0 ? static_cast<size_t>(TNode::numPop) : 0;
  if (counters > 0) {
    countBlock = static_cast<int*>(std::calloc(static_cast<size_t>(count), sizeof(int) * counters));
    if (countBlock == nullptr) throw std::bad_alloc();
  }
  if (!nodes.resize(count, true)) {
    deleteNodes();
    return 0;
  }
  nodes.size = nodes.capacity;
  TNode* block = nodes.firstBlock(count);
  assert(block != nullptr && "the records of a new tree are one block");
  for (int i = 0; i < count; ++i) {
    if ((i & (kStepsBetweenStopChecks - 1)) == 0 && i > 0 && stopRequested()) {
      deleteNodes();
      return 0;
    }
    TNode& node = block[i];
    node.position = i;
    if (countBlock != nullptr) {
      node.popDesc = countBlock + counters * static_cast<size_t>(i);
      node.popDescInTreeBlock = true;
    }
  }
  return 1;
}

void TTree::deleteNodes() {
  nodes.deleteArray();
  std::free(countBlock);
  countBlock = nullptr;
  newNodes.size = 0;
}

void TTree::resetFlaggedNodes() {
  for (int i : flaggedNodes) {
    TNode* x = nodes.at(i);
    if (x == nullptr) continue;
    x->isDiscarded = false;
    x->isRecombinant = false;
  }
  flaggedNodes.clear();
#ifndef NDEBUG
  for (int i = 0; i < nodes.capacity; ++i)
    assert(!nodes[i].isDiscarded && !nodes[i].isRecombinant &&
           "a node flagged by a replay was not noted");
#endif
}

void TTree::resetNodesStatus() {
  TNode* block = nodes.firstBlock(nodes.capacity);
  if (block != nullptr) {
    for (TNode* x = block; x != block + nodes.capacity; ++x) {
      x->isDiscarded = false;
      x->isRecombinant = false;
    }
    return;
  }
  for (int i = 0; i < nodes.capacity; ++i) {
    nodes[i].isDiscarded = false;
    nodes[i].isRecombinant = false;
  }
}

bool TTree::resetNodePolymSites() {
  for (int i = 0; i < nodes.capacity; ++i) {
    // Millions of lists take seconds to make.
    if ((i & (kStepsBetweenStopChecks - 1)) == 0 && i > 0 && stopRequested()) return false;
    TNode& node = nodes[i];
    if (node.polymSites) {
      node.polymSites->count = 0;
      continue;
    }
    // A small start: the list doubles as sites come (at most by its step).
    // A failed allocation is passed on: every node of a tree has its list.
    auto* list = new MY_TArrayAsVector<short>(15, 10000);
    list->geometric = true;
    node.polymSites = list;
  }
  return true;
}

void TTree::resetStepPolymSites(long const& step) {
  int delta = static_cast<int>(step);
  if (step > std::numeric_limits<int>::max()) delta = std::numeric_limits<int>::max();
  if (step < 0) delta = 0;
  for (int i = 0; i < nodes.capacity; ++i)
    if (nodes[i].polymSites) nodes[i].polymSites->delta = delta;
}

void TTree::flushPolymSites() {
  for (int i = 0; i < nodes.capacity; ++i)
    if (nodes[i].polymSites) nodes[i].polymSites->count = 0;
}
