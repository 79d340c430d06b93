/*
 * Checks insertion, the steps to a node's neighbours, the walk over the same order, and bst_init.
 * Each insertion through Tree runs check_tree on the nodes so far, so a bad link shows at the
 * insertion that made it. The neighbour steps are compared with answers worked out by hand, and
 * the walk is then compared with those steps on larger trees, so a wrong step can show up as a
 * walk failure too.
 */
#include "bst.h"
#include "tree_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// A tree that remembers its nodes in insertion order for the checker.
struct Tree {
    bst_node *root = nullptr;
    std::vector<const bst_node *> nodes;

    Tree() { bst_init(&root); }

    bst_node *insert(double amount, const char *name = "s")
    {
        bst_node *node = bst_insert(&root, bst_item{name, amount});
        nodes.push_back(node);
        EXPECT_EQ(check_tree(root, nodes), "");
        return node;
    }
};

// The demonstration amounts, inserted in the demonstration's order.
struct DemoTree : Tree {
    // Members are initialized in the order they are declared, after Tree's constructor, so these
    // lines are the insertion order; swapping two of them can change the tree's shape.
    bst_node *j = insert(120.23, "Station_J");
    bst_node *b = insert(150.13, "Station_B");
    bst_node *z = insert(1988.9, "Station_Z");
    bst_node *a = insert(149.3, "Station_A");
    bst_node *c = insert(160.3, "Station_C");
};

TEST(TreeInsert, BuildsTheDocumentedShapeWithParentLinks)
{
    DemoTree t;
    EXPECT_EQ(t.root, t.j);
    EXPECT_EQ(t.j->parent, nullptr);
    EXPECT_EQ(t.j->left, nullptr);
    EXPECT_EQ(t.j->right, t.b);
    EXPECT_EQ(t.b->left, t.a);
    EXPECT_EQ(t.b->right, t.z);
    EXPECT_EQ(t.z->left, t.c);
    EXPECT_EQ(t.z->right, nullptr);
    for (const bst_node *leaf : {t.a, t.c})
        EXPECT_TRUE(leaf->left == nullptr && leaf->right == nullptr);
    EXPECT_EQ(t.b->parent, t.j);
    EXPECT_EQ(t.a->parent, t.b);
    EXPECT_EQ(t.z->parent, t.b);
    EXPECT_EQ(t.c->parent, t.z);
    EXPECT_EQ(in_order_amounts(t.root),
              (std::vector<double>{120.23, 149.3, 150.13, 160.3, 1988.9}));
}

TEST(TreeInsert, KeepsTheCallersNameReference)
{
    Tree t;
    static const char name[] = "Station_Q";
    // Compares addresses, not text: the node refers to the caller's string, which must therefore
    // outlive it.
    EXPECT_EQ(t.insert(1.5, name)->item.name, name);
}

TEST(TreeNeighbours, WalkThroughChildrenAndParents)
{
    DemoTree t;
    struct Case {
        const char *what;
        bst_node *from, *expected_predecessor, *expected_successor;
    };
    // 149.3 has no left child, so its predecessor lies above: it is the left child of 150.13,
    // which is the right child of 120.23, the answer. 160.3 climbs past 1988.9 to 150.13 in the
    // same way.
    const Case cases[] = {
        {"smallest (root)", t.j, nullptr, t.a}, {"leaf climbing two parents down", t.a, t.j, t.b},
        {"inner node", t.b, t.a, t.c},          {"leaf climbing two parents up", t.c, t.b, t.z},
        {"largest", t.z, t.c, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(predecessor_node(c.from), c.expected_predecessor) << c.what;
        EXPECT_EQ(successor_node(c.from), c.expected_successor) << c.what;
    }
}

TEST(TreeNeighbours, SingleNodeHasNone)
{
    Tree t;
    bst_node *only = t.insert(3.0);
    EXPECT_EQ(predecessor_node(only), nullptr);
    EXPECT_EQ(successor_node(only), nullptr);
}

TEST(TreeInsert, EqualAmountsFollowInInsertionOrder)
{
    Tree t;
    bst_node *first = t.insert(5.0);
    bst_node *second = t.insert(5.0);
    EXPECT_EQ(successor_node(first), second);
    EXPECT_EQ(predecessor_node(second), first);

    // Interleaved with other amounts, the equal ones still keep their order.
    bst_node *low = t.insert(3.0);
    bst_node *third = t.insert(5.0);
    bst_node *high = t.insert(7.0);
    bst_node *fourth = t.insert(5.0);
    std::vector<bst_node *> walked;
    // Starts at the smallest, since the loop only goes up. The fourth 5 was inserted after 7 and
    // hangs on its left, still behind the third.
    for (bst_node *x = low; x; x = successor_node(x))
        walked.push_back(x);
    EXPECT_EQ(walked, (std::vector<bst_node *>{low, first, second, third, fourth, high}));
}

TEST(TreeInsert, NaNDescendsRightAndIsPassedRight)
{
    Tree t;
    bst_node *ten = t.insert(10.0);
    bst_node *nan = t.insert(NAN);
    EXPECT_EQ(ten->right, nan);
    // Nothing compares below NaN, so everything inserted after it goes right.
    bst_node *eleven = t.insert(11.0);
    // 10.5 goes right at 10, right at the NaN and then left at 11: below the NaN the order works
    // as usual.
    bst_node *ten_and_a_half = t.insert(10.5);
    EXPECT_EQ(nan->right, eleven);
    EXPECT_EQ(eleven->left, ten_and_a_half);
    EXPECT_EQ(nan->left, nullptr);

    Tree starts_with_nan;
    bst_node *root = starts_with_nan.insert(NAN);
    bst_node *one = starts_with_nan.insert(1.0);
    EXPECT_EQ(root->right, one);
}

// Every node the walk gives, to its end, and then that it stays ended.
std::vector<bst_node *> walked_from(bst_node *from, int backward)
{
    bst_walk walk;
    // The walk does not give the starting node itself: its first step is the neighbour, as in
    // stepped_from.
    bst_walk_start(&walk, from, backward);
    std::vector<bst_node *> nodes;
    for (bst_node *x = bst_walk_next(&walk); x; x = bst_walk_next(&walk))
        nodes.push_back(x);
    EXPECT_EQ(bst_walk_next(&walk), nullptr);
    return nodes;
}

std::vector<bst_node *> stepped_from(bst_node *from, int backward)
{
    std::vector<bst_node *> nodes;
    // The assignment in the condition steps before the push, which leaves the starting node out.
    for (bst_node *x = from; (x = backward ? predecessor_node(x) : successor_node(x));)
        nodes.push_back(x);
    return nodes;
}

// From every node of the tree, both ways, the walk gives what repeated
// predecessor_node or successor_node calls give.
void expect_walks_as_steps(const std::vector<const bst_node *> &nodes, const char *what)
{
    for (const bst_node *node : nodes)
        for (int backward : {0, 1}) {
            auto *from = const_cast<bst_node *>(node);
            // Ends this function at the first difference; the calling test goes on with its next
            // tree.
            ASSERT_EQ(walked_from(from, backward), stepped_from(from, backward))
                << what << ", from " << node->item.amount << (backward ? " down" : " up");
        }
}

TEST(TreeWalk, GivesWhatRepeatedNeighbourStepsGive)
{
    // A fixed seed, so that a failure can be repeated on the same tree.
    std::mt19937 random(5);
    Tree ties; // runs of equal amounts among others, and a few NaNs
    // A NaN goes in at i = 5, 42, 79 and so on up to 264, eight in all.
    for (int i = 0; i < 300; i++)
        ties.insert(i % 37 == 5 ? NAN : static_cast<double>(random() % 12));
    expect_walks_as_steps(ties.nodes, "random amounts with ties and NaNs");

    Tree run; // one amount: a chain of right children
    for (int i = 0; i < 200; i++)
        run.insert(7.0);
    expect_walks_as_steps(run.nodes, "a run of equal amounts");

    // A walk up from 0 descends 300 left children, down from 1000 as many
    // right ones: more than the walk remembers.
    Tree deep_left, deep_right;
    // 1000 goes to the right of 0, then 999 down to 701 each to the left of the one before;
    // deep_right mirrors this with 0 up to 299 below 1000.
    deep_left.insert(0);
    deep_right.insert(1000);
    for (int i = 0; i < 300; i++) {
        deep_left.insert(1000 - i);
        deep_right.insert(i);
    }
    expect_walks_as_steps(deep_left.nodes, "a long left spine");
    expect_walks_as_steps(deep_right.nodes, "a long right spine");
}

TEST(TreeInit, EmptiesANonEmptyTreeAndResetsTheNotFoundItem)
{
    DemoTree t;
    // Changed first, so that the reset can be seen; the item is global and not kept per tree.
    dummy = bst_item{"stale", 42.0};
    bst_init(&t.root);
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(dummy.name, nullptr);
    EXPECT_EQ(dummy.amount, 0.0);
}

} // namespace
