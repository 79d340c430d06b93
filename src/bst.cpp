#include "bst.h"

#include <stdio.h>
#include <stdlib.h>

bst_item dummy;

/* Orders items by amount alone; a NaN amount compares equal to everything. */
static int compare(bst_item a, bst_item b)
{
    if (a.amount > b.amount)
        return 1;
    if (a.amount < b.amount)
        return -1;
    return 0;
}

[[noreturn]] static void out_of_memory(const char *what)
{
    fflush(stdout);
    fprintf(stderr, "out of memory: %s\n", what);
    exit(EXIT_FAILURE);
}

static bst_node *leftmost(bst_node *node)
{
    while (node->left)
        node = node->left;
    return node;
}

static bst_node *rightmost(bst_node *node)
{
    while (node->right)
        node = node->right;
    return node;
}

void bst_init(bst_node **tree)
{
    *tree = NULL;
    dummy = bst_item{NULL, 0.0};
}

bst_node *bst_insert(bst_node **tree, bst_item item)
{
    bst_node *node = static_cast<bst_node *>(malloc(sizeof *node));
    if (!node)
        out_of_memory("tree node");
    *node = bst_node{NULL, NULL, NULL, item};

    /* Equal amounts go right, so the new node follows every equal one. */
    bst_node *parent = NULL;
    for (bst_node *x = *tree; x; x = compare(item, x->item) < 0 ? x->left : x->right)
        parent = x;

    node->parent = parent;
    if (!parent)
        *tree = node;
    else if (compare(item, parent->item) < 0)
        parent->left = node;
    else
        parent->right = node;
    return node;
}

bst_node *predecessor_node(bst_node *node)
{
    if (node->left)
        return rightmost(node->left);
    /* Climb while node is a left child: those ancestors are all larger. */
    bst_node *parent = node->parent;
    while (parent && node != parent->right) {
        node = parent;
        parent = parent->parent;
    }
    return parent;
}

bst_node *successor_node(bst_node *node)
{
    if (node->right)
        return leftmost(node->right);
    /* Climb while node is a right child: those ancestors are all smaller. */
    bst_node *parent = node->parent;
    while (parent && node != parent->left) {
        node = parent;
        parent = parent->parent;
    }
    return parent;
}
