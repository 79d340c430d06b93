#include "bst.h"
#include "tree_check.h"

#include <gtest/gtest.h>

#include <cmath>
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
    EXPECT_EQ(t.insert(1.5, name)->item.name, name);
}

TEST(TreeNeighbours, WalkThroughChildrenAndParents)
{
    DemoTree t;
    struct Case {
        const char *what;
        bst_node *from, *expected_predecessor, *expected_successor;
    };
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
    bst_node *ten_and_a_half = t.insert(10.5);
    EXPECT_EQ(nan->right, eleven);
    EXPECT_EQ(eleven->left, ten_and_a_half);
    EXPECT_EQ(nan->left, nullptr);

    Tree starts_with_nan;
    bst_node *root = starts_with_nan.insert(NAN);
    bst_node *one = starts_with_nan.insert(1.0);
    EXPECT_EQ(root->right, one);
}

TEST(TreeInit, EmptiesANonEmptyTreeAndResetsTheNotFoundItem)
{
    DemoTree t;
    dummy = bst_item{"stale", 42.0};
    bst_init(&t.root);
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(dummy.name, nullptr);
    EXPECT_EQ(dummy.amount, 0.0);
}

} // namespace
