// A demographic model for the recombination tests: the engine tests' model
// plus the settings the replay reads, a tree checker and a walk along a
// chromosome that places one recombination per gap.
#ifndef BRM_TESTS_RECOMBINATION_RECMODEL_H
#define BRM_TESTS_RECOMBINATION_RECMODEL_H

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../coalescent/demeModel.h"
#include "settings/simSettings.h"

namespace rectest {

using demetest::ModelSpec;

struct RecModel : demetest::Model {
  TSimSettings settings;

  void buildRec(ModelSpec const& s, long seed) {
    demetest::ensureTables();
    consoleOutput = false;
    build(s, seed);
    settings.demeSizes = sizes;
    settings.growthRates = growth;
    settings.dataType = DNA;
    dc.isRecombining = true;
    dc.reset(sizes, growth);
  }

  // First tree of a new chromosome.
  int first() {
    dc.reset(sizes, growth);
    return dc.buildFirstTreeForRecCT(0);
  }
  double length() { return dc.tree.root->calcTreeSizeC(); }
  double rootTime() { return dc.tree.root->time; }
  // k recombinations on the tree in force, then its successor.
  int next(int k, int locus = 1) {
    dc.tree.locateRecombinationsOnTreeC(k, length(), &dc);
    return dc.replayBuildTreeWithRecs(settings, locus);
  }
};

// The tree is whole: every record of the block below the root, n tips, no
// parent younger than its child, the root without parent.
inline ::testing::AssertionResult wholeTree(TTree& tr) {
  if (tr.root == nullptr) return ::testing::AssertionFailure() << "no root";
  if (tr.root->ancestor != nullptr) return ::testing::AssertionFailure() << "root has a parent";
  if (tr.root->countDescNew() != tr.n)
    return ::testing::AssertionFailure() << "root covers " << tr.root->numDesc << " tips";
  for (int i = 0; i < 2 * tr.n - 1; ++i) {
    TNode& x = tr.nodes[i];
    if (&x == tr.root) continue;
    if (x.ancestor == nullptr) return ::testing::AssertionFailure() << "node " << i << " detached";
    if (x.ancestor->time < x.time)
      return ::testing::AssertionFailure() << "node " << i << " older than its parent";
    if (x.ancestor->left != &x && x.ancestor->right != &x)
      return ::testing::AssertionFailure() << "node " << i << " not a child of its parent";
  }
  return ::testing::AssertionSuccess();
}

// Mean and standard error of a sample.
struct Moments {
  double n = 0, sum = 0, sum2 = 0;
  void add(double x) {
    n += 1;
    sum += x;
    sum2 += x * x;
  }
  double mean() const { return sum / n; }
  double se() const { return std::sqrt((sum2 / n - mean() * mean()) / (n - 1)); }
};

// Walks a chromosome of `sites` sites with `ratePerSite` recombinations per
// generation per site: exponential gaps on the tree in force, one
// recombination and a replay at each.  onTree(position, trees so far) is
// called for the first tree and after every replay; returns the number of
// recombinations, -1 when a tree fails.
template <class F>
int walkChromosome(RecModel& m, double sites, double ratePerSite, F&& onTree) {
  if (m.first() != 1) return -1;
  double x = 0;
  int recs = 0;
  onTree(x, recs);
  GlobalRandom& rg = *m.dc.ranGen;
  for (;;) {
    const double rate = m.length() * TDemeCollection::CTTimeUnit * ratePerSite;
    x += -std::log(1.0 - rg.uniform() * 0.9999999999) / rate;
    if (x >= sites) return recs;
    if (m.next(1) != 1) return -1;
    ++recs;
    onTree(x, recs);
  }
}

}  // namespace rectest

#endif
