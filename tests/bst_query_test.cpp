/*
 * Checks the tree's queries and its removal by key on small trees whose shape can be worked out by
 * hand. Queries run with their output captured, so that the returned item and the message are
 * judged together. Removal is judged by node identity: Tree keeps its nodes in insertion order, a
 * case names the node that must go by its index, and check_tree is handed the others. The
 * not-found item dummy is shared state that bst_init resets, so a test that changes it does so
 * after building its tree and calls bst_init at the end.
 */
#include "bst.h"
#include "capture.h"
#include "tree_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A tree built from amounts, remembering its nodes in insertion order.
struct Tree {
    bst_node *root = nullptr;
    // Index i is the node made from amounts[i]. The removal test still reads a node through this
    // list after bst_delete took it out, so removal must not free it.
    std::vector<bst_node *> nodes;

    explicit Tree(const std::vector<double> &amounts, const std::vector<const char *> &names = {})
    {
        bst_init(&root);
        for (size_t i = 0; i < amounts.size(); i++)
            nodes.push_back(
                bst_insert(&root, bst_item{i < names.size() ? names[i] : "s", amounts[i]}));
    }
};

bst_item key(double amount)
{
    return bst_item{"any name", amount};
}

Tree demo()
{
    return Tree({120.23, 150.13, 1988.9, 149.3, 160.3},
                {"Station_J", "Station_B", "Station_Z", "Station_A", "Station_C"});
}

struct QueryCase {
    const char *query;
    std::function<bst_item(bst_node **)> run;
    const char *expected_name; // null: the not-found item
    double expected_amount;
    const char *expected_message;
};

void expect_query(bst_node **root, const QueryCase &c)
{
    bst_item result{};
    const Captured output = capture([&] { result = c.run(root); });
    if (c.expected_name)
        EXPECT_STREQ(result.name, c.expected_name) << c.query;
    else
        EXPECT_EQ(result.name, nullptr) << c.query;
    EXPECT_EQ(result.amount, c.expected_amount) << c.query;
    EXPECT_EQ(output.err, c.expected_message) << c.query;
    EXPECT_EQ(output.out, "") << c.query;
}

TEST(TreeQuery, AnswersOrReportsOnTheDemonstrationTree)
{
    Tree t = demo();
    // A failed neighbour query has two messages: one for an amount that is present but at the end
    // of the order, one for an amount that is absent. For the climb, 149.3 has no left child and
    // is itself the left child of 150.13, so the step goes on up until it leaves a right subtree,
    // at 120.23.
    const QueryCase cases[] = {
        {"search 150.13", [](bst_node **r) { return bst_search(r, key(150.13)); }, "Station_B",
         150.13, ""},
        {"search 150", [](bst_node **r) { return bst_search(r, key(150)); }, nullptr, 0.0,
         "Element not found.\n"},
        {"minimum", [](bst_node **r) { return bst_minimum(r); }, "Station_J", 120.23, ""},
        {"maximum", [](bst_node **r) { return bst_maximum(r); }, "Station_Z", 1988.9, ""},
        {"predecessor 150.13", [](bst_node **r) { return bst_predecessor(r, key(150.13)); },
         "Station_A", 149.3, ""},
        {"successor 150.13", [](bst_node **r) { return bst_successor(r, key(150.13)); },
         "Station_C", 160.3, ""},
        {"predecessor 149.3 (two-parent climb)",
         [](bst_node **r) { return bst_predecessor(r, key(149.3)); }, "Station_J", 120.23, ""},
        {"predecessor of the smallest",
         [](bst_node **r) { return bst_predecessor(r, key(120.23)); }, nullptr, 0.0,
         "Error: cannot find predecessor in BST.\n"},
        {"successor of the largest", [](bst_node **r) { return bst_successor(r, key(1988.9)); },
         nullptr, 0.0, "Error: cannot find successor in BST.\n"},
        {"predecessor of a missing amount",
         [](bst_node **r) { return bst_predecessor(r, key(1.0)); }, nullptr, 0.0,
         "Error: cannot find specified element.\n"},
        {"successor of a missing amount", [](bst_node **r) { return bst_successor(r, key(1.0)); },
         nullptr, 0.0, "Error: cannot find specified element.\n"},
    };
    for (const QueryCase &c : cases)
        expect_query(&t.root, c);
    EXPECT_EQ(check_tree(t.root, {t.nodes.begin(), t.nodes.end()}), "");
}

TEST(TreeQuery, ReportsEveryQueryOnAnEmptyTree)
{
    bst_node *root = nullptr;
    bst_init(&root);
    // On an empty tree only minimum and maximum report the emptiness; the neighbour queries report
    // their key as missing, just as they do on a filled tree.
    const QueryCase cases[] = {
        {"minimum", [](bst_node **r) { return bst_minimum(r); }, nullptr, 0.0, "Empty BST.\n"},
        {"maximum", [](bst_node **r) { return bst_maximum(r); }, nullptr, 0.0, "Empty BST.\n"},
        {"search", [](bst_node **r) { return bst_search(r, key(1)); }, nullptr, 0.0,
         "Element not found.\n"},
        {"predecessor", [](bst_node **r) { return bst_predecessor(r, key(1)); }, nullptr, 0.0,
         "Error: cannot find specified element.\n"},
        {"successor", [](bst_node **r) { return bst_successor(r, key(1)); }, nullptr, 0.0,
         "Error: cannot find specified element.\n"},
    };
    for (const QueryCase &c : cases)
        expect_query(&root, c);
    EXPECT_EQ(search_node(&root, key(1)), nullptr);
}

TEST(TreeQuery, FindsTheEarliestOfEqualAmounts)
{
    // Equal amounts go right, so the root is "first" and "second" its right child; "third" ends up
    // as the left child of "high". The search has to give the root, and its successor is the next
    // 5, not 7.
    Tree t({5, 3, 5, 7, 5}, {"first", "low", "second", "high", "third"});
    EXPECT_EQ(search_node(&t.root, key(5)), t.nodes[0]);
    EXPECT_STREQ(bst_successor(&t.root, key(5)).name, "second");
    EXPECT_STREQ(bst_maximum(&t.root).name, "high");
}

TEST(TreeQuery, FailingQueryReturnsTheCurrentNotFoundItem)
{
    Tree t = demo();
    // Set after demo(), because building a tree calls bst_init, which would reset the marker.
    dummy = bst_item{"marker", -1.0};
    bst_item result{};
    capture([&] { result = bst_search(&t.root, key(0)); });
    EXPECT_STREQ(result.name, "marker");
    EXPECT_EQ(result.amount, -1.0);
    bst_init(&t.root);
}

// Runs body with standard output and error sent to one file, as "2>&1" does,
// and returns the file's content.
std::string both_streams_to_one_file(const std::function<void()> &body)
{
    // Text buffered before this point has to leave now, or it would land in the file along with
    // the body's.
    fflush(stdout);
    fflush(stderr);
    FILE *file = tmpfile();
    const int saved_out = dup(1), saved_err = dup(2);
    // Both descriptors share the file's one offset, so the writes follow each other in the order
    // they reach the system and none overwrites another.
    dup2(fileno(file), 1);
    dup2(fileno(file), 2);
    body();
    // What the body left in the buffer must go to the file before descriptor 1 is pointed back.
    // Standard error is unbuffered and needs no flush.
    fflush(stdout);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    std::string content;
    rewind(file);
    for (int c; (c = fgetc(file)) != EOF;)
        content += static_cast<char>(c);
    fclose(file);
    return content;
}

TEST(TreeQuery, FlushesStandardOutputBeforeTheMessage)
{
    bst_node *root = nullptr;
    bst_init(&root);
    // No newline: the text stays in the buffer unless the query flushes it.
    const std::string content = both_streams_to_one_file([&] {
        // Without a flush in bst_minimum the unbuffered message would reach the file first and
        // give "Empty BST.", a newline and then "printed before".
        printf("printed before");
        bst_minimum(&root);
    });
    EXPECT_EQ(content, "printed beforeEmpty BST.\n");
}

// Removal: each case removes one key from a fixed tree and names the node
// that must go (-1: none).
//
//            50
//        30        70
//      20  40    60  80
//         35      65
const std::vector<double> shaped = {50, 30, 70, 20, 40, 60, 80, 65, 35};

// removed_index is the position in amounts of the node that must go. The amount alone would not
// tell: in {5, 3, 5, 7, 5} three nodes match 5, and only index 0 is right.
struct RemovalCase {
    const char *what;
    std::vector<double> amounts;
    double removed_amount;
    int removed_index;
};

class Removal : public ::testing::TestWithParam<RemovalCase> {};

void PrintTo(const RemovalCase &c, std::ostream *os)
{
    *os << c.what;
}

std::vector<const bst_node *> survivors_of(const Tree &t, int removed)
{
    std::vector<const bst_node *> kept;
    for (size_t i = 0; i < t.nodes.size(); i++)
        if (static_cast<int>(i) != removed)
            kept.push_back(t.nodes[i]);
    return kept;
}

TEST_P(Removal, RelinksNodesAndKeepsEveryOtherNodeAndItem)
{
    const RemovalCase &c = GetParam();
    Tree t(c.amounts);
    // Every other node keeps its place in the order.
    std::vector<const bst_node *> expected_order = in_order_nodes(t.root);
    if (c.removed_index >= 0)
        expected_order.erase(
            std::find(expected_order.begin(), expected_order.end(), t.nodes[c.removed_index]));
    const Captured output = capture([&] { bst_delete(&t.root, key(c.removed_amount)); });
    EXPECT_EQ(output.out + output.err, "");

    const std::vector<const bst_node *> kept = survivors_of(t, c.removed_index);
    EXPECT_EQ(check_tree(t.root, kept), "");
    // The removed node is included: removal must move links and not copy items between nodes, as a
    // pointer held to a node would then show another station. NaN needs isnan, since it is unequal
    // to itself.
    for (size_t i = 0; i < t.nodes.size(); i++) {
        const double amount = t.nodes[i]->item.amount;
        EXPECT_TRUE(amount == c.amounts[i] || (std::isnan(amount) && std::isnan(c.amounts[i])))
            << "node " << i << " changed its item";
    }

    // The node taken out must have lost its links, so that a step from it ends at once and cannot
    // lead back into the tree.
    if (c.removed_index >= 0) {
        bst_node *gone = t.nodes[c.removed_index];
        EXPECT_TRUE(!gone->parent && !gone->left && !gone->right) << "not detached";
        EXPECT_EQ(predecessor_node(gone), nullptr);
        EXPECT_EQ(successor_node(gone), nullptr);
    }

    // A walk from a surviving node meets exactly the survivors, in order.
    if (kept.empty()) {
        EXPECT_EQ(t.root, nullptr);
        return;
    }
    // Starting at the survivor inserted last, the two loops cover both directions; a link that was
    // not updated shows as a missing, extra or misplaced node.
    bst_node *from = const_cast<bst_node *>(kept.back());
    std::vector<const bst_node *> walked;
    for (bst_node *x = from; x; x = predecessor_node(x))
        walked.insert(walked.begin(), x);
    for (bst_node *x = successor_node(from); x; x = successor_node(x))
        walked.push_back(x);
    EXPECT_EQ(walked, expected_order);
}

// Removing 50 brings up 60, the smallest of the right subtree, and 60's child 65 must take its
// place below 70. Removing 30 brings up 35 from below 40. In {5, 3, NAN, 4} the successor of 5 is
// the NaN; nothing compares below NaN, so 3 and 4 may not hang on its left, yet must still come
// before it in the order.
INSTANTIATE_TEST_SUITE_P(
    Cases, Removal,
    testing::Values(RemovalCase{"a leaf", shaped, 20, 3},
                    RemovalCase{"a node with only a right child", shaped, 60, 5},
                    RemovalCase{"a node with only a left child", shaped, 40, 4},
                    RemovalCase{"two children, the successor is the right child", shaped, 70, 2},
                    RemovalCase{"two children, the successor lies deeper", shaped, 30, 1},
                    RemovalCase{"the root, its successor bringing a right child", shaped, 50, 0},
                    RemovalCase{"the only node", {4}, 4, 0},
                    RemovalCase{"two children, the right one NaN, which may not take a left "
                                "subtree",
                                {5, 3, NAN, 4},
                                5,
                                0},
                    RemovalCase{"the earliest of equal amounts", {5, 3, 5, 7, 5}, 5, 0},
                    RemovalCase{
                        "the earliest of equal amounts below the root", {1, 5, 5, 5, 2}, 5, 1},
                    RemovalCase{"a missing key", shaped, 55, -1},
                    RemovalCase{"a missing key in an empty tree", {}, 1, -1}),
    [](const testing::TestParamInfo<RemovalCase> &info) {
        return "case" + std::to_string(info.index);
    });

TEST(Removal, EmptiesATreeOneKeyAtATime)
{
    Tree t(shaped);
    std::vector<const bst_node *> kept(t.nodes.begin(), t.nodes.end());
    for (double amount : {50.0, 35.0, 70.0, 20.0, 65.0, 30.0, 80.0, 40.0, 60.0}) {
        // Looked up before the removal, so that the very node the key finds leaves the list of
        // survivors.
        bst_node *doomed = search_node(&t.root, key(amount));
        ASSERT_NE(doomed, nullptr) << amount;
        bst_delete(&t.root, key(amount));
        kept.erase(std::find(kept.begin(), kept.end(), doomed));
        ASSERT_EQ(check_tree(t.root, kept), "") << "after removing " << amount;
    }
    EXPECT_EQ(t.root, nullptr);
}

TEST(Removal, RemovesEqualAmountsInInsertionOrder)
{
    Tree t({5, 3, 5, 7, 5}, {"first", "low", "second", "high", "third"});
    std::vector<const bst_node *> kept(t.nodes.begin(), t.nodes.end());
    for (const char *expected : {"first", "second", "third"}) {
        EXPECT_STREQ(search_node(&t.root, key(5))->item.name, expected);
        // Search and removal must agree on which of the equal nodes the key means: the earliest
        // one left.
        kept.erase(std::find(kept.begin(), kept.end(), search_node(&t.root, key(5))));
        bst_delete(&t.root, key(5));
        ASSERT_EQ(check_tree(t.root, kept), "");
    }
    EXPECT_EQ(search_node(&t.root, key(5)), nullptr);
    // With the three 5s gone, 3 and 7 have become neighbours.
    EXPECT_EQ(successor_node(t.nodes[1]), t.nodes[3]);
}

} // namespace
