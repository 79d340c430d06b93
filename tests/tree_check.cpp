/*
 * Flattens an ordered tree into a list by following child links, then tests that list for faults.
 * The count comes first, and after it the nodes are taken in order: membership, repetition, parent
 * links, position against the ancestors, and insertion order among equals. The first failing test
 * supplies the returned message, and an empty string means that none failed. The tree is only
 * read, and the two listing functions reuse the same walk without any of the tests.
 */
#include "tree_check.h"

#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace {

std::string describe(const bst_node *node)
{
    std::ostringstream out;
    out << "node " << node << " (amount " << node->item.amount << ")";
    return out.str();
}

// Pushes node and its chain of left children.
void push_left_spine(const bst_node *node, std::vector<const bst_node *> &stack)
{
    for (; node; node = node->left)
        stack.push_back(node);
}

// In-order sequence through child links only, stopping after `limit` nodes so
// that a cycle cannot hang the checker.
std::vector<const bst_node *> in_order(const bst_node *root, size_t limit)
{
    std::vector<const bst_node *> order, stack;
    push_left_spine(root, stack);
    // The top of the stack is the next node in order: its left subtree is already listed, and its
    // right one is pushed only once the node itself is taken.
    while (!stack.empty() && order.size() < limit) {
        const bst_node *node = stack.back();
        stack.pop_back();
        order.push_back(node);
        push_left_spine(node->right, stack);
    }
    return order;
}

std::string check_links(const bst_node *node)
{
    for (const bst_node *child : {node->left, node->right})
        if (child && child->parent != node)
            return describe(child) + " has a wrong parent link";
    return "";
}

std::string check_order_against_ancestors(const bst_node *node)
{
    const double amount = node->item.amount;
    for (const bst_node *below = node, *above = node->parent; above;
         below = above, above = above->parent) {
        const double bound = above->item.amount;
        // Taken literally, with NaN comparing below nothing: a NaN may lie in
        // no left subtree, and nothing may lie in a NaN's left subtree.
        const bool on_left = below == above->left;
        // An equal amount belongs on the right: below an ancestor of 2, another 2 fails on the
        // left because 2 < 2 is false, and passes on the right for the same reason.
        if (on_left ? !(amount < bound) : amount < bound)
            return describe(node) + " is on the wrong side of " + describe(above);
    }
    return "";
}

} // namespace

std::string check_tree(const bst_node *root, const std::vector<const bst_node *> &expected)
{
    if (root && root->parent)
        return "the root has a parent";
    std::unordered_map<const bst_node *, size_t> rank;
    for (size_t i = 0; i < expected.size(); i++)
        rank[expected[i]] = i;

    // One node beyond the expected number is enough to show a surplus: with 3 expected, the walk
    // stops at 4 and the sizes differ.
    const std::vector<const bst_node *> order = in_order(root, expected.size() + 1);
    std::unordered_set<const bst_node *> seen;
    if (order.size() != expected.size())
        return "reachable nodes: " + std::to_string(order.size()) + " (or more), expected " +
               std::to_string(expected.size());
    for (size_t i = 0; i < order.size(); i++) {
        const bst_node *node = order[i];
        if (!rank.count(node))
            return describe(node) + " is not expected in the tree";
        // With the sizes equal, a list of expected nodes without repeats cannot lack one, so no
        // separate search for missing nodes is needed.
        if (!seen.insert(node).second)
            return describe(node) + " is reachable twice";
        if (std::string fault = check_links(node); !fault.empty())
            return fault;
        if (std::string fault = check_order_against_ancestors(node); !fault.empty())
            return fault;
        const bst_node *next = i + 1 < order.size() ? order[i + 1] : nullptr;
        // Without NaN, equal amounts stand side by side, so comparing neighbours is enough: ranks
        // 0, 2, 1 fail at the pair 2, 1.
        if (next && next->item.amount == node->item.amount && rank[next] < rank[node])
            return describe(next) + " precedes an equal amount inserted before it";
    }
    return "";
}

std::vector<const bst_node *> in_order_nodes(const bst_node *root)
{
    // SIZE_MAX sets no practical limit, so the links must form a real tree: nothing here ends the
    // walk on a cycle.
    return in_order(root, SIZE_MAX);
}

std::vector<double> in_order_amounts(const bst_node *root)
{
    std::vector<double> amounts;
    for (const bst_node *node : in_order(root, SIZE_MAX))
        amounts.push_back(node->item.amount);
    return amounts;
}
