// Genealogy storage: node records, the tree of one locus, node pools, the
// lineage lists of demes and the event records replayed along a recombining
// chromosome.
//
// Times inside a genealogy are in CT units (generations divided by
// TDemeCollection::CTTimeUnit); a node's time is its age, 0 for present-day
// tips, growing toward the root.
#ifndef BRM_COALESCENT_GENEALGY_H
#define BRM_COALESCENT_GENEALGY_H

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <vector>

#include "core/arrays.h"
#include "recombination/locus.h"

class TTree;
class TDemeCollection;
struct TNodeSlot;
struct TRecLocation;

// Branch-length mode of the Newick text.
enum tree_output_type {
  OUTPUT_TIME = 0,        // generations
  OUTPUT_TIME_RATE = 1,   // generations times a rate
  OUTPUT_MUTATIONS = 2,   // mutations on the branch
  OUTPUT_ASCERTAINED = 3  // generations, 0 for branches of score 0
};

// One node of a genealogy. It owns its allele list, and its popDesc counters
// unless they lie in the count block of its tree (TTree::allocate_tree).
class TNode {
 public:
  double time = 0;                                 // age in CT units
  TNode* left = nullptr;                           // first child; null for a tip
  TNode* right = nullptr;                          // second child; null for a tip
  TNode* ancestor = nullptr;                       // parent; null at the root
  int numDesc = 0;                                 // sampled tips below (countDescNew)
  int sfsNumDesc = 0;                              // sampled tips below (expected-spectrum passes)
  MY_TArrayAsVector<short>* polymSites = nullptr;  // alleles of the branch above, owned
  int64_t numMut = 0;                              // mutations on the branch above
  int sampleDeme = -1;                             // deme in which a tip was sampled
  int samplePool = -1;                             // SFS pool of a tip (index into popDesc)
  int deme = -1;                                   // deme the lineage is in now / was created in
  int position = -1;                               // index of the record in its tree's node block
  int recTableIndex = -1;                          // slot in the recombination placement table
  int posInVNL = -1;                               // slot in its deme's lineage list
  int posInVNLR = -1;                              // slot in its deme's replay lineage list
  int posInSMC = -1;                               // slot in its deme's SMC list
  int posInSMC2 = -1;                              // slot in its deme's SMC2 list
  bool isDiscarded = false;                        // discarded copy of a cut branch
  bool isRecombinant = false;                      // cut by a recombination
  bool popDescInTreeBlock = false;                 // popDesc lies in its tree's count block
  double sampleTime = 0;                           // sampling time of a tip of an ancient sample
  int ascScore = 0;                                // ascertainment score
  int discardCount = 0;                            // weight of a discarded branch
  double firstCutTime = 0;                         // time at which a discarded copy was made
  double lastCutTime = 0;                          // time of the latest cut of a discarded branch
  int leftNumDesc = 0;                             // sampled tips below the first child
  int rightNumDesc = 0;                            // sampled tips below the second child
  int* popDesc = nullptr;                          // numPop counters per SFS pool, owned
  double subtreeLength = 0;  // calcTreeSizeC of the node, as TTree::length last found it
  double belowLength = 0;    // the same without the branch above: the two children's sum

  // Length of every node's popDesc (the number of demes of the run).
  static int numPop;

  TNode() = default;
  TNode(TNode const& src);  // deep copy, as operator=
  ~TNode();

  // Copies every field; links unchanged; popDesc and polymSites become
  // copies of the source's (null when the source has none).
  TNode& operator=(TNode const& src);

  // Sets leftNumDesc, rightNumDesc and numDesc of the subtree; returns numDesc.
  int countDescNew();
  // Length of the subtree plus the branch above the node (CT units); -1 when
  // a node is its own child.
  double calcTreeSizeC();
  // The same with a look at the stop as the nodes are visited; `stopped`
  // set, the result of no use, when a stop was seen.
  double calcTreeSizeCUnlessStopped(bool& stopped);
  // Newick text of the subtree; on the root it ends with ";" and a line end.
  void print_tree_structure(std::ostream& os, tree_output_type const& mode, double const& rate);

  // Copies the scalar fields of src and points the links at the records of
  // `tree` with the same positions; popDesc and polymSites become null.
  void copyNode(TNode const& src, TTree const& tree);
  // Only the three links, rebased into `tree` as in copyNode.
  void copyNodePointers(TNode const& src, TTree const& tree);

  // Prints the node, then its first and second subtrees.
  void print_info(std::ostream& os);

  // Releases popDesc and polymSites.
  void releaseArrays();

  // SNP ascertainment walks (coalescent/ascertainment.cpp)
  // Sets ascScore to 0 in the whole subtree (children first).
  void resetBranchAscertainmentScores();
  // Adds the length of every branch below the node to dc->wholeTreeLength;
  // returns the new sum.
  double computeWholeTreelength(TDemeCollection* dc);
  // Adds to dc->ascTreeLength the length of every branch below the node
  // whose lower node has a non-zero ascScore, descending only into such
  // children; returns the new sum.
  double computeAscertainedTreelength(TDemeCollection* dc);
  // Chooses a marked branch below the node: branches are summed in a walk
  // whose child order is drawn at each node, until the sum reaches target;
  // `found` is the lower node of the chosen branch (unchanged when none).
  void locateRootNodeForAscertainedSNP(double const& target, double& sum, TNode*& found,
                                       TDemeCollection* dc);

  // Polymorphic sites (recombination/polymSites.cpp)
  // Writes the node's columns as text codes; column c is site firstSite + c
  // of the collection's current site list. False when the stream failed.
  bool writeAndFormatPolymLoci(std::ostream& os, long const& firstSite, TDemeCollection* dc);

  // Mutation models (recombination/mutations.cpp): pre-order walks that
  // open the site at the root (parent null) or copy the parent's state, then
  // place the mutations of the node's branch.
  long newAddMultipleDNAMutations(long& position, long& column, int const& numHits, int& nextHit,
                                  MY_TArrayAsVector<double>& hitTimes, double& runningLength,
                                  double const& transitionProb, TNode const* parent,
                                  TDemeCollection* dc);
  long newAddMicrosatMutation(int const& mutations, long& position, double const& mutRate,
                              int const& rangeConstraint, double const& geomParam,
                              TNode const* parent, TDemeCollection* dc);
  long newAddStandardMutation(int const& mutations, long& position, double const& mutRate,
                              TNode const* parent, TDemeCollection* dc);
  int newAddSNPMutation(long& position, TNode* parent, TNode*& mutated, int parentAllele,
                        int derivedCode, TDemeCollection* dc);

  // --- expected spectra from branch lengths (sfs/expectedSFS.cpp). Each
  // branch adds its length to the cells given by the sampled genes below it.
  // Adds the two child branches of a new internal node (children final).
  void updateExpSFSFromAncestor(TDemeCollection* dc);
  // Whole-subtree passes, children before parents; the node's own branch is
  // not added. Per-pool and pair spectra, multidimensional, pooled.
  void updateExpAFSfromNodeForDNASNPs(TDemeCollection* dc);
  void updateExpSFS(TDemeCollection* dc);
  void updatePooledExpSFS(TDemeCollection* dc);
  // Gene counts of the subtree, every branch length added to the total tree
  // length of the spectra asked for (per-pool and pair, or multidimensional).
  void calcCurrentPopTreeSizesAndDescNodeCounts(TDemeCollection* dc);
  void calcCurrentTotTreeSizeAndDescNodeCountsmultiSFS(TDemeCollection* dc);
  // Ascertained passes: only the marked branches below the node, without
  // tree-length sums.
  void updatePooledExpSFSAsc(TDemeCollection* dc);
  void updateExpSFSAscNew(TDemeCollection* dc);
  void updateExpAFSfromNodeAscForDNASNPsNew(TDemeCollection* dc);

  // --- recombination points (recombination/locus.cpp). Post-order walk of
  // the subtree, whose node-slot entries the caller has filled, that turns
  // the sorted points along the tree length that fall on their branches into
  // locations; `next` is the next point, `branchesHit` counts the branches
  // that received one.
  void findRecTimesC(double& runningLength, MY_TArrayAsVector<double>& points,
                     MY_TArrayAsVector<TRecLocation>& locations, int n, int& next,
                     TDemeCollection* dc, int& branchesHit);
};

std::ostream& operator<<(std::ostream& os, TNode const& node);

// Pool of node records. Records live in blocks that never move: growing the
// pool adds a block, so pointers to records (node links, lineage lists) stay
// valid for the life of the pool. Records 0 to firstBlockSize - 1 are one
// contiguous block (`nodes`); index the pool with operator[] or at().
class TVecNodes {
 public:
  TNode* nodes = nullptr;  // first block
  int size = 0;            // records in use
  int capacity = 0;        // records allocated, over all blocks

  TVecNodes() = default;
  TVecNodes(TVecNodes const&) = delete;
  TVecNodes& operator=(TVecNodes const&) = delete;
  ~TVecNodes();

  TNode& operator[](int i) { return i < firstBlockSize ? nodes[i] : *extraRecord(i); }
  TNode const& operator[](int i) const { return i < firstBlockSize ? nodes[i] : *extraRecord(i); }
  // The first block when it holds at least `count` records, else null.
  TNode* firstBlock(int count) const { return count <= firstBlockSize ? nodes : nullptr; }
  // The record at index i, null when i is outside 0 .. capacity - 1.
  TNode* at(int i) const {
    if (i < 0 || i >= capacity) return nullptr;
    return i < firstBlockSize ? nodes + i : extraRecord(i);
  }

  // n > capacity: the pool grows to n records (the old ones stay where they
  // are, with their arrays; the new ones are default records). Otherwise only
  // the size is lowered to n when larger (never below 0). With `stoppable`,
  // a stop of the run requested while the records are made leaves the pool
  // as it was and gives false.
  bool resize(int n, bool stoppable = false);
  // Hands out the next unused record (1000 records are created on the first
  // request; a full pool grows). A growth that cannot be allocated is passed
  // on; a pool that holds as many records as an int counts ends the process
  // with exit code 1.
  TNode* getNextNode();
  // Releases every record with its arrays; the pool becomes empty.
  void deleteArray();
  // The pool becomes a copy of src (capacity, size, fields, own copies of the
  // arrays), its links rebased into `tree`'s node block by position.
  void copyVecTreeForRecs(TVecNodes const& src, TTree const& tree);

 private:
  struct Block {
    TNode* records;
    int start;  // pool index of records[0]
    int count;
  };
  int firstBlockSize = 0;
  Block* extraBlocks = nullptr;  // blocks after the first, in index order
  int numExtraBlocks = 0;
  int extraBlocksCapacity = 0;

  TNode* extraRecord(int i) const;
  // Adds `count` default records at the end; throws std::bad_alloc. The
  // records are made in runs of kStepsBetweenStopChecks: with `stoppable`,
  // a stop of the run seen between two runs releases them and gives false,
  // the pool unchanged.
  bool addBlock(int count, bool stoppable = false);
};

// List of lineages (node pointers it does not own). Removal of slot s is
// done by the callers: the last lineage moves into slot s (see removeAt).
class TNodeArray {
 public:
  int capacity = 0;
  TNode** items = nullptr;
  int lastIndex = -1;  // index of the last slot in use, -1 when empty

  TNodeArray() = default;
  TNodeArray(TNodeArray const& src);
  ~TNodeArray() { delete[] items; }

  int numItems() const { return lastIndex + 1; }

  // Appends; a full list grows to 2 x capacity + 1 slots.
  void Add(TNode* node) {
    if (lastIndex + 1 >= capacity) grow();
    items[++lastIndex] = node;
  }
  // The last lineage moves into slot s, the last slot is zeroed and the list
  // shortens by one. Returns the lineage now in slot s (null when s was the
  // last slot), whose slot number the caller updates.
  TNode* removeAt(int s) {
    TNode* moved = nullptr;
    if (s != lastIndex) {
      moved = items[lastIndex];
      items[s] = moved;
    }
    items[lastIndex] = nullptr;
    --lastIndex;
    return moved;
  }

  TNodeArray& operator=(TNodeArray const& src);
  // Zeroes every slot; the list becomes empty, its capacity kept.
  void clear();

 private:
  void grow();
};

// One recombination point on the current genealogy.
struct TRecLocation {
  double time = -1.0;         // CT time of the break
  double lowerNodeTime = 0;   // time of the node below the break
  TNodeSlot* slot = nullptr;  // entry of that node in the node-slot table
};

// One entry of the node-slot table of recombination placement: the node a
// location on the branch of that slot cuts now.
struct TNodeSlot {
  TNode* node = nullptr;
};

// The genealogy of one locus: tips 0 to n-1, internal nodes from n on, the
// k-th coalescence taking node n + k.
class TTree {
 public:
  int n = 0;                                      // sampled tips
  int numLoci = 0;                                // sites of the current chromosome
  TNode* root = nullptr;                          // null until the last coalescence
  TNode* ascMRCA = nullptr;                       // common ancestor of the ascertained sample
  MY_TIArrayAsVector<TNode> snpCandidates;        // candidate branches of a SNP (not owned)
  MY_TArrayAsVector<double> snpCandidateWeights;  // their weights
  TVecNodes nodes;                                // node block
  TVecNodes newNodes;                             // copies made after the genealogy was built
  int numCoalEvents = 0;                          // coalescences so far
  MY_TArrayAsVector<TRecLocation>* recLocations = nullptr;  // owned
  MY_TArrayAsVector<double>* recTimes = nullptr;            // owned
  int numRecs = 0;           // recombination points located on the tree
  int numReplayedCoals = 0;  // coalescence records replayed so far
  // Shape of the genealogy: a new number for every genealogy built with a
  // record and every replay.  The subtree lengths of the nodes are those of
  // the shape lengthsShape (0: none).  The last replay rebuilt the nodes
  // below n + keptNodes unchanged from the shape before it.
  unsigned shape = 1;
  unsigned lengthsShape = 0;
  int keptNodes = 0;
  // The popDesc counters of the records made by allocate_tree, in one
  // zero-filled block (calloc: the pages of counters that a run never
  // writes, those of data sets, take no memory); owned.
  int* countBlock = nullptr;

  TTree();
  // 2n-1 default records with their positions, no count arrays.
  explicit TTree(int const& n);
  TTree(TTree const&) = delete;
  ~TTree();

  // Copies the scalars and the root and ascMRCA pointers (unchanged) and the
  // recombination points; the node blocks are not copied.
  TTree& operator=(TTree const& src);

  // When the block has no records: 2n-1 default records with positions and
  // zeroed popDesc counters, all the counters in one block of the tree.
  // Returns 1 (0, without records, when n < 1 or 2n - 1 records cannot be
  // counted in an int, and when a stop of the run was requested while the
  // records were made: a large sample takes seconds).
  int allocate_tree(int const& n);
  void deleteNodes();
  void resetNodesStatus();
  // The records that replays flagged (isRecombinant) since the last reset,
  // by position: only they are reset before the next replay.
  std::vector<int> flaggedNodes;
  void noteFlagged(TNode const* x) { flaggedNodes.push_back(x->position); }
  // resetNodesStatus for the flagged records only.
  void resetFlaggedNodes();
  // A new shape of the genealogy, whose nodes keep nothing of the old one.
  void newShape() {
    ++shape;
    keptNodes = 0;
  }
  // The tree length, the root's calcTreeSizeC to the last bit: the same sums
  // in the same order, but the length of a subtree the last replay kept,
  // with the branch above it, is taken from the call on the shape before.
  double length();
  // The sums of length() over the nodes the last replay built above those
  // it kept, in the order it built them (children first), which are the
  // walk's sums; false, nothing summed, when the tree is not such a tree.
  bool sumNodesAboveKept(double& total);
  // The states of the tips (records 0 .. n - 1) at the sites of the
  // current chromosome still in memory: the tips' own lists of sites stay
  // empty, the tips' states live here.
  TTipStates tipStates;
  std::vector<int> tipDemes;  // sample deme of each tip, for tipStates
  // Every node gets an empty list of sites and the tips rows without a
  // column; false, some nodes without a list, when a stop was seen first.
  bool resetNodePolymSites();
  void resetStepPolymSites(long const& step);
  void flushPolymSites();

  // SNP ascertainment walks (coalescent/ascertainment.cpp)
  // Marks the branches ancestral to the first TSimSettings::ascertainedSize
  // tips of deme TSimSettings::ascertainedDeme below their common ancestor
  // (scores reset to 0 beforehand by the caller) and returns that ancestor
  // (the root when there is none below it).
  TNode* flagSNPAscertainedBranchesNoShuffling(TDemeCollection& dc);
  // The same walk, for the expected spectra.
  TNode* flagSNPAscertainedBranchesIndirectAccessToNodes(TDemeCollection& dc);

  // Mutation models (recombination/mutations.cpp)
  // TNode::numMut of every node set to 0, before the mutations of a tree.
  void resetMutationCounts();
  // Branch of a SNP chosen in proportion to its length among the nodes whose
  // share of the sample below is at least minFreq; null when none.
  TNode* getRootNodeForMutation(double const& minFreq, TDemeCollection* dc);
  TNode* getRootNodeForMutation(double const& minFreq, long position, TDemeCollection* dc);
  void getListofMatchingNodesNoRec(TNode* node, MY_TIArrayAsVector<TNode>& candidates,
                                   MY_TArrayAsVector<double>& weights, double& total,
                                   double const& minFreq);
  void getListofMatchingNodesRec(TNode* node, MY_TIArrayAsVector<TNode>& candidates,
                                 MY_TArrayAsVector<double>& weights, double& total,
                                 double const& minFreq, long position);

  // --- expected spectra: the whole-tree pass below root for the spectrum
  // shape of the run (pooled, multidimensional or per pool and pair).
  void updateExpAFSForDNASNPs(TNode* root, TDemeCollection* dc);
  // The branches of the coalescences of a finished genealogy, in the order
  // the coalescences were made (records n to n + numCoalEvents - 1): the
  // sums that updateExpSFSFromAncestor after each of them would give, bit
  // for bit, in one pass (per-pool, pair or multidimensional spectra).
  void addCoalescencesToExpSFS(TDemeCollection* dc);

  // --- recombination points (recombination/locus.cpp): n points uniform on
  // the tree length (CT units), as locations sorted by time in recLocations.
  void locateRecombinationsOnTreeC(int n, double treeLength, TDemeCollection* dc);
};

// Kinds of event records.
struct TinyEventKind {
  enum : int { Coal = 0, Migr = 1, Hist = 2, Empty = 6 };
};

// One recorded event of a genealogy. Slots are positions in the deme's
// lineage list at the moment of the event, before the event changes it.
struct TTinyEvent {
  int kind = TinyEventKind::Empty;
  double time = -1.0;
  int pos1 = -1;       // coalescence: first lineage; migration: the migrant
  int pos2 = -1;       // coalescence: second lineage
  int deme = -1;       // coalescence: the deme; migration: the source
  int sink = -1;       // migration: the sink
  int histEvent = -1;  // historical event: its index in the event list
};

// One event record; fields not given stay unset (-1).
inline TTinyEvent makeTinyEvent(int kind, double time, int pos1 = -1, int pos2 = -1, int deme = -1,
                                int sink = -1, int histEvent = -1) {
  TTinyEvent e;
  e.kind = kind;
  e.time = time;
  e.pos1 = pos1;
  e.pos2 = pos2;
  e.deme = deme;
  e.sink = sink;
  e.histEvent = histEvent;
  return e;
}

// A new, empty list of event records. It doubles when full: a genealogy of
// many events (up to the step budget) costs time linear in their number.
inline MY_TArrayAsVector<TTinyEvent>* newTinyEventList() {
  auto* list = new MY_TArrayAsVector<TTinyEvent>(1000, 0);
  list->geometric = true;
  return list;
}

#endif
