/* The tree's insertion into a node its caller allocated: for the registry,
 * which keeps its nodes in blocks of its own. Private to the library. */
#ifndef TESSARN_BST_LINK_H
#define TESSARN_BST_LINK_H

#include "bst.h"

namespace tessarn_tree {

/* Fills node with item and links it into *tree as bst_insert links its own
 * new node; returns node. Cannot fail. */
[[gnu::visibility("hidden")]] bst_node *insert_into(bst_node **tree, bst_node *node, bst_item item);

} // namespace tessarn_tree

#endif
