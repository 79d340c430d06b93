/* Ordered tree of stations: an unbalanced binary search tree keyed by amount.
 *
 * A tree is named by the address of a caller-held root reference (null when
 * empty); one module serves any number of trees. Every node links to its
 * parent, so neighbours are reached from any node without a search.
 *
 * Ordering: for every node x, each item in x's left subtree has a smaller
 * amount than x's, and no item in its right subtree has a smaller one. Equal
 * amounts therefore lie in insertion order. A NaN amount compares equal to
 * every amount: it always descends to the right and stops any search that
 * meets it. There is no balancing; the height can reach the number of nodes.
 *
 * Ownership: nodes are allocated by bst_insert and never released by this
 * module; they live until the process ends. (The registry allocates its
 * nodes itself and releases them in initStation.) An item's name is the caller's
 * text, never copied: the caller keeps it alive as long as the tree is used.
 *
 * Queries by item (bst_search and the four after it) compare the key's amount
 * alone, never its name. When they cannot answer they flush standard output,
 * write one line to standard error and return a copy of dummy:
 *     "Empty BST."                              minimum or maximum of an empty tree
 *     "Element not found."                      search for an amount not present
 *     "Error: cannot find specified element."   neighbour of an amount not present
 *     "Error: cannot find predecessor in BST."  predecessor of the smallest
 *     "Error: cannot find successor in BST."    successor of the largest
 * Queries never change the tree.
 *
 * Allocation failure: bst_insert writes "out of memory: tree node" to
 * standard error (after flushing standard output) and ends the process with
 * a non-zero status. No other operation allocates. */
#ifndef TESSARN_BST_H
#define TESSARN_BST_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct bst_item {
    const char *name; /* not owned; null only in the not-found item */
    double amount;
} bst_item;

typedef struct bst_node {
    struct bst_node *parent; /* null at the root */
    struct bst_node *left;
    struct bst_node *right;
    bst_item item; /* copied in at insertion, never changed afterwards */
} bst_node;

/* The not-found item that failing queries return copies of: {null, 0.0}.
 * Zero before any initialisation; reset by bst_init; nothing else writes it. */
extern bst_item dummy;

/* Null references: every operation taking a tree needs the address of a root
 * reference (never null itself; the root it holds may be null), and the node
 * operations need a node. A null there is not allowed and is not checked. An
 * item's name may be null: the tree never reads it. */

/* Empties *tree and resets dummy. The old nodes are not released. Cannot fail. */
void bst_init(bst_node **tree);

/* Inserts a copy of item (the name reference, not the text) and returns the
 * new node, which stays valid until the process ends. Any amount is accepted,
 * NaN included; an item equal to existing ones goes after them in order.
 * Never returns null (see allocation failure above). */
bst_node *bst_insert(bst_node **tree, bst_item item);

/* The in-order predecessor of node, or null when node holds the smallest item
 * (or is detached). Follows parent links; needs no tree. Cannot fail. */
bst_node *predecessor_node(bst_node *node);

/* The in-order successor of node, or null when node holds the largest item
 * (or is detached). Follows parent links; needs no tree. Cannot fail. */
bst_node *successor_node(bst_node *node);

/* A walk through the order from a node to one side: each step gives the next
 * node, as predecessor_node or successor_node would. It remembers the nodes it
 * descends past, so leaving a subtree takes one step, where successor_node
 * climbs back through it: a run of equal amounts hangs as a chain of right
 * children, and from its last node successor_node climbs the whole chain.
 * Its climbs together pass each ancestor of the start at most once. */
#define BST_WALK_PENDING 48
typedef struct bst_walk {
    struct bst_node *at; /* the last node given (the start first); null once ended */
    /* Where the walk climbs from once nothing is pending: it has given this
     * node's subtree on the walk's side, up to `at`. */
    struct bst_node *climb_from;
    /* The nodes descended past whose turn comes once `at`'s subtree is done, nearest last. */
    struct bst_node *pending[BST_WALK_PENDING];
    unsigned pending_count;
    int backward; /* 1 toward predecessors, 0 toward successors */
    int plain;    /* pending ran out of room: every step is predecessor_node or successor_node */
} bst_walk;

/* Starts a walk from node (not given itself) toward its predecessors when
 * backward is non-zero, else toward its successors. Cannot fail. */
void bst_walk_start(bst_walk *walk, bst_node *node, int backward);

/* The walk's next node, or null (then and after) past the smallest or the
 * largest. The tree must not change during a walk. Cannot fail. */
bst_node *bst_walk_next(bst_walk *walk);

/* The node holding key's amount, or null (also for an empty tree). Among
 * equal amounts it is the first on the path from the root, which is the
 * earliest inserted. A NaN on the path, or a NaN key, compares equal and stops
 * the search there. Prints nothing. */
bst_node *search_node(bst_node **tree, bst_item key);

/* The item of search_node(tree, key), with its stored name; dummy after
 * "Element not found." when no node holds key's amount. */
bst_item bst_search(bst_node **tree, bst_item key);

/* The item with the smallest amount (the first inserted of equals); dummy
 * after "Empty BST." for an empty tree. */
bst_item bst_minimum(bst_node **tree);

/* The item with the largest amount (the last inserted of equals); dummy
 * after "Empty BST." for an empty tree. */
bst_item bst_maximum(bst_node **tree);

/* The item just before search_node(tree, key) in order; dummy after
 * "Error: cannot find specified element." when no node holds key's amount,
 * or after "Error: cannot find predecessor in BST." at the smallest item. */
bst_item bst_predecessor(bst_node **tree, bst_item key);

/* The item just after search_node(tree, key) in order; dummy after
 * "Error: cannot find specified element." when no node holds key's amount,
 * or after "Error: cannot find successor in BST." at the largest item. */
bst_item bst_successor(bst_node **tree, bst_item key);

/* Removes the node search_node(tree, key) finds (the earliest inserted of
 * that amount) by relinking nodes; items never move between nodes, so every
 * other node keeps its item, its place in the order and every reference held
 * to it. The removed node is detached (parent and children set to null) but
 * not released: a stale reference to it stays safe to read, and its
 * neighbours are null. A key that matches nothing changes nothing and prints
 * nothing. Cannot fail. */
void bst_delete(bst_node **tree, bst_item key);

#ifdef __cplusplus
}
#endif

#endif
