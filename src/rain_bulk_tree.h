/* The bulk registration's tree: the sorted rows linked into an empty tree,
 * or inserted middle first into a filled one. Private to the registry;
 * included by rain_bulk.cpp alone. */
#ifndef TESSARN_RAIN_BULK_TREE_H
#define TESSARN_RAIN_BULK_TREE_H

#include "rain_bulk_order.h"
#include "rain_bulk_rows.h"
#include "rain_nodes.h"

namespace {

/* Rows order[lo..hi) are sorted by amount, equal amounts in row order. The
 * run of equal amounts around the middle goes in first, in row order, then
 * each half the same way: the tree stays about log2 of the rows deep (plus
 * the length of runs of equal amounts, which the ordering keeps in a line),
 * and equal amounts still lie in registration order. */
void insert_middle_first(const keyed_row *order, size_t lo, size_t hi, const batch &rows)
{
    if (lo >= hi)
        return;
    const uint64_t middle = order[lo + (hi - lo) / 2].key;
    size_t run_start = lo + (hi - lo) / 2, run_end = run_start + 1;
    while (run_start > lo && order[run_start - 1].key == middle)
        run_start--;
    while (run_end < hi && order[run_end].key == middle)
        run_end++;
    for (size_t k = run_start; k < run_end; k++) {
        const size_t row = order[k].row;
        rows.node_of[row].node = registry::insert_station(name_of(rows, row), rows.amounts[row]);
    }
    insert_middle_first(order, lo, run_start, rows);
    insert_middle_first(order, run_end, hi, rows);
}

/* A batch laid out for linking: where each run of equal amounts starts in
 * sorted order (and one past the last; null when every amount is distinct:
 * run k is then position k alone), and the nodes: with order, the rows
 * sorted by (amount, row) whose nodes lie in row order, else in sorted
 * order. */
struct sorted_batch {
    const keyed_row *order;
    const size_t *run_starts;
    bst_node *nodes;
};

/* The node of sorted position k. */
bst_node *node_at(const sorted_batch &batch, size_t k)
{
    return &batch.nodes[batch.order ? batch.order[k].row : k];
}

size_t start_of_run(const sorted_batch &batch, size_t run)
{
    return batch.run_starts ? batch.run_starts[run] : run;
}

bst_node *first_of_run(const sorted_batch &batch, size_t run)
{
    return node_at(batch, start_of_run(batch, run));
}

/* link_runs where every amount is distinct and position k's node is nodes +
 * k: the same tree from the fewest steps a node. [lo, hi) is not empty. */
bst_node *link_distinct(bst_node *nodes, size_t lo, size_t hi, bst_node *parent)
{
    const size_t middle = lo + (hi - lo) / 2;
    bst_node *node = nodes + middle;
    node->parent = parent;
    node->left = lo < middle ? link_distinct(nodes, lo, middle, node) : NULL;
    node->right = middle + 1 < hi ? link_distinct(nodes, middle + 1, hi, node) : NULL;
    return node;
}

/* Links runs [lo, hi) into a subtree below parent and returns its root: the
 * middle run's first row takes the slot, the lower runs go left and the upper
 * ones right, each the same way, so the tree is log2(runs) deep. The rest of
 * the middle run must lie right of its first row, in row order: it hangs as a
 * right-going chain from the upper part's smallest node (which has no left
 * child), below everything else there, so a later registration of any other
 * amount never walks it. The two halves touch no common node, so while
 * `spare_threads` allows, the lower one is linked on a thread of its own. */
bst_node *link_runs(const sorted_batch &batch, size_t lo, size_t hi, bst_node *parent,
                    unsigned spare_threads)
{
    if (lo >= hi)
        return NULL;
    const bool parallel = spare_threads > 0 && hi - lo > rows_per_thread;
    if (!parallel && !batch.run_starts && !batch.order)
        return link_distinct(batch.nodes, lo, hi, parent);
    const size_t middle = lo + (hi - lo) / 2;
    bst_node *first = first_of_run(batch, middle);
    first->parent = parent;
    if (parallel) {
        const unsigned lower_threads = (spare_threads - 1) / 2;
        run_tasks(2, [&](unsigned half) {
            if (half == 1)
                first->left = link_runs(batch, lo, middle, first, lower_threads);
            else
                first->right =
                    link_runs(batch, middle + 1, hi, first, spare_threads - 1 - lower_threads);
        });
    } else {
        /* An empty half is not called for: that halves the calls. */
        first->left = lo < middle ? link_runs(batch, lo, middle, first, 0) : NULL;
        first->right = middle + 1 < hi ? link_runs(batch, middle + 1, hi, first, 0) : NULL;
    }
    if (!batch.run_starts)
        return first;
    bst_node *hook = first->right ? first_of_run(batch, middle + 1) : first;
    bst_node **link = first->right ? &hook->left : &hook->right;
    for (size_t k = batch.run_starts[middle] + 1; k < batch.run_starts[middle + 1]; k++) {
        bst_node *node = node_at(batch, k);
        node->parent = hook;
        *link = node;
        hook = node;
        link = &node->right;
    }
    return first;
}

/* Whether sorted position k starts a run of equal amounts. */
bool starts_run(const keyed_row *order, size_t k)
{
    return k == 0 || order[k].key != order[k - 1].key;
}

/* Fills the nodes with the rows' items and counts the runs of equal amounts
 * that start in each block; then lists where each run starts, unless every
 * amount is distinct (null: see sorted_batch). With places,
 * node k is sorted position k's row, and the row's place says so: the link
 * then writes the nodes nearly in turn rather than each at a random place,
 * and a walk over neighbours reads one node after the other. Else node i is
 * row i's, written in turn. */
size_t *find_runs(const keyed_row *order, const batch &rows, size_t &runs)
{
    const unsigned threads = rows.threads;
    size_t *runs_before = allocate<size_t>(size_t{threads} + 1, "registration order");
    for_blocks(rows.count, threads, [&](size_t first, size_t last, unsigned block) {
        size_t starts = 0;
        for (size_t k = first; k < last; k++)
            starts += starts_run(order, k);
        if (rows.places) {
            for (size_t k = first; k < last; k++) {
                const size_t row = order[k].row;
                rows.nodes[k].item = bst_item{name_of(rows, row), rows.amounts[row]};
                rows.places[row] = static_cast<uint32_t>(k);
            }
        } else {
            for (size_t row = first; row < last; row++)
                rows.nodes[row].item = bst_item{name_of(rows, row), rows.amounts[row]};
        }
        runs_before[block + 1] = starts;
    });
    for (unsigned block = 0; block < threads; block++)
        runs_before[block + 1] += runs_before[block];
    runs = runs_before[threads];
    if (runs == rows.count) {
        free(runs_before);
        return NULL;
    }
    auto *run_starts =
        static_cast<size_t *>(allocate_pages(runs + 1, sizeof(size_t), "registration order"));
    for_blocks(rows.count, threads, [&](size_t first, size_t last, unsigned block) {
        size_t run = runs_before[block];
        for (size_t k = first; k < last; k++)
            if (starts_run(order, k))
                run_starts[run++] = k;
    });
    run_starts[runs] = rows.count;
    free(runs_before);
    return run_starts;
}

/* Builds the tree of an empty registry from the sorted rows, into the
 * batch's nodes: in sorted order with places, else in row order. */
void link_rows(const keyed_row *order, batch &rows)
{
    size_t runs = 0;
    size_t *run_starts = find_runs(order, rows, runs);
    const sorted_batch sorted{rows.places ? NULL : order, run_starts, rows.nodes};
    rainFall = link_runs(sorted, 0, runs, NULL, rows.threads - 1);
    release_pages(run_starts, runs + 1, sizeof(size_t)); /* null: nothing */
}

/* Builds the tree of an empty registry from few distinct amounts, its nodes
 * laid out in sorted order: a walk over neighbours then reads one node after
 * the other, and no sorted rows are needed. */
void link_by_rank(const amount_ranks &ranks, batch &rows)
{
    const size_t runs = ranks.distinct;
    auto *run_starts =
        static_cast<size_t *>(allocate_pages(runs + 1, sizeof(size_t), "registration order"));
    rows.places = static_cast<uint32_t *>(
        allocate_unset_pages(rows.count, sizeof(uint32_t), "registration order"));
    lay_out_by_rank(ranks, rows, run_starts);
    rainFall =
        link_runs(sorted_batch{NULL, run_starts, rows.nodes}, 0, runs, NULL, rows.threads - 1);
    release_pages(run_starts, runs + 1, sizeof(size_t));
}

/* Whether 32-bit places tell every row's node: a larger batch keeps its
 * nodes in row order. Always where sizes have 32 bits. */
bool places_fit(size_t count)
{
#if SIZE_MAX > UINT32_MAX
    return count <= UINT32_MAX;
#else
    (void)count;
    return true;
#endif
}

/* Builds the tree of an empty registry, with every node of the batch in one
 * allocation, which initStation gives back. */
void link_batch(batch &rows)
{
    rows.nodes = registry::new_nodes(rows.count);
    const amount_ranks ranks = rank_amounts(rows);
    if (ranks.few && places_fit(rows.count)) {
        link_by_rank(ranks, rows);
        release_ranks(ranks);
        return;
    }
    keyed_row *spare = NULL;
    keyed_row *order = sorted_rows(ranks, &spare);
    release_ranks(ranks);
    if (places_fit(rows.count))
        rows.places = static_cast<uint32_t *>(
            allocate_unset_pages(rows.count, sizeof(uint32_t), "registration order"));
    link_rows(order, rows);
    /* Both after the nodes, whose allocation would give them back: as one
     * spare range they hold the table's records. */
    release_pages(spare, rows.count, sizeof(keyed_row));
    release_pages(order, rows.count, sizeof(keyed_row));
}

/* Puts every row into the tree. Without NaN the in-order sequence is fixed
 * by amounts and row order alone, so the rows may go in any order that keeps
 * it: into an empty tree they are linked in place, into a filled one inserted
 * middle first. With a NaN they go in their own order. */
void insert_rows(batch &rows)
{
    holdsNaN = holdsNaN || any_nan(rows.amounts, rows.count, rows.threads);
    if (!holdsNaN && !rainFall) {
        link_batch(rows);
        return;
    }
    row_node *node_of = allocate_unset<row_node>(rows.count, "registration rows");
    rows.node_of = node_of;
    if (holdsNaN) {
        for (size_t i = 0; i < rows.count; i++)
            node_of[i].node = registry::insert_station(name_of(rows, i), rows.amounts[i]);
        return;
    }
    const amount_ranks ranks = rank_amounts(rows);
    keyed_row *order = sorted_rows(ranks);
    release_ranks(ranks);
    insert_middle_first(order, 0, rows.count, rows);
    release_pages(order, rows.count, sizeof(keyed_row));
}

} // namespace

#endif
