// Expected site frequency spectra from the branch lengths of genealogies.
//
// A mutation on a branch is carried by every sampled gene below it, so the
// branch's length (CT units) goes to the spectrum cell of those counts: per
// SFS pool and pair of pools, or as one multidimensional coordinate, or over
// the whole sample (pooled). Derived-allele (DAF) cells take the counts; the
// minor-allele (MAF) cells take the counts when the derived side is the
// minor one over the whole sample, their complements when it is the major
// one, and half the length each way on a tie.
//
// The pools in use are those of the sampled demes, numbered 0 to
// AFS::numSFSPools - 1: every branch adds to each pool once and to each pair
// once, whichever path (incremental, whole tree, ascertained) adds it. Genes
// of a sampled deme without a pool count in no pool.
//
// Four ways in: TNode::updateExpSFSFromAncestor after each coalescence,
// TTree::addCoalescencesToExpSFS over the coalescences of a finished
// genealogy in the order they were made (the same sums, without a walk over
// the tree), TTree::updateExpAFSForDNASNPs over a finished genealogy, and
// TDemeCollection::updateExpAFSAscForDNASNPs over the ascertained branches
// of a genealogy.
#include <cassert>
#include <iostream>

#include "coalescent/deme.h"
#include "core/public.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"

namespace {

// ---------------------------------------------------------------------------
// Walks and gene counts

// Post-order walk of the subtree of `start` (children before their parent,
// `start` last) along the ancestor links, without recursion or a stack.
// descend(child) says whether the walk enters a child's subtree.
template <class Descend, class Visit>
void postOrder(TNode* start, Descend descend, Visit visit) {
  TNode* node = start;
  TNode* from = start->ancestor;  // where the walk came from
  while (true) {
    if (from == node->ancestor) {  // arrived from above
      if (node->left != nullptr && descend(node->left)) {
        from = node;
        node = node->left;
        continue;
      }
      if (node->right != nullptr && descend(node->right)) {
        from = node;
        node = node->right;
        continue;
      }
    } else if (from == node->left) {  // back from the first child
      if (node->right != nullptr && descend(node->right)) {
        from = node;
        node = node->right;
        continue;
      }
    }
    visit(node);
    if (node == start) return;
    from = node;
    node = node->ancestor;
  }
}

inline bool always(TNode*) { return true; }

inline void ensurePopDesc(TNode* x) {
  if (x->popDesc == nullptr) x->popDesc = new int[static_cast<size_t>(TNode::numPop)]();
}

// Gene counts of a node from its children (a tip: 1 in its pool, none when
// its deme has no pool). With pools false only the total is set.
inline void setCounts(TNode* x, bool pools) {
  const int P = AFS::numSFSPools;
  if (x->left == nullptr) {
    x->sfsNumDesc = 1;
    if (!pools) return;
    ensurePopDesc(x);
    for (int p = 0; p < P; ++p) x->popDesc[p] = 0;
    const int pool = x->samplePool;
    if (pool >= 0 && pool < P) x->popDesc[pool] = 1;
    return;
  }
  TNode const* l = x->left;
  TNode const* r = x->right;
  x->sfsNumDesc = l->sfsNumDesc + r->sfsNumDesc;
  if (!pools) return;
  ensurePopDesc(x);
  for (int p = 0; p < P; ++p) x->popDesc[p] = l->popDesc[p] + r->popDesc[p];
}

inline double branchLength(TNode const* x) { return x->ancestor->time - x->time; }

// Where the minor allele lies: counts (the derived side is the minor one),
// complements, or half of the length each way.
enum class Fold { Counts, Complements, Tie };

inline Fold foldOf(int d, int n) {
  const double half = n / 2.0;
  if (d < half) return Fold::Counts;
  if (d > half) return Fold::Complements;
  return Fold::Tie;
}

// ---------------------------------------------------------------------------
// Per-pool and pair spectra

void addDAFPerPool(AFS& s, int const* k, double bl, bool sums) {
  const int P = AFS::numSFSPools;
  const bool single = sums && TSimSettings::noSingleton;
  for (int p = 0; p < P; ++p) {
    double*** row = s.jointSFS[p];
    row[p][0][k[p]] += bl;
    if (single && k[p] == 1) s.singletonTreeLength[p][p] += bl;
    for (int q = 0; q < p; ++q) {
      row[q][k[p]][k[q]] += bl;
      if (single && k[p] + k[q] == 1) s.singletonTreeLength[p][q] += bl;
    }
  }
}

void addMAFPerPool(AFS& s, int const* k, double bl, Fold fold, bool sums) {
  const int P = AFS::numSFSPools;
  int const* nP = AFS::sampSize;
  if (fold == Fold::Tie) {
    const double h = 0.5 * bl;
    for (int p = 0; p < P; ++p) {
      double*** row = s.jointSFS[p];
      row[p][0][k[p]] += h;
      row[p][0][nP[p] - k[p]] += h;
      for (int q = 0; q < p; ++q) {
        row[q][k[p]][k[q]] += h;
        row[q][nP[p] - k[p]][nP[q] - k[q]] += h;
      }
    }
    return;
  }
  const bool single = sums && TSimSettings::noSingleton;
  const bool counts = fold == Fold::Counts;
  for (int p = 0; p < P; ++p) {
    double*** row = s.jointSFS[p];
    const int rp = counts ? k[p] : nP[p] - k[p];
    row[p][0][rp] += bl;
    if (single && rp == 1) s.singletonTreeLength[p][p] += bl;
    for (int q = 0; q < p; ++q) {
      const int rq = counts ? k[q] : nP[q] - k[q];
      row[q][rp][rq] += bl;
      if (single && rp + rq == 1) s.singletonTreeLength[p][q] += bl;
    }
  }
}

// One branch into the per-pool spectra asked for; with sums its length also
// goes, with noSingleton, to the singleton lengths. The tree-length sums are
// the callers' (addTreeLength).
inline void addBranchPerPool(TDemeCollection* dc, TNode const* x, double bl, bool sums) {
  if (TSimSettings::compDAF && dc->expDAF != nullptr)
    addDAFPerPool(*dc->expDAF, x->popDesc, bl, sums);
  if (TSimSettings::compMAF && dc->expMAF != nullptr)
    addMAFPerPool(*dc->expMAF, x->popDesc, bl, foldOf(x->sfsNumDesc, dc->tree.n), sums);
}

// ---------------------------------------------------------------------------
// Multidimensional spectrum

// Sets the coordinate to the counts or their complements; returns the sum
// of its entries (1 for a singleton cell).
inline int setCoord(TSFSCoord& c, int const* k, bool complements) {
  const int P = AFS::numSFSPools;
  int const* nP = AFS::sampSize;
  int sum = 0;
  for (int p = 0; p < P; ++p) {
    c.c[p] = complements ? nP[p] - k[p] : k[p];
    sum += c.c[p];
  }
  return sum;
}

// Reports a multidimensional ascertained addition skipped for want of an
// ascertained tree length.
inline bool ascertainedLengthOrReport(TDemeCollection const* dc) {
  if (dc->ascTreeLength != 0) return true;
  {
    std::lock_guard<std::mutex> lock(consoleMutex);
    std::cerr << "Error in updating exp SFS. Ascertained tree is NULL" << std::endl;
  }
  return false;
}

// One branch into the multidimensional spectra asked for, at coordinate c.
// With sums and noSingleton the singleton length takes it too when it lands in a singleton cell
// (one gene over the pools: a tip branch, or for the minor allele also a branch above all genes but
// one). Without sums (ascertained pass) each addition needs a non-zero ascertained tree length.
void addBranchMulti(TDemeCollection* dc, TNode const* x, double bl, TSFSCoord& c, bool sums) {
  int const* k = x->popDesc;
  const bool single = sums && TSimSettings::noSingleton;
  if (TSimSettings::compDAF && dc->expMultiSFSDAF != nullptr) {
    multiSFS& s = *dc->expMultiSFSDAF;
    const int genes = setCoord(c, k, false);
    if (sums || ascertainedLengthOrReport(dc)) *s.SFS(c) += bl;
    if (single && genes == 1) s.totSingletonTreeLength += bl;
  }
  if (TSimSettings::compMAF && dc->expMultiSFSMAF != nullptr) {
    multiSFS& s = *dc->expMultiSFSMAF;
    const Fold fold = foldOf(x->sfsNumDesc, dc->tree.n);
    if (fold == Fold::Tie) {
      setCoord(c, k, false);
      if (sums || ascertainedLengthOrReport(dc)) *s.SFS(c) += 0.5 * bl;
      setCoord(c, k, true);
      if (sums || ascertainedLengthOrReport(dc)) *s.SFS(c) += 0.5 * bl;
      return;
    }
    const int genes = setCoord(c, k, fold == Fold::Complements);
    if (sums || ascertainedLengthOrReport(dc)) *s.SFS(c) += bl;
    if (single && genes == 1) s.totSingletonTreeLength += bl;
  }
}

// ---------------------------------------------------------------------------
// Pooled spectrum (one pool of the whole sample)

void addBranchPooled(TDemeCollection* dc, TNode const* x, double bl, bool sums) {
  const int d = x->sfsNumDesc;
  const int n = dc->tree.n;
  const bool single = sums && TSimSettings::noSingleton;
  if (TSimSettings::compDAF && dc->expDAF != nullptr) {
    AFS& s = *dc->expDAF;
    s.jointSFS[0][0][0][d] += bl;
    if (single && d == 1) s.singletonTreeLength[0][0] += bl;
  }
  if (TSimSettings::compMAF && dc->expMAF != nullptr) {
    AFS& s = *dc->expMAF;
    s.jointSFS[0][0][0][d > n / 2.0 ? n - d : d] += bl;
    if (single && (d == 1 || d == n - 1)) s.singletonTreeLength[0][0] += bl;
  }
}

// Adds a length to the total tree length of every spectrum asked for, of
// the run's shape.
inline void addTreeLength(TDemeCollection* dc, double len) {
  AFS* daf = dc->expDAF;
  AFS* maf = dc->expMAF;
  if (TSimSettings::isMultiSFS && !TSimSettings::computePooledSFS) {
    daf = dc->expMultiSFSDAF;
    maf = dc->expMultiSFSMAF;
  }
  if (TSimSettings::compDAF && daf != nullptr) daf->totTreeLength += len;
  if (TSimSettings::compMAF && maf != nullptr) maf->totTreeLength += len;
}

inline bool poolCountsFit() {
  assert(TNode::numPop >= AFS::numSFSPools && "every node has a gene count per SFS pool");
  return TNode::numPop >= AFS::numSFSPools;
}

// Descendant counts below start and the lengths of its branches added to
// the total tree length of each spectrum given.
template <class Spectrum>
void addTreeLengthsAndCounts(TNode* start, Spectrum* daf, Spectrum* maf) {
  postOrder(start, always, [start, daf, maf](TNode* x) {
    setCounts(x, true);
    if (x == start) return;
    const double bl = branchLength(x);
    if (daf != nullptr) daf->totTreeLength += bl;
    if (maf != nullptr) maf->totTreeLength += bl;
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Incremental path

void TNode::updateExpSFSFromAncestor(TDemeCollection* dc) {
  assert(left != nullptr && right != nullptr && "a coalescence node has two children");
  if (left->left == nullptr) setCounts(left, true);
  if (right->left == nullptr) setCounts(right, true);
  setCounts(this, true);
  const double bl = time - left->time;
  const double br = time - right->time;
  if (TSimSettings::isMultiSFS && (dc->sfsCoordLeft == nullptr || dc->sfsCoordRight == nullptr))
    return;
  // One long-double addition for the two branches.
  addTreeLength(dc, bl + br);
  if (TSimSettings::isMultiSFS) {
    addBranchMulti(dc, left, bl, *dc->sfsCoordLeft, true);
    addBranchMulti(dc, right, br, *dc->sfsCoordRight, true);
  } else {
    addBranchPerPool(dc, left, bl, true);
    addBranchPerPool(dc, right, br, true);
  }
}

// ---------------------------------------------------------------------------
// Coalescence-order pass

namespace {

// The cells, singleton length and total tree length of one spectrum of a
// single pool, held in locals across the pass and written back at its end.
// The locals take the same additions in the same order as the fields
// would (a long double in a register keeps all its bits), so the sums are
// those of updates made at each coalescence.
struct TOnePoolSums {
  AFS* s = nullptr;
  double* cells = nullptr;
  double single = 0;
  long double total = 0;

  explicit TOnePoolSums(AFS* a) : s(a) {
    if (s == nullptr) return;
    cells = s->jointSFS[0][0][0];
    if (s->singletonTreeLength != nullptr) single = s->singletonTreeLength[0][0];
    total = s->totTreeLength;
  }
  void writeBack() const {
    if (s == nullptr) return;
    if (s->singletonTreeLength != nullptr) s->singletonTreeLength[0][0] = single;
    s->totTreeLength = total;
  }
};

// Gene count of a tip in the single pool (setCounts with one pool).
inline void setTipCountOnePool(TNode* x) {
  x->sfsNumDesc = 1;
  ensurePopDesc(x);
  x->popDesc[0] = x->samplePool == 0 ? 1 : 0;
}

// One branch of k genes of the pool (d over the whole sample) into the DAF
// or MAF sums of the single pool, as addDAFPerPool and addMAFPerPool add it.
inline void addDAFOnePool(TOnePoolSums& s, int k, double bl, bool single) {
  s.cells[k] += bl;
  if (single && k == 1) s.single += bl;
}

inline void addMAFOnePool(TOnePoolSums& s, int k, int d, int n, int n0, double bl, bool single) {
  const Fold fold = foldOf(d, n);
  if (fold == Fold::Tie) {
    const double h = 0.5 * bl;
    s.cells[k] += h;
    s.cells[n0 - k] += h;
    return;
  }
  const int r = fold == Fold::Counts ? k : n0 - k;
  s.cells[r] += bl;
  if (single && r == 1) s.single += bl;
}

// The per-pool spectra of one pool over the coalescences, DAF and MAF as
// asked for.
template <bool Daf, bool Maf>
void addCoalescencesOnePool(TTree& tr, TDemeCollection* dc) {
  TOnePoolSums daf(Daf ? dc->expDAF : nullptr);
  TOnePoolSums maf(Maf ? dc->expMAF : nullptr);
  const bool single = TSimSettings::noSingleton;
  const int n = tr.n;
  const int n0 = AFS::sampSize[0];
  // Every tip of a finished genealogy is the child of a coalescence: its
  // count is set once here rather than where the walk meets it.
  for (int i = 0; i < n; ++i) setTipCountOnePool(&tr.nodes[i]);
  for (int i = 0; i < tr.numCoalEvents; ++i) {
    TNode* x = &tr.nodes[n + i];
    TNode* l = x->left;
    TNode* r = x->right;
    assert(l != nullptr && r != nullptr && "a coalescence node has two children");
    const int kl = l->popDesc[0];
    const int kr = r->popDesc[0];
    x->sfsNumDesc = l->sfsNumDesc + r->sfsNumDesc;
    ensurePopDesc(x);
    x->popDesc[0] = kl + kr;
    const double bl = x->time - l->time;
    const double br = x->time - r->time;
    const double len = bl + br;
    if (Daf) {
      daf.total += len;
      addDAFOnePool(daf, kl, bl, single);
    }
    if (Maf) {
      maf.total += len;
      addMAFOnePool(maf, kl, l->sfsNumDesc, n, n0, bl, single);
    }
    if (Daf) addDAFOnePool(daf, kr, br, single);
    if (Maf) addMAFOnePool(maf, kr, r->sfsNumDesc, n, n0, br, single);
  }
  daf.writeBack();
  maf.writeBack();
}

// The per-pool and pair spectra of several pools over the coalescences,
// with the total tree lengths held in locals as above.
void addCoalescencesPerPool(TTree& tr, TDemeCollection* dc) {
  AFS* daf = TSimSettings::compDAF ? dc->expDAF : nullptr;
  AFS* maf = TSimSettings::compMAF ? dc->expMAF : nullptr;
  long double dafTotal = daf != nullptr ? daf->totTreeLength : 0;
  long double mafTotal = maf != nullptr ? maf->totTreeLength : 0;
  const int n = tr.n;
  // The tips' counts once, as in the pass of a single pool.
  for (int i = 0; i < n; ++i) setCounts(&tr.nodes[i], true);
  for (int i = 0; i < tr.numCoalEvents; ++i) {
    TNode* x = &tr.nodes[n + i];
    TNode* l = x->left;
    TNode* r = x->right;
    assert(l != nullptr && r != nullptr && "a coalescence node has two children");
    setCounts(x, true);
    const double bl = x->time - l->time;
    const double br = x->time - r->time;
    const double len = bl + br;
    if (daf != nullptr) dafTotal += len;
    if (maf != nullptr) mafTotal += len;
    for (TNode const* c : {static_cast<TNode const*>(l), static_cast<TNode const*>(r)}) {
      const double b = c == l ? bl : br;
      if (daf != nullptr) addDAFPerPool(*daf, c->popDesc, b, true);
      if (maf != nullptr) addMAFPerPool(*maf, c->popDesc, b, foldOf(c->sfsNumDesc, n), true);
    }
  }
  if (daf != nullptr) daf->totTreeLength = dafTotal;
  if (maf != nullptr) maf->totTreeLength = mafTotal;
}

}  // namespace

void TTree::addCoalescencesToExpSFS(TDemeCollection* dc) {
  assert(dc != nullptr && &dc->tree == this && "the spectra of the tree's own collection");
  assert(TNode::numPop >= AFS::numSFSPools && "every node has a gene count per SFS pool");
  if (TSimSettings::isMultiSFS) {
    for (int i = 0; i < numCoalEvents; ++i) nodes[n + i].updateExpSFSFromAncestor(dc);
    return;
  }
  if (AFS::numSFSPools != 1) {
    addCoalescencesPerPool(*this, dc);
    return;
  }
  const bool daf = TSimSettings::compDAF && dc->expDAF != nullptr;
  const bool maf = TSimSettings::compMAF && dc->expMAF != nullptr;
  if (daf && maf)
    addCoalescencesOnePool<true, true>(*this, dc);
  else if (daf)
    addCoalescencesOnePool<true, false>(*this, dc);
  else if (maf)
    addCoalescencesOnePool<false, true>(*this, dc);
  else
    addCoalescencesOnePool<false, false>(*this, dc);
}

// ---------------------------------------------------------------------------
// Whole-tree passes

void TNode::updateExpAFSfromNodeForDNASNPs(TDemeCollection* dc) {
  if (!poolCountsFit()) return;
  postOrder(this, always, [this, dc](TNode* x) {
    setCounts(x, true);
    if (x == this) return;
    const double bl = branchLength(x);
    addTreeLength(dc, bl);
    addBranchPerPool(dc, x, bl, true);
  });
}

void TNode::updateExpSFS(TDemeCollection* dc) {
  if (!poolCountsFit() || dc->sfsCoord == nullptr) return;
  TSFSCoord& c = *dc->sfsCoord;
  postOrder(this, always, [this, dc, &c](TNode* x) {
    setCounts(x, true);
    if (x == this) return;
    const double bl = branchLength(x);
    addTreeLength(dc, bl);
    addBranchMulti(dc, x, bl, c, true);
  });
}

void TNode::updatePooledExpSFS(TDemeCollection* dc) {
  postOrder(this, always, [this, dc](TNode* x) {
    setCounts(x, false);
    if (x == this) return;
    const double bl = branchLength(x);
    addTreeLength(dc, bl);
    addBranchPooled(dc, x, bl, true);
  });
}

void TTree::updateExpAFSForDNASNPs(TNode* start, TDemeCollection* dc) {
  if (start == nullptr) return;
  if (TSimSettings::computePooledSFS)
    start->updatePooledExpSFS(dc);
  else if (TSimSettings::isMultiSFS)
    start->updateExpSFS(dc);
  else
    start->updateExpAFSfromNodeForDNASNPs(dc);
}

// ---------------------------------------------------------------------------
// Ascertained pass

void TNode::calcCurrentPopTreeSizesAndDescNodeCounts(TDemeCollection* dc) {
  if (!poolCountsFit()) return;
  addTreeLengthsAndCounts(this, TSimSettings::compDAF ? dc->expDAF : nullptr,
                          TSimSettings::compMAF ? dc->expMAF : nullptr);
}

void TNode::calcCurrentTotTreeSizeAndDescNodeCountsmultiSFS(TDemeCollection* dc) {
  if (!poolCountsFit()) return;
  addTreeLengthsAndCounts(this, TSimSettings::compDAF ? dc->expMultiSFSDAF : nullptr,
                          TSimSettings::compMAF ? dc->expMultiSFSMAF : nullptr);
}

namespace {
inline bool marked(TNode* x) { return x->ascScore != 0; }
}  // namespace

void TNode::updatePooledExpSFSAsc(TDemeCollection* dc) {
  postOrder(this, marked, [this, dc](TNode* x) {
    if (x != this) addBranchPooled(dc, x, branchLength(x), false);
  });
}

void TNode::updateExpSFSAscNew(TDemeCollection* dc) {
  if (!poolCountsFit() || dc->sfsCoord == nullptr) return;
  TSFSCoord& c = *dc->sfsCoord;
  postOrder(this, marked, [this, dc, &c](TNode* x) {
    if (x != this) addBranchMulti(dc, x, branchLength(x), c, false);
  });
}

void TNode::updateExpAFSfromNodeAscForDNASNPsNew(TDemeCollection* dc) {
  if (!poolCountsFit() || dc->ascTreeLength == 0) return;
  postOrder(this, marked, [this, dc](TNode* x) {
    if (x != this) addBranchPerPool(dc, x, branchLength(x), false);
  });
}

void TDemeCollection::updateExpAFSAscForDNASNPs() {
  TNode* root = tree.root;
  if (root == nullptr) return;
  // Gene counts everywhere; every branch adds to the tree-length sums,
  // which accumulate over the genealogies like the cells.
  if (TSimSettings::isMultiSFS)
    root->calcCurrentTotTreeSizeAndDescNodeCountsmultiSFS(this);
  else
    root->calcCurrentPopTreeSizesAndDescNodeCounts(this);
  root->resetBranchAscertainmentScores();
  TNode* mrca = tree.flagSNPAscertainedBranchesIndirectAccessToNodes(*this);
  if (mrca == nullptr) return;
  ascTreeLength = 0;
  mrca->computeAscertainedTreelength(this);
  if (TSimSettings::computePooledSFS)
    mrca->updatePooledExpSFSAsc(this);
  else if (TSimSettings::isMultiSFS)
    mrca->updateExpSFSAscNew(this);
  else
    mrca->updateExpAFSfromNodeAscForDNASNPsNew(this);
}
