/*
 * Checks the invariants of a genealogy under construction and reports the first broken one as a
 * one-line message. Each helper returns an empty string when its part holds. treeInvariantFault
 * runs them in a fixed order: newest built nodes, deme counts and lists, event records, then the
 * finished tree. It stops at the first fault. Without `whole` the work per call stays bounded, and
 * assertTreeInvariants turns a fault into an abort.
 */
#include "coalescent/treeInvariants.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

#include "coalescent/deme.h"

namespace {

// Below this sample size every lineage is looked at after every event.
constexpr int kSmallSample = 128;
// Records looked at after an event: those an event can write, and more.
constexpr int kRecentRecords = 64;
// Relative tolerance between the tree length and its branches summed in
// another order.
constexpr double kLengthTolerance = 1e-9;

std::string nodeName(TNode const* x) {
  return x == nullptr ? std::string("(null)") : "node " + std::to_string(x->position);
}

// A node built by the genealogy: its children name it as their parent and
// are not older than it.
std::string builtNodeFault(TNode const& s) {
  // Only nodes that must be internal reach this check: built records, or nodes of the finished
  // tree with at least one child, so a single missing child is a fault.
  if (s.left == nullptr || s.right == nullptr)
    return nodeName(&s) + " was built by a coalescence but lacks a child";
  if (s.left == &s || s.right == &s) return nodeName(&s) + " is its own child";
  for (TNode const* c : {s.left, s.right}) {
    if (c->ancestor != &s)
      return nodeName(c) + " is a child of " + nodeName(&s) + " but names " +
             nodeName(c->ancestor) + " as its parent";
    // Equal times pass, so a child may be exactly as old as its parent.
    if (c->time > s.time) {
      std::ostringstream os;
      os << "parent " << nodeName(&s) << " (time " << s.time << ") is younger than its child "
         << nodeName(c) << " (time " << c->time << ")";
      return os.str();
    }
  }
  return std::string();
}

std::string builtNodesFault(TTree const& tree, bool whole) {
  const int built = tree.numCoalEvents;
  // Tips occupy node records 0 to n-1 and the k-th coalescence writes record n + k, so n + built
  // must fit within the node array.
  if (built < 0 || tree.n + built > tree.nodes.size)
    return "the genealogy counts " + std::to_string(built) + " coalescences for " +
           std::to_string(tree.nodes.size) + " node records of " + std::to_string(tree.n) + " tips";
  // Without whole only the node of the latest coalescence is checked; for example n = 4 and built
  // = 2 checks record 5 only, while whole checks records 4 and 5.
  const int first = whole ? 0 : std::max(0, built - 1);
  for (int k = first; k < built; ++k) {
    std::string f = builtNodeFault(tree.nodes[tree.n + k]);
    if (!f.empty()) return f;
  }
  return std::string();
}

// The lineages of one list: each names the deme and its own slot.
std::string listFault(TNodeArray const& list, int deme, int TNode::*pos, char const* name,
                      bool checkDeme) {
  for (int s = 0; s <= list.lastIndex; ++s) {
    TNode const* x = list.items[s];
    if (x == nullptr)
      return std::string(name) + " of deme " + std::to_string(deme) + " has an empty slot " +
             std::to_string(s);
    // pos points to the node field that holds its slot in this list; nullptr skips the slot check.
    if (pos != nullptr && x->*pos != s)
      return nodeName(x) + " is in slot " + std::to_string(s) + " of " + name + " of deme " +
             std::to_string(deme) + " but names slot " + std::to_string(x->*pos);
    if (checkDeme && x->deme != deme)
      return nodeName(x) + " is a lineage of deme " + std::to_string(deme) + " but names deme " +
             std::to_string(x->deme);
  }
  return std::string();
}

std::string countFault(char const* what, int deme, int counted, int listed) {
  return std::string(what) + " of deme " + std::to_string(deme) + ": " + std::to_string(counted) +
         " counted, " + std::to_string(listed) + " in its list";
}

std::string demesFault(TDemeCollection const& dc, TTreeCheckScope scope, bool whole) {
  const bool replay = scope == TTreeCheckScope::Replay;
  // The per-deme counts are compared on every call, but each lineage list is walked only with
  // whole or with at most kSmallSample tips.
  const bool lineages = whole || dc.tree.n <= kSmallSample;
  long sum = 0, recombinants = 0;
  bool ancient = false;
  for (int d = 0; d < dc.numDemes; ++d) {
    TDeme const& x = dc.demes[d];
    ancient = ancient || x.isAncientSample;
    // In a replay the count of a deme refers to the lineages of the new tree.
    TNodeArray const& own = replay ? x.VNLR : x.VNL;
    if (x.numLineages != own.numItems())
      return countFault(replay ? "lineages of the new tree" : "lineages", d, x.numLineages,
                        own.numItems());
    sum += x.numLineages;
    if (replay) {
      if (x.numRecombinants != x.recombinantPool.numItems())
        return countFault("recombinants", d, x.numRecombinants, x.recombinantPool.numItems());
      recombinants += x.numRecombinants;
    }
    if (!lineages) continue;
    std::string f = replay ? listFault(x.VNLR, d, &TNode::posInVNLR, "the new tree's list", true)
                           : listFault(x.VNL, d, nullptr, "the lineage list", true);
    // A replay also checks the slots of the recorded list, then the recombinant pool, which has no
    // slot field to compare.
    if (f.empty() && replay) f = listFault(x.VNL, d, &TNode::posInVNL, "the recorded list", true);
    if (f.empty() && replay)
      f = listFault(x.recombinantPool, d, nullptr, "the recombinant pool", true);
    if (!f.empty()) return f;
  }
  if (replay && recombinants != dc.totNumRecombinants)
    return "the demes hold " + std::to_string(recombinants) +
           " recombinants, the collection counts " + std::to_string(dc.totNumRecombinants);
  // Lineages of ancient samples still to enter are counted by the
  // collection but held by no deme.
  if (sum > dc.numLineages || (!ancient && sum != dc.numLineages))
    return "the demes hold " + std::to_string(sum) + " lineages, the collection counts " +
           std::to_string(dc.numLineages);
  return std::string();
}

std::string recordsFault(TDemeCollection const& dc, bool whole) {
  MY_TArrayAsVector<TTinyEvent> const* rec = dc.tinyEvents;
  if (rec == nullptr) return std::string();
  // Each record is compared with the one before it, hence the start at 1; without whole, a count
  // of 100 starts at 36 and compares records 35 to 99.
  const int first = whole ? 1 : std::max(1, rec->count - kRecentRecords);
  for (int k = first; k < rec->count; ++k) {
    if (rec->data[k].time < rec->data[k - 1].time) {
      std::ostringstream os;
      os << "event record " << k << " (time " << rec->data[k].time
         << ") is older than the record before it (time " << rec->data[k - 1].time << ")";
      return os.str();
    }
  }
  return std::string();
}

// The finished genealogy: every tip once below the root, links both ways,
// parents not younger than children, and its length the sum of its
// branches.
std::string finishedTreeFault(TTree const& tree) {
  TNode const* root = tree.root;
  if (root->ancestor != nullptr) return "the root " + nodeName(root) + " has a parent";
  std::vector<char> seen(static_cast<size_t>(tree.n), 0);
  std::vector<TNode const*> stack{root};
  int tips = 0;
  double branches = 0.0;
  // A tree of n tips has 2n - 1 nodes, so more than 4n + 4 visits can only come from a node
  // reachable by more than one path, which the walk reports as a cycle.
  const long most = 4L * tree.n + 4;
  long visited = 0;
  while (!stack.empty()) {
    TNode const* x = stack.back();
    stack.pop_back();
    if (++visited > most) return "the genealogy below the root has a cycle";
    // Each node adds the branch up to its parent, so the root adds nothing and every branch is
    // counted once.
    if (x->ancestor != nullptr) branches += x->ancestor->time - x->time;
    // A node without children counts as a tip; its position must be a tip index, and each index
    // may be met only once.
    if (x->left == nullptr && x->right == nullptr) {
      if (x->position < 0 || x->position >= tree.n)
        return nodeName(x) + " ends a branch but is no tip";
      if (seen[static_cast<size_t>(x->position)]++)
        return nodeName(x) + " is twice in the genealogy";
      ++tips;
      continue;
    }
    std::string f = builtNodeFault(*x);
    if (!f.empty()) return f;
    // Right is pushed first so that the left subtree is walked first.
    stack.push_back(x->right);
    stack.push_back(x->left);
  }
  if (tips != tree.n)
    return "the genealogy holds " + std::to_string(tips) + " of its " + std::to_string(tree.n) +
           " tips";
  // The length the walk along a chromosome uses, when it was found for
  // this shape of the tree.
  if (tree.lengthsShape == tree.shape) {
    const double length = root->subtreeLength;
    // The negated test also fails on NaN; the tolerance grows with the sum and the tip count, so n
    // = 10 and branches of 50 allow a gap of 5e-7.
    if (!(std::fabs(length - branches) <=
          kLengthTolerance * std::max(1.0, std::fabs(branches)) * std::max(1, tree.n))) {
      std::ostringstream os;
      os.precision(17);
      os << "the tree length " << length << " is not the sum of its branches " << branches;
      return os.str();
    }
  }
  return std::string();
}

}  // namespace

std::string treeInvariantFault(TDemeCollection const& dc, TTreeCheckScope scope, bool whole) {
  TTree const& tree = dc.tree;
  if (scope == TTreeCheckScope::FinishedTree)
    return tree.root != nullptr ? finishedTreeFault(tree) : std::string();
  // One lineage left and no recombinants pending means the genealogy is complete, and then every
  // check is done whole.
  const bool finished = tree.root != nullptr && dc.numLineages == 1 && dc.totNumRecombinants == 0;
  whole = whole || finished;
  std::string f = builtNodesFault(tree, whole);
  if (f.empty()) f = demesFault(dc, scope, whole);
  // In a replay the records are checked only when the replay records them; in the other scope,
  // whenever they exist.
  if (f.empty() && dc.tinyEvents != nullptr &&
      (scope == TTreeCheckScope::Replay ? dc.recordReplay : true))
    f = recordsFault(dc, whole);
  if (f.empty() && finished) f = finishedTreeFault(tree);
  return f;
}

void assertTreeInvariants(TDemeCollection const& dc, TTreeCheckScope scope, bool whole,
                          char const* where) {
  const std::string f = treeInvariantFault(dc, scope, whole);
  if (f.empty()) return;
  // where names the caller's place in the message, and abort then ends the process without
  // unwinding.
  std::cerr << "Invariant of the genealogy broken " << where << ": " << f << std::endl;
  std::abort();
}
