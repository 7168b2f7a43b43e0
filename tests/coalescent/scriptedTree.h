// A genealogy of fixed shape and times written straight into a collection's
// tree, for tests that need exact branches instead of drawn ones.
#ifndef BRM_TESTS_COALESCENT_SCRIPTEDTREE_H
#define BRM_TESTS_COALESCENT_SCRIPTEDTREE_H

#include <vector>

#include "coalescent/genealgy.h"

namespace demetest {

// parent[i] is the parent of node i (-1 for the root) and times[i] its time
// in CT units; a node's first child is the lower-numbered one. The tips must
// already be bound to their demes (nodes 0 to n-1).
inline void shapeTree(TTree& tree, std::vector<int> const& parent,
                      std::vector<double> const& times) {
  for (size_t i = 0; i < parent.size(); ++i) {
    TNode& node = tree.nodes[static_cast<int>(i)];
    node.left = node.right = node.ancestor = nullptr;
    node.time = times[i];
  }
  for (size_t i = 0; i < parent.size(); ++i) {
    TNode& node = tree.nodes[static_cast<int>(i)];
    if (parent[i] < 0) {
      tree.root = &node;
      continue;
    }
    TNode& p = tree.nodes[parent[i]];
    node.ancestor = &p;
    (p.left == nullptr ? p.left : p.right) = &node;
  }
}

}  // namespace demetest

#endif
