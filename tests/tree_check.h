// Invariant checker for the ordered tree, run by the tests after every change.
#pragma once

#include "bst.h"

#include <string>
#include <vector>

// Checks the tree whose root is `root` against `expected`, the nodes that must
// be in it, listed in the order they were inserted. Returns "" when the tree
// is sound, else a description of the first fault found:
// - the root has no parent and every child's parent link names its parent;
// - for every node and each of its ancestors, a node in the ancestor's left
//   subtree has a smaller amount and one in its right subtree not a smaller
//   one (NaN is smaller than nothing and nothing is smaller than NaN);
// - nodes of equal amount appear in order in their insertion order;
// - exactly the expected nodes are reachable, each once.
std::string check_tree(const bst_node *root, const std::vector<const bst_node *> &expected);

// The nodes of the tree in order, found through child links alone.
std::vector<const bst_node *> in_order_nodes(const bst_node *root);

// The amounts of the tree in order, found through child links alone.
std::vector<double> in_order_amounts(const bst_node *root);
