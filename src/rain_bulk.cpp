/* Bulk registration: addStations and addStationsInParallel. Every step that
 * runs on several threads gives each thread its own rows to write, and its
 * result is the same for every number of threads. */
#include "rain.h"

#include "bst.h"
#include "hashtable.h"
#include "parallel.h"
#include "registry.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using registry::holdsNaN;
using registry::rainFall;

namespace {

/* Below this many rows a thread costs more than it saves. */
constexpr size_t rows_per_thread = size_t{1} << 12;

[[noreturn]] void out_of_memory(const char *what)
{
    fflush(stdout);
    fprintf(stderr, "out of memory: %s\n", what);
    exit(EXIT_FAILURE);
}

/* An array of count zeroed elements. Never of none: calloc may answer that
 * with null, which would read as running out of memory. */
template <typename T> T *allocate(size_t count, const char *what)
{
    auto *array = static_cast<T *>(calloc(count > 0 ? count : 1, sizeof(T)));
    if (!array)
        out_of_memory(what);
    return array;
}

/* An array of count elements that the caller fills before reading any:
 * zeroing it first would touch every page twice. */
template <typename T> T *allocate_unset(size_t count, const char *what)
{
    if (count > SIZE_MAX / sizeof(T))
        out_of_memory(what);
    auto *array = static_cast<T *>(malloc((count > 0 ? count : 1) * sizeof(T))); /* as above */
    if (!array)
        out_of_memory(what);
    return array;
}

/* Runs body(first, last, block) on each of `blocks` blocks of count rows, one
 * block a thread. */
template <typename Body> void for_blocks(size_t count, unsigned blocks, Body &&body)
{
    run_tasks(blocks, [&](unsigned block) {
        body(block_start(count, blocks, block), block_start(count, blocks, block + 1), block);
    });
}

/* Whether any amount is NaN, on several threads. */
bool any_nan(const double *amounts, size_t count, unsigned threads)
{
    bool *found = allocate<bool>(threads, "registration order");
    for_blocks(count, threads, [&](size_t first, size_t last, unsigned block) {
        for (size_t i = first; i < last && !found[block]; i++)
            found[block] = isnan(amounts[i]);
    });
    bool any = false;
    for (unsigned t = 0; t < threads; t++)
        any = any || found[t];
    free(found);
    return any;
}

/* ---- The rows sorted by amount ---- */

/* A row of a batch with its amount as a key whose unsigned order is the
 * amounts' order, so the rows sort by integer digits alone. */
struct keyed_row {
    uint64_t key;
    size_t row;
};

/* Flipping the sign bit of a positive amount puts it above every negative
 * one; flipping every bit of a negative one reverses its magnitude order.
 * -0 is made +0 first: the two are equal amounts and must tie. */
uint64_t order_key(double amount)
{
    if (amount == 0)
        amount = 0.0;
    uint64_t bits;
    memcpy(&bits, &amount, sizeof bits);
    return bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
}

constexpr unsigned digit_bits = 11, digits = (64 + digit_bits - 1) / digit_bits;
constexpr size_t radix = size_t{1} << digit_bits;

size_t digit_of(uint64_t key, unsigned d)
{
    return (key >> (d * digit_bits)) & (radix - 1);
}

/* The sort's state: block b of the rows is thread b's in every pass, and
 * counts[b * radix + digit] is how many rows of its block hold digit (then,
 * during a scatter, where the block's next row with that digit goes). */
struct radix_sort {
    keyed_row *rows, *spare;
    size_t count;
    unsigned blocks;
    size_t *counts;
};

/* Counts digit d of each block's rows. */
void count_digits(radix_sort &sort, unsigned d)
{
    for_blocks(sort.count, sort.blocks, [&sort, d](size_t first, size_t last, unsigned block) {
        size_t *counts = sort.counts + block * radix;
        memset(counts, 0, radix * sizeof *counts);
        for (size_t i = first; i < last; i++)
            counts[digit_of(sort.rows[i].key, d)]++;
    });
}

/* Turns the counts into the places where each block's rows of each digit
 * start: all rows of a smaller digit first, then those of earlier blocks,
 * which keeps the pass stable. */
void place_blocks(radix_sort &sort)
{
    size_t next = 0;
    for (size_t digit = 0; digit < radix; digit++)
        for (unsigned block = 0; block < sort.blocks; block++) {
            size_t &place = sort.counts[block * radix + digit];
            const size_t rows = place;
            place = next;
            next += rows;
        }
}

/* One stable pass on digit d, each block's rows moved by its own thread. */
void scatter(radix_sort &sort, unsigned d)
{
    count_digits(sort, d);
    place_blocks(sort);
    for_blocks(sort.count, sort.blocks, [&sort, d](size_t first, size_t last, unsigned block) {
        size_t *place = sort.counts + block * radix;
        for (size_t i = first; i < last; i++)
            sort.spare[place[digit_of(sort.rows[i].key, d)]++] = sort.rows[i];
    });
    keyed_row *sorted = sort.spare;
    sort.spare = sort.rows;
    sort.rows = sorted;
}

/* Which digits differ between the keys: a pass whose digit all keys share
 * is skipped, as the high digits of a day's amounts mostly are. Fills the
 * rows' keys on the way. */
unsigned varying_digits(radix_sort &sort, const double *amounts)
{
    bool *varies = allocate<bool>(size_t{sort.blocks} * digits, "registration order");
    const uint64_t first_key = order_key(amounts[0]);
    for_blocks(sort.count, sort.blocks, [&](size_t first, size_t last, unsigned block) {
        uint64_t differing = 0;
        for (size_t i = first; i < last; i++) {
            sort.rows[i] = keyed_row{order_key(amounts[i]), i};
            differing |= sort.rows[i].key ^ first_key;
        }
        for (unsigned d = 0; d < digits; d++)
            varies[block * digits + d] = digit_of(differing, d) != 0;
    });
    unsigned mask = 0;
    for (unsigned block = 0; block < sort.blocks; block++)
        for (unsigned d = 0; d < digits; d++)
            mask |= unsigned{varies[block * digits + d]} << d;
    free(varies);
    return mask;
}

/* Sorts the rows by (amount, row): a stable radix sort, 11 bits a pass, over
 * rows given in row order. Linear in the rows, where comparison sorting them
 * cost more than building the tree. */
keyed_row *sorted_rows(const double *amounts, size_t count, unsigned threads)
{
    radix_sort sort{allocate_unset<keyed_row>(count, "registration order"),
                    allocate_unset<keyed_row>(count, "registration order"), count, threads,
                    allocate_unset<size_t>(size_t{threads} * radix, "registration order")};
    const unsigned varying = varying_digits(sort, amounts);
    for (unsigned d = 0; d < digits; d++)
        if (varying >> d & 1)
            scatter(sort, d);
    free(sort.counts);
    free(sort.spare);
    return sort.rows;
}

/* ---- The tree ---- */

/* Rows order[lo..hi) are sorted by amount, equal amounts in row order. The
 * run of equal amounts around the middle goes in first, in row order, then
 * each half the same way: the tree stays about log2 of the rows deep (plus
 * the length of runs of equal amounts, which the ordering keeps in a line),
 * and equal amounts still lie in registration order. */
void insert_middle_first(const keyed_row *order, size_t lo, size_t hi, const double *amounts,
                         ht_pair *rows)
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
        rows[row].value = bst_insert(&rainFall, bst_item{rows[row].key, amounts[row]});
    }
    insert_middle_first(order, lo, run_start, amounts, rows);
    insert_middle_first(order, run_end, hi, amounts, rows);
}

/* A batch laid out for linking: rows sorted by (amount, row), the start of
 * each run of equal amounts in that order (and one past the last), and the
 * node of each row. */
struct sorted_batch {
    const keyed_row *order;
    const size_t *run_starts;
    bst_node *nodes;
};

bst_node *first_of_run(const sorted_batch &batch, size_t run)
{
    return &batch.nodes[batch.order[batch.run_starts[run]].row];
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
    const size_t middle = lo + (hi - lo) / 2;
    bst_node *first = first_of_run(batch, middle);
    first->parent = parent;
    if (spare_threads > 0 && hi - lo > rows_per_thread) {
        const unsigned lower_threads = (spare_threads - 1) / 2;
        run_tasks(2, [&](unsigned half) {
            if (half == 1)
                first->left = link_runs(batch, lo, middle, first, lower_threads);
            else
                first->right =
                    link_runs(batch, middle + 1, hi, first, spare_threads - 1 - lower_threads);
        });
    } else {
        first->left = link_runs(batch, lo, middle, first, 0);
        first->right = link_runs(batch, middle + 1, hi, first, 0);
    }
    bst_node *hook = first->right ? first_of_run(batch, middle + 1) : first;
    bst_node **link = first->right ? &hook->left : &hook->right;
    for (size_t k = batch.run_starts[middle] + 1; k < batch.run_starts[middle + 1]; k++) {
        bst_node *node = &batch.nodes[batch.order[k].row];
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

/* Fills each row's node with its item and counts the runs of equal amounts
 * that start in each block; then lists where each run starts. */
size_t *find_runs(const keyed_row *order, const double *amounts, size_t count, ht_pair *rows,
                  bst_node *nodes, unsigned threads, size_t &runs)
{
    size_t *runs_before = allocate<size_t>(size_t{threads} + 1, "registration order");
    for_blocks(count, threads, [&](size_t first, size_t last, unsigned block) {
        size_t starts = 0;
        for (size_t k = first; k < last; k++) {
            starts += starts_run(order, k);
            const size_t row = order[k].row;
            nodes[row].item = bst_item{rows[row].key, amounts[row]};
            rows[row].value = &nodes[row];
        }
        runs_before[block + 1] = starts;
    });
    for (unsigned block = 0; block < threads; block++)
        runs_before[block + 1] += runs_before[block];
    runs = runs_before[threads];
    size_t *run_starts = allocate_unset<size_t>(runs + 1, "registration order");
    for_blocks(count, threads, [&](size_t first, size_t last, unsigned block) {
        size_t run = runs_before[block];
        for (size_t k = first; k < last; k++)
            if (starts_run(order, k))
                run_starts[run++] = k;
    });
    run_starts[runs] = count;
    free(runs_before);
    return run_starts;
}

/* Builds the tree of an empty registry from the sorted rows, with every node
 * of the batch in one allocation (the tree never releases one). */
void link_rows(const keyed_row *order, const double *amounts, size_t count, ht_pair *rows,
               unsigned threads)
{
    bst_node *nodes = allocate<bst_node>(count, "tree node");
    size_t runs = 0;
    size_t *run_starts = find_runs(order, amounts, count, rows, nodes, threads, runs);
    rainFall = link_runs(sorted_batch{order, run_starts, nodes}, 0, runs, NULL, threads - 1);
    free(run_starts);
}

/* Puts every row into the tree, leaving row i's node in rows[i]. Without NaN
 * the in-order sequence is fixed by amounts and row order alone, so the rows
 * may go in any order that keeps it: into an empty tree they are linked in
 * place, into a filled one inserted middle first. With a NaN they go in their
 * own order. */
void insert_rows(const double *amounts, size_t count, ht_pair *rows, unsigned threads)
{
    holdsNaN = holdsNaN || any_nan(amounts, count, threads);
    if (holdsNaN) {
        for (size_t i = 0; i < count; i++)
            rows[i].value = bst_insert(&rainFall, bst_item{rows[i].key, amounts[i]});
        return;
    }
    keyed_row *order = sorted_rows(amounts, count, threads);
    if (!rainFall)
        link_rows(order, amounts, count, rows, threads);
    else
        insert_middle_first(order, 0, count, amounts, rows);
    free(order);
}

/* ---- The names ---- */

/* The rows' distinct names, for storing names new to an empty table without
 * a search: open-addressing sets whose slot holds 32 bits of a name's hash
 * and its first row plus one (0 when free), 8 bytes so that a million names
 * probe sets that fit in the cache better. The hash's top bits choose one of
 * `parts` sets, each a thread's alone, so that threads never share a slot. */
struct name_slot {
    uint32_t hash;
    uint32_t first_plus_one;
};

uint64_t load64(const char *bytes)
{
    uint64_t word;
    memcpy(&word, bytes, sizeof word);
    return word;
}

/* A hash of the name's bytes, a word at a time; a short name's bytes one by
 * one, a longer name's last bytes from the word that ends at its end, so that
 * no load leaves the name. */
uint32_t name_hash(const char *name, size_t length)
{
    constexpr uint64_t multiplier = 0x9E3779B97F4A7C15u; /* 2^64 / golden ratio, odd */
    uint64_t hash = uint64_t{length} * multiplier;
    const auto mix = [&hash](uint64_t word) {
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 29;
    };
    if (length < 8) {
        uint64_t word = 0;
        for (size_t i = 0; i < length; i++)
            word |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
        mix(word);
    } else {
        for (size_t i = 0; i + 8 < length; i += 8)
            mix(load64(name + i));
        mix(load64(name + length - 8));
    }
    return static_cast<uint32_t>(hash >> 32);
}

/* The slot of a name with that hash: the one holding it, or the free slot
 * where it belongs. capacity is a power of two, at least twice the number of
 * names, so a free slot exists and probes stay short. */
name_slot *slot_of(name_slot *slots, size_t capacity, const ht_pair *rows, const char *name,
                   uint32_t hash)
{
    for (size_t i = hash & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
        name_slot *slot = &slots[i];
        if (slot->first_plus_one == 0 ||
            (slot->hash == hash && strcmp(rows[slot->first_plus_one - 1].key, name) == 0)) {
            slot->hash = hash;
            return slot;
        }
    }
}

/* The sets of a batch: part p's slots start at slots + starts[p] and number
 * starts[p + 1] - starts[p], a power of two. */
struct name_sets {
    size_t count;
    uint32_t *hashes; /* each row's */
    unsigned threads, part_bits;
    size_t *starts;
    name_slot *slots;
};

unsigned part_of(const name_sets &sets, uint32_t hash)
{
    return sets.part_bits == 0 ? 0 : hash >> (32 - sets.part_bits);
}

/* Hashes every row's name and sizes each part's set to twice its names. */
void size_sets(name_sets &sets, const ht_pair *rows, size_t count, unsigned threads)
{
    const size_t parts = size_t{1} << sets.part_bits;
    size_t *names_in = allocate<size_t>(threads * parts, "registration names");
    for_blocks(count, threads, [&](size_t first, size_t last, unsigned block) {
        for (size_t i = first; i < last; i++) {
            sets.hashes[i] = name_hash(rows[i].key, strlen(rows[i].key));
            names_in[block * parts + part_of(sets, sets.hashes[i])]++;
        }
    });
    sets.starts = allocate_unset<size_t>(parts + 1, "registration names");
    sets.starts[0] = 0;
    for (size_t p = 0; p < parts; p++) {
        size_t names = 0;
        for (unsigned block = 0; block < threads; block++)
            names += names_in[block * parts + p];
        size_t capacity = 2;
        while (capacity < 2 * names)
            capacity *= 2;
        sets.starts[p + 1] = sets.starts[p] + capacity;
    }
    free(names_in);
}

/* Finds each name's first row; a repeat's node goes to its first row, whose
 * place it takes, and the repeat's key becomes null. Thread `task` takes the
 * parts p with p % threads == task, its rows in row order. */
void mark_repeats(name_sets &sets, ht_pair *rows, unsigned task)
{
    for (size_t i = 0; i < sets.count; i++) {
        const uint32_t hash = sets.hashes[i];
        const unsigned part = part_of(sets, hash);
        if (part % sets.threads != task)
            continue;
        name_slot *slot =
            slot_of(sets.slots + sets.starts[part], sets.starts[part + 1] - sets.starts[part], rows,
                    rows[i].key, hash);
        if (slot->first_plus_one == 0) {
            slot->first_plus_one = static_cast<uint32_t>(i + 1);
        } else {
            rows[slot->first_plus_one - 1].value = rows[i].value;
            rows[i].key = NULL; /* a repeat: stored through its first row */
        }
    }
}

/* Stores every row's node under its name as addStation would have: each name
 * refers to its newest row, and names new to the table go in in the order of
 * their first rows. Into an empty table every distinct name is new. */
void store_names(ht_pair *rows, size_t count, unsigned threads)
{
    if (ht_size() != 0 || count >= UINT32_MAX || count > SIZE_MAX / (4 * sizeof(name_slot))) {
        for (size_t i = 0; i < count; i++)
            ht_insert(rows[i].key, rows[i].value);
        return;
    }
    name_sets sets{count, allocate_unset<uint32_t>(count, "registration names"), threads, 0, NULL,
                   NULL};
    while (threads > 1 && (1u << sets.part_bits) < 4 * threads)
        sets.part_bits++; /* a few parts a thread, so that uneven parts even out */
    size_sets(sets, rows, count, threads);
    sets.slots =
        allocate<name_slot>(sets.starts[size_t{1} << sets.part_bits], "registration names");
    run_tasks(threads, [&](unsigned task) { mark_repeats(sets, rows, task); });
    free(sets.slots);
    free(sets.starts);
    free(sets.hashes);
    for (size_t i = 0; i < count; i++)
        if (rows[i].key)
            ht_insert_new(rows[i].key, rows[i].value);
}

} // namespace

void addStationsInParallel(const char *const *names, const double *amounts, size_t count,
                           unsigned threads)
{
    if (count == 0)
        return;
    /* Small batches run on fewer threads than allowed. */
    const size_t useful = count / rows_per_thread + 1;
    threads = useful < threads ? static_cast<unsigned>(useful) : threads > 1 ? threads : 1;
    /* Each row as the pair the table will hold: its name and its node. */
    ht_pair *rows = allocate_unset<ht_pair>(count, "registration rows");
    for_blocks(count, threads, [&](size_t first, size_t last, unsigned) {
        for (size_t i = first; i < last; i++)
            rows[i].key = names[i];
    });
    insert_rows(amounts, count, rows, threads);
    store_names(rows, count, threads);
    free(rows);
}

void addStations(const char *const *names, const double *amounts, size_t count)
{
    addStationsInParallel(names, amounts, count, 1);
}
