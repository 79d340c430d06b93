#include "bst.h"
#include "bst_link.h"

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

/* Reports a failed query: the line lands after everything already printed. */
static bst_item error(const char *message)
{
    fflush(stdout);
    fprintf(stderr, "%s\n", message);
    return dummy;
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
    return tessarn_tree::insert_into(tree, node, item);
}

bst_node *tessarn_tree::insert_into(bst_node **tree, bst_node *node, bst_item item)
{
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

void bst_walk_start(bst_walk *walk, bst_node *node, int backward)
{
    walk->at = node;
    walk->climb_from = node;
    walk->pending_count = 0;
    walk->backward = backward != 0;
    walk->plain = 0;
}

/* node's child toward the walk's side (right for successors), or the other. */
static bst_node *ahead(const bst_walk *walk, const bst_node *node)
{
    return walk->backward ? node->left : node->right;
}

static bst_node *behind(const bst_walk *walk, const bst_node *node)
{
    return walk->backward ? node->right : node->left;
}

/* The first node of the subtree at node in the walk's order, remembering each
 * node descended past; null after the room ran out, then the walk is plain. */
static bst_node *descend(bst_walk *walk, bst_node *node)
{
    for (bst_node *next = behind(walk, node); next; next = behind(walk, node)) {
        if (walk->pending_count == BST_WALK_PENDING) {
            walk->plain = 1;
            return NULL;
        }
        walk->pending[walk->pending_count++] = node;
        node = next;
    }
    return node;
}

/* The nearest ancestor of node whose turn comes after node's subtree: climb
 * while node is its parent's child on the walk's side. */
static bst_node *climb(const bst_walk *walk, bst_node *node)
{
    bst_node *parent = node->parent;
    while (parent && node == ahead(walk, parent)) {
        node = parent;
        parent = parent->parent;
    }
    return parent;
}

static bst_node *plain_step(const bst_walk *walk, bst_node *node)
{
    return walk->backward ? predecessor_node(node) : successor_node(node);
}

bst_node *bst_walk_next(bst_walk *walk)
{
    bst_node *node = walk->at;
    if (!node)
        return NULL;
    if (walk->plain)
        return walk->at = plain_step(walk, node);
    if (bst_node *subtree = ahead(walk, node)) {
        bst_node *first = descend(walk, subtree);
        return walk->at = first ? first : plain_step(walk, node);
    }
    if (walk->pending_count > 0)
        return walk->at = walk->pending[--walk->pending_count];
    /* Every node of climb_from's subtree on the walk's side is given. */
    walk->climb_from = climb(walk, walk->climb_from);
    return walk->at = walk->climb_from;
}

bst_node *search_node(bst_node **tree, bst_item key)
{
    bst_node *x = *tree;
    while (x && compare(x->item, key) != 0)
        x = compare(key, x->item) < 0 ? x->left : x->right;
    return x;
}

bst_item bst_search(bst_node **tree, bst_item key)
{
    const bst_node *node = search_node(tree, key);
    return node ? node->item : error("Element not found.");
}

bst_item bst_minimum(bst_node **tree)
{
    return *tree ? leftmost(*tree)->item : error("Empty BST.");
}

bst_item bst_maximum(bst_node **tree)
{
    return *tree ? rightmost(*tree)->item : error("Empty BST.");
}

bst_item bst_predecessor(bst_node **tree, bst_item key)
{
    bst_node *node = search_node(tree, key);
    if (!node)
        return error("Error: cannot find specified element.");
    const bst_node *p = predecessor_node(node);
    return p ? p->item : error("Error: cannot find predecessor in BST.");
}

bst_item bst_successor(bst_node **tree, bst_item key)
{
    bst_node *node = search_node(tree, key);
    if (!node)
        return error("Error: cannot find specified element.");
    const bst_node *s = successor_node(node);
    return s ? s->item : error("Error: cannot find successor in BST.");
}

/* Puts the subtree rooted at replacement (possibly null) where the subtree
 * rooted at old was. old's own links are left for the caller. */
static void transplant(bst_node **tree, bst_node *old, bst_node *replacement)
{
    if (!old->parent)
        *tree = replacement;
    else if (old == old->parent->left)
        old->parent->left = replacement;
    else
        old->parent->right = replacement;
    if (replacement)
        replacement->parent = old->parent;
}

/* Unlinks doomed, which has two children. Normally its successor (the first
 * of its equals, without a left child) takes its place: the left subtree lies
 * below doomed, hence below the successor, and the rest not below it. */
static void unlink_inner(bst_node **tree, bst_node *doomed)
{
    bst_node *heir = leftmost(doomed->right);
    if (compare(heir->item, doomed->left->item) <= 0) {
        /* Every left item lies below doomed, so only a NaN heir fails to
         * compare above one; nothing may lie left of a NaN, so hang the right
         * subtree below the largest left item instead. */
        bst_node *largest_left = rightmost(doomed->left);
        transplant(tree, doomed, doomed->left);
        largest_left->right = doomed->right;
        doomed->right->parent = largest_left;
        return;
    }
    if (heir->parent != doomed) {
        transplant(tree, heir, heir->right);
        heir->right = doomed->right;
        heir->right->parent = heir;
    }
    transplant(tree, doomed, heir);
    heir->left = doomed->left;
    heir->left->parent = heir;
}

void bst_delete(bst_node **tree, bst_item key)
{
    bst_node *doomed = search_node(tree, key);
    if (!doomed)
        return;
    if (!doomed->left)
        transplant(tree, doomed, doomed->right);
    else if (!doomed->right)
        transplant(tree, doomed, doomed->left);
    else
        unlink_inner(tree, doomed);
    *doomed = bst_node{NULL, NULL, NULL, doomed->item};
}
