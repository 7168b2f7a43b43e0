// SNP ascertainment on a finished genealogy: a SNP counts only when it is
// polymorphic among the first A sampled genes of the ascertainment deme, so
// it must fall on a branch ancestral to some of them and below their most
// recent common ancestor. These walks mark such branches (TNode::ascScore),
// sum their lengths and choose one of them in proportion to its length.
#include <cstdint>

#include "coalescent/deme.h"
#include "coalescent/genealgy.h"
#include "settings/simSettings.h"

namespace {

// Raw outputs up to this value send the walk into the second child first.
constexpr uint64_t kSecondChildFirstMax = 0x7FFFFFFFFFFFFFFEULL;

// Increments the scores of the ancestors of `tip` up to (not including)
// the root; returns the ancestor whose score reaches `target`, or null.
TNode* climbAndCount(TNode* tip, TNode const* root, int target) {
  for (TNode* a = tip->ancestor; a != nullptr && a != root; a = a->ancestor) {
    ++a->ascScore;
    if (a->ascScore == target) return a;
  }
  return nullptr;
}

// Marking shared by both used forms; the caller has reset every score.
TNode* markAscertainedBranches(TTree& tree, TDemeCollection& dc) {
  TNode* root = tree.root;
  if (root == nullptr) return nullptr;
  const int A = TSimSettings::ascertainedSize;
  const int d = TSimSettings::ascertainedDeme;
  if (A <= 0 || d < 0 || d >= dc.numDemes || dc.demes == nullptr) {
    root->ascScore = 0;
    return root;
  }
  TNodeArray const& tips = dc.demes[d].sampledNodes;
  const int numTips = A < tips.numItems() ? A : tips.numItems();
  TNode* mrca = nullptr;
  for (int i = 0; i < numTips; ++i) {
    TNode* tip = tips.items[i];
    ++tip->ascScore;
    if (mrca == nullptr) mrca = climbAndCount(tip, root, A);
  }
  TNode* result = mrca != nullptr ? mrca : root;
  result->ascScore = 0;
  return result;
}

}  // namespace

void TNode::resetBranchAscertainmentScores() {
  if (left) left->resetBranchAscertainmentScores();
  if (right) right->resetBranchAscertainmentScores();
  ascScore = 0;
}

double TNode::computeWholeTreelength(TDemeCollection* dc) {
  for (TNode* child : {left, right}) {
    if (child == nullptr) continue;
    child->computeWholeTreelength(dc);
    dc->wholeTreeLength += time - child->time;
  }
  return dc->wholeTreeLength;
}

double TNode::computeAscertainedTreelength(TDemeCollection* dc) {
  for (TNode* child : {left, right}) {
    if (child == nullptr || child->ascScore == 0) continue;
    child->computeAscertainedTreelength(dc);
    dc->ascTreeLength += time - child->time;
  }
  return dc->ascTreeLength;
}

void TNode::locateRootNodeForAscertainedSNP(double const& target, double& sum, TNode*& found,
                                            TDemeCollection* dc) {
  if (left == nullptr || right == nullptr) return;
  const bool secondFirst = dc->ranGen->nextRaw() <= kSecondChildFirstMax;
  TNode* order[2] = {secondFirst ? right : left, secondFirst ? left : right};
  for (TNode* child : order) {
    if (child->ascScore == 0) continue;
    sum += time - child->time;
    if (sum >= target) {
      found = child;
      return;
    }
    child->locateRootNodeForAscertainedSNP(target, sum, found, dc);
    if (found != nullptr) return;
  }
}

TNode* TTree::flagSNPAscertainedBranchesNoShuffling(TDemeCollection& dc) {
  return markAscertainedBranches(*this, dc);
}

TNode* TTree::flagSNPAscertainedBranchesIndirectAccessToNodes(TDemeCollection& dc) {
  return markAscertainedBranches(*this, dc);
}
