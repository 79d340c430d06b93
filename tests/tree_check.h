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
//   one (pairs involving NaN have no order and are skipped);
// - nodes of equal amount appear in order in their insertion order;
// - exactly the expected nodes are reachable, each once.
std::string check_tree(const bst_node *root, const std::vector<const bst_node *> &expected);

// The amounts of the tree in order, found through child links alone.
std::vector<double> in_order_amounts(const bst_node *root);
