/* Bulk registration: addStations and addStationsInParallel. Every step that
 * runs on several threads gives each thread its own rows to write, and its
 * result is the same for every number of threads. */
#include "rain.h"

#include "bst.h"
#include "hashtable.h"
#include "pages.h"
#include "parallel.h"
#include "registry.h"

#include <algorithm>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using tessarn_internal::allocate_pages;
using tessarn_internal::block_start;
using tessarn_internal::end_team;
using tessarn_internal::out_of_memory;
using tessarn_internal::release_pages;
using tessarn_internal::run_tasks;
using tessarn_internal::start_team;

using registry::holdsNaN;
using registry::rainFall;

namespace {

/* Below this many rows a thread costs more than it saves. */
constexpr size_t rows_per_thread = size_t{1} << 12;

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

struct keyed_row;

/* A batch being registered. Row i's node is nodes + i when the batch's nodes
 * share one array, else node_of[i]. */
struct row_node {
    bst_node *node;
};

/* Memory that an earlier step's array touched and let go, lent to a later
 * step's temporaries: reusing its pages spares the kernel zeroing fresh ones,
 * the largest cost of a load of millions of rows. */
struct spare_room {
    char *at;
    size_t bytes;
};

struct batch {
    const char *const *names;
    const double *amounts;
    size_t count;
    unsigned threads;
    bst_node *nodes;
    row_node *node_of;
    keyed_row *sorted[2]; /* the sort's arrays of count rows each, kept, or null */
};

bst_node *node_of_row(const batch &rows, size_t i)
{
    return rows.node_of ? rows.node_of[i].node : &rows.nodes[i];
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

/* ---- The rows sorted by rank, when few amounts are distinct ---- */

/* Most files hold few distinct amounts (a tenth of a millimetre from 0 to a
 * metre is 10,001 of them): the rows are then sorted by their amount's rank
 * among those in one counting pass instead of up to six radix passes. The
 * ranks' sets have twice the slots, 256 KiB of keys, held in a core's cache;
 * key 0 marks a free slot, as only a NaN has it (see order_key). */
constexpr size_t most_ranks = size_t{1} << 14, rank_slots = 2 * most_ranks;

size_t rank_slot_of(const uint64_t *keys, uint64_t key)
{
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> 49); /* 15 bits: rank_slots */
    while (keys[i] != 0 && keys[i] != key)
        i = (i + 1) & (rank_slots - 1);
    return i;
}

/* Collects the distinct keys of each block into its set; false when a block
 * holds more than most_ranks of them. */
bool collect_keys(const double *amounts, size_t count, unsigned threads, uint64_t *sets)
{
    bool *too_many = allocate<bool>(threads, "registration order");
    for_blocks(count, threads, [&](size_t first, size_t last, unsigned block) {
        uint64_t *keys = sets + size_t{block} * rank_slots;
        size_t distinct = 0;
        for (size_t i = first; i < last && distinct <= most_ranks; i++) {
            const uint64_t key = order_key(amounts[i]);
            const size_t slot = rank_slot_of(keys, key);
            distinct += keys[slot] == 0;
            keys[slot] = key;
        }
        too_many[block] = distinct > most_ranks;
    });
    bool fits = true;
    for (unsigned block = 0; block < threads; block++)
        fits = fits && !too_many[block];
    free(too_many);
    return fits;
}

/* The ranks of the distinct keys of every block's set in the set of block 0,
 * whose keys then lie in `keys` and their ranks beside them in `ranks`;
 * false when they are more than most_ranks. */
bool rank_keys(uint64_t *sets, unsigned threads, uint32_t *ranks, size_t &distinct)
{
    uint64_t *sorted = allocate_unset<uint64_t>(size_t{threads} * rank_slots, "registration order");
    size_t found = 0;
    for (size_t slot = 0; slot < size_t{threads} * rank_slots; slot++)
        if (sets[slot] != 0)
            sorted[found++] = sets[slot];
    std::sort(sorted, sorted + found);
    found = static_cast<size_t>(std::unique(sorted, sorted + found) - sorted);
    const bool fits = found <= most_ranks;
    if (fits) {
        memset(sets, 0, rank_slots * sizeof *sets);
        for (size_t rank = 0; rank < found; rank++) {
            const size_t slot = rank_slot_of(sets, sorted[rank]);
            sets[slot] = sorted[rank];
            ranks[slot] = static_cast<uint32_t>(rank);
        }
    }
    free(sorted);
    distinct = found;
    return fits;
}

/* Sorts the rows into `rows` by the rank of their key: each block counts its
 * rows of each rank, then moves them to where they go, all rows of a lower
 * rank first, then those of earlier blocks, each block in row order. */
void scatter_by_rank(const double *amounts, size_t count, unsigned threads, const uint64_t *keys,
                     const uint32_t *ranks, size_t distinct, keyed_row *rows)
{
    size_t *places = allocate<size_t>(size_t{threads} * distinct, "registration order");
    for_blocks(count, threads, [&](size_t first, size_t last, unsigned block) {
        size_t *in_block = places + size_t{block} * distinct;
        for (size_t i = first; i < last; i++)
            in_block[ranks[rank_slot_of(keys, order_key(amounts[i]))]]++;
    });
    size_t next = 0;
    for (size_t rank = 0; rank < distinct; rank++)
        for (unsigned block = 0; block < threads; block++) {
            size_t &place = places[size_t{block} * distinct + rank];
            const size_t in_block = place;
            place = next;
            next += in_block;
        }
    for_blocks(count, threads, [&](size_t first, size_t last, unsigned block) {
        size_t *place = places + size_t{block} * distinct;
        for (size_t i = first; i < last; i++) {
            const uint64_t key = order_key(amounts[i]);
            rows[place[ranks[rank_slot_of(keys, key)]]++] = keyed_row{key, i};
        }
    });
    free(places);
}

/* Sorts the rows into `rows` by rank when few amounts are distinct; false,
 * with nothing written, when they are not few. */
bool sorted_by_rank(const double *amounts, size_t count, unsigned threads, keyed_row *rows)
{
    auto *sets = static_cast<uint64_t *>(
        allocate_pages(size_t{threads} * rank_slots, sizeof(uint64_t), "registration order"));
    uint32_t *ranks = allocate_unset<uint32_t>(rank_slots, "registration order");
    size_t distinct = 0;
    const bool few =
        collect_keys(amounts, count, threads, sets) && rank_keys(sets, threads, ranks, distinct);
    if (few)
        scatter_by_rank(amounts, count, threads, sets, ranks, distinct, rows);
    free(ranks);
    release_pages(sets, size_t{threads} * rank_slots, sizeof(uint64_t));
    return few;
}

/* Sorts the rows by (amount, row): by rank when few amounts are distinct,
 * else a stable radix sort, 11 bits a pass, over rows given in row order.
 * Linear in the rows, where comparison sorting them cost more than building
 * the tree. */
keyed_row *sorted_rows(const double *amounts, size_t count, unsigned threads,
                       keyed_row **spare = NULL)
{
    radix_sort sort{
        static_cast<keyed_row *>(allocate_pages(count, sizeof(keyed_row), "registration order")),
        static_cast<keyed_row *>(allocate_pages(count, sizeof(keyed_row), "registration order")),
        count, threads, allocate_unset<size_t>(size_t{threads} * radix, "registration order")};
    if (!sorted_by_rank(amounts, count, threads, sort.rows)) {
        const unsigned varying = varying_digits(sort, amounts);
        for (unsigned d = 0; d < digits; d++)
            if (varying >> d & 1)
                scatter(sort, d);
    }
    free(sort.counts);
    if (spare)
        *spare = sort.spare; /* the caller's to release */
    else
        release_pages(sort.spare, count, sizeof(keyed_row));
    return sort.rows;
}

/* ---- The tree ---- */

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
        rows.node_of[row].node =
            bst_insert(&rainFall, bst_item{rows.names[row], rows.amounts[row]});
    }
    insert_middle_first(order, lo, run_start, rows);
    insert_middle_first(order, run_end, hi, rows);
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
size_t *find_runs(const keyed_row *order, const batch &rows, size_t &runs)
{
    const unsigned threads = rows.threads;
    size_t *runs_before = allocate<size_t>(size_t{threads} + 1, "registration order");
    for_blocks(rows.count, threads, [&](size_t first, size_t last, unsigned block) {
        size_t starts = 0;
        for (size_t k = first; k < last; k++)
            starts += starts_run(order, k);
        /* Row order, not sorted order: the nodes are written one after the
         * other instead of each at a random place. */
        for (size_t row = first; row < last; row++)
            rows.nodes[row].item = bst_item{rows.names[row], rows.amounts[row]};
        runs_before[block + 1] = starts;
    });
    for (unsigned block = 0; block < threads; block++)
        runs_before[block + 1] += runs_before[block];
    runs = runs_before[threads];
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

/* Builds the tree of an empty registry from the sorted rows, with every node
 * of the batch in one allocation (the tree never releases one). */
void link_rows(const keyed_row *order, batch &rows)
{
    rows.nodes = static_cast<bst_node *>(allocate_pages(rows.count, sizeof(bst_node), "tree node"));
    size_t runs = 0;
    size_t *run_starts = find_runs(order, rows, runs);
    rainFall =
        link_runs(sorted_batch{order, run_starts, rows.nodes}, 0, runs, NULL, rows.threads - 1);
    release_pages(run_starts, runs + 1, sizeof(size_t));
}

/* Puts every row into the tree. Without NaN the in-order sequence is fixed
 * by amounts and row order alone, so the rows may go in any order that keeps
 * it: into an empty tree they are linked in place, into a filled one inserted
 * middle first. With a NaN they go in their own order. */
void insert_rows(batch &rows)
{
    holdsNaN = holdsNaN || any_nan(rows.amounts, rows.count, rows.threads);
    if (!holdsNaN && !rainFall) {
        rows.sorted[0] = sorted_rows(rows.amounts, rows.count, rows.threads, &rows.sorted[1]);
        link_rows(rows.sorted[0], rows); /* the arrays are kept for the names' temporaries */
        return;
    }
    row_node *node_of = allocate_unset<row_node>(rows.count, "registration rows");
    rows.node_of = node_of;
    if (holdsNaN) {
        for (size_t i = 0; i < rows.count; i++)
            node_of[i].node = bst_insert(&rainFall, bst_item{rows.names[i], rows.amounts[i]});
        return;
    }
    keyed_row *order = sorted_rows(rows.amounts, rows.count, rows.threads);
    insert_middle_first(order, 0, rows.count, rows);
    release_pages(order, rows.count, sizeof(keyed_row));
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
 * where it belongs. capacity exceeds the number of names by half, so a free
 * slot exists and probes stay short; it is no power of two (which would
 * waste up to half the slots), so the search starts at the hash's share of
 * it, after a multiplication that makes the top bits depend on every bit:
 * the hash's own top bits choose the part and are the same for all. */
name_slot *slot_of(name_slot *slots, size_t capacity, const char *const *names, size_t row,
                   uint32_t hash)
{
    const uint32_t mixed = hash * 0x9E3779B1u; /* 2^32 / golden ratio, odd: a bijection */
    size_t i = static_cast<size_t>((uint64_t{mixed} * capacity) >> 32);
    for (;;) {
        name_slot *slot = &slots[i];
        if (slot->first_plus_one == 0 ||
            (slot->hash == hash && strcmp(names[slot->first_plus_one - 1], names[row]) == 0)) {
            slot->hash = hash;
            return slot;
        }
        i = i + 1 == capacity ? 0 : i + 1;
    }
}

/* Four bytes from at, the first in the lowest bits on every platform. */
uint32_t load32_in_order(const char *at)
{
    uint32_t word;
    memcpy(&word, at, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap32(word);
#endif
    return word;
}

/* A key's bucket as the table defines it: the sum of its bytes, each a
 * signed byte weighted by 256^(position mod 4), modulo the bucket count, a
 * negative remainder lifted by it. Four bytes at a time: their weighted sum
 * is the word they make, less 2 * 128 * 256^j for each byte j of 128 or
 * more, which as a signed byte counts 256 less. */
uint8_t bucket_of(const char *key, size_t length)
{
    int64_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const uint32_t word = load32_in_order(key + i);
        sum += int64_t{word} - (int64_t{word & 0x80808080u} << 1);
    }
    for (; i < length; i++)
        sum += int64_t{static_cast<signed char>(key[i])} * (int64_t{1} << (8 * (i % 4)));
    return static_cast<uint8_t>((sum % HT_BUCKET_COUNT + HT_BUCKET_COUNT) % HT_BUCKET_COUNT);
}

/* A row of a part, with its name's hash beside it so that the part's search
 * reads both in order. */
struct part_row {
    uint32_t hash, row;
};

/* The sets of a batch: part p's slots start at slots + starts[p] and number
 * starts[p + 1] - starts[p]. With more than one part, the
 * rows of part p are by_part[first_row[p] .. first_row[p + 1]), in row order,
 * so that each thread reads only its own parts' rows. */
struct name_sets {
    uint32_t *hashes; /* each row's */
    uint8_t *buckets; /* each row's key's, in the table */
    unsigned part_bits;
    size_t *starts, *first_row;
    part_row *by_part;
    name_slot *slots;
    spare_room for_slots, for_rows; /* lent by the sort, or empty */
    bool hashes_lent, by_part_lent, slots_lent;
};

/* count elements of `size` bytes from room when it has that many (unset:
 * they hold what the lender left), else fresh zeroed pages. */
void *borrow(spare_room &room, size_t count, size_t size, const char *what, bool &lent)
{
    const size_t bytes = count <= SIZE_MAX / size - 64 ? (count * size + 63) / 64 * 64 : SIZE_MAX;
    lent = room.at && bytes <= room.bytes;
    if (!lent)
        return allocate_pages(count, size, what);
    void *array = room.at;
    room.at += bytes;
    room.bytes -= bytes;
    return array;
}

void give_back(void *array, size_t count, size_t size, bool lent)
{
    if (!lent)
        release_pages(array, count, size);
}

size_t part_of(const name_sets &sets, uint32_t hash)
{
    return sets.part_bits == 0 ? 0 : hash >> (32 - sets.part_bits);
}

size_t parts_of(const name_sets &sets)
{
    return size_t{1} << sets.part_bits;
}

/* Hashes every row's name (and finds its bucket on the way), sizes each part's set to 1.5 times its
 * names and lists each part's rows. */
void size_sets(name_sets &sets, const batch &rows)
{
    const size_t parts = parts_of(sets);
    const unsigned threads = rows.threads;
    /* names_in[block * parts + p]: the rows of part p in the block, then where
     * the block's next one goes in by_part. */
    size_t *names_in = allocate<size_t>(threads * parts, "registration names");
    for_blocks(rows.count, threads, [&](size_t first, size_t last, unsigned block) {
        for (size_t i = first; i < last; i++) {
            const size_t length = strlen(rows.names[i]);
            sets.hashes[i] = name_hash(rows.names[i], length);
            sets.buckets[i] = bucket_of(rows.names[i], length);
            names_in[block * parts + part_of(sets, sets.hashes[i])]++;
        }
    });
    sets.starts = allocate_unset<size_t>(parts + 1, "registration names");
    sets.first_row = allocate_unset<size_t>(parts + 1, "registration names");
    sets.starts[0] = sets.first_row[0] = 0;
    for (size_t p = 0; p < parts; p++) {
        size_t names = 0;
        for (unsigned block = 0; block < threads; block++) {
            const size_t in_block = names_in[block * parts + p];
            names_in[block * parts + p] = sets.first_row[p] + names;
            names += in_block;
        }
        const size_t capacity = names + names / 2 + 1;
        sets.starts[p + 1] = sets.starts[p] + capacity;
        sets.first_row[p + 1] = sets.first_row[p] + names;
    }
    if (parts > 1) {
        sets.by_part = static_cast<part_row *>(borrow(sets.for_rows, rows.count, sizeof(part_row),
                                                      "registration names", sets.by_part_lent));
        for_blocks(rows.count, threads, [&](size_t first, size_t last, unsigned block) {
            for (size_t i = first; i < last; i++)
                sets.by_part[names_in[block * parts + part_of(sets, sets.hashes[i])]++] =
                    part_row{sets.hashes[i], static_cast<uint32_t>(i)};
        });
    }
    free(names_in);
}

constexpr uint32_t repeated_row = UINT32_MAX;

/* Finds the first row of each name of part p and returns how many rows
 * repeat a name. With stored, it also records where each row goes in the
 * table: stored[i] is the row whose node its name refers to (its newest), or
 * repeated_row for a row whose name an earlier row holds. */
size_t mark_repeats(const name_sets &sets, const batch &rows, size_t p, uint32_t *stored)
{
    name_slot *slots = sets.slots + sets.starts[p];
    const size_t capacity = sets.starts[p + 1] - sets.starts[p];
    size_t repeats = 0;
    for (size_t k = sets.first_row[p]; k < sets.first_row[p + 1]; k++) {
        const size_t i = sets.by_part ? sets.by_part[k].row : k;
        const uint32_t hash = sets.by_part ? sets.by_part[k].hash : sets.hashes[i];
        /* The row's name is read only on a match of hashes: a part's rows lie
         * far apart, and reading each name pointer would miss the cache. */
        name_slot *slot = slot_of(slots, capacity, rows.names, i, hash);
        if (slot->first_plus_one == 0) {
            slot->first_plus_one = static_cast<uint32_t>(i + 1);
            continue;
        }
        repeats++;
        if (stored) {
            stored[slot->first_plus_one - 1] = static_cast<uint32_t>(i);
            stored[i] = repeated_row;
        }
    }
    return repeats;
}

/* Finds the repeated names on every thread; returns how many rows repeat one
 * (recording them in stored when it is given). */
size_t find_repeats(name_sets &sets, const batch &rows, uint32_t *stored)
{
    const size_t parts = parts_of(sets);
    spare_room room = sets.for_slots; /* each search's slots in the same place */
    sets.slots = static_cast<name_slot *>(
        borrow(room, sets.starts[parts], sizeof(name_slot), "registration names", sets.slots_lent));
    size_t *repeats = allocate<size_t>(rows.threads, "registration names");
    run_tasks(rows.threads, [&](unsigned task) {
        for (size_t p = task; p < parts; p += rows.threads) {
            if (sets.slots_lent) /* each part's slots zeroed by its own thread */
                memset(sets.slots + sets.starts[p], 0,
                       (sets.starts[p + 1] - sets.starts[p]) * sizeof(name_slot));
            repeats[task] += mark_repeats(sets, rows, p, stored);
        }
    });
    size_t total = 0;
    for (unsigned task = 0; task < rows.threads; task++)
        total += repeats[task];
    free(repeats);
    give_back(sets.slots, sets.starts[parts], sizeof(name_slot), sets.slots_lent);
    return total;
}

/* Where each row goes in the table (see mark_repeats), or null when no name
 * repeats and every row's name refers to its own node; fills buckets with
 * each row's bucket in the table. Usually no name repeats: the search runs
 * once, and a second time to record the repeats. Its temporaries take the
 * sort's arrays when the batch kept them. */
uint32_t *stored_rows(const batch &rows, uint8_t *buckets)
{
    name_sets sets{NULL, buckets, 0, NULL, NULL, NULL, NULL, {}, {}, false, false, false};
    if (rows.sorted[0] && rows.sorted[1]) {
        sets.for_slots =
            spare_room{reinterpret_cast<char *>(rows.sorted[0]), rows.count * sizeof(keyed_row)};
        sets.for_rows =
            spare_room{reinterpret_cast<char *>(rows.sorted[1]), rows.count * sizeof(keyed_row)};
    }
    sets.hashes = static_cast<uint32_t *>(borrow(sets.for_rows, rows.count, sizeof(uint32_t),
                                                 "registration names", sets.hashes_lent));
    /* A few parts a thread, so that uneven parts even out, and parts of at
     * most names_per_part, whose slots stay in a core's cache while its rows
     * are searched: one set of millions misses the cache at every probe. */
    constexpr size_t names_per_part = size_t{1} << 15;
    while (sets.part_bits < 16 &&
           ((rows.threads > 1 && (1u << sets.part_bits) < 4 * rows.threads) ||
            rows.count >> sets.part_bits > names_per_part))
        sets.part_bits++;
    size_sets(sets, rows);
    uint32_t *stored = NULL;
    if (find_repeats(sets, rows, NULL) > 0) {
        stored = static_cast<uint32_t *>(
            allocate_pages(rows.count, sizeof(uint32_t), "registration names"));
        for (size_t i = 0; i < rows.count; i++)
            stored[i] = static_cast<uint32_t>(i);
        find_repeats(sets, rows, stored);
    }
    give_back(sets.by_part, rows.count, sizeof(part_row), sets.by_part_lent);
    free(sets.first_row);
    free(sets.starts);
    give_back(sets.hashes, rows.count, sizeof(uint32_t), sets.hashes_lent);
    return stored;
}

/* The rows to store, by their keys' buckets, which are cut into groups of
 * about equal rows: group g holds buckets first[g] to first[g + 1] - 1.
 * in_bucket[block * HT_BUCKET_COUNT + bucket] counts a block's rows to store
 * in a bucket. */
struct bucket_groups {
    uint8_t *buckets; /* each row's */
    size_t *in_bucket;
    size_t first[HT_BUCKET_COUNT + 1], count, most; /* most: the rows of the largest group */
};

bool to_store(const uint32_t *stored, size_t i)
{
    return !stored || stored[i] != repeated_row;
}

/* The groups of the rows whose buckets are given. */
bucket_groups group_buckets(const batch &rows, uint8_t *buckets, const uint32_t *stored,
                            size_t groups)
{
    bucket_groups cut{
        buckets,
        allocate<size_t>(size_t{rows.threads} * HT_BUCKET_COUNT, "registration names"),
        {},
        0,
        0};
    for_blocks(rows.count, rows.threads, [&](size_t first, size_t last, unsigned block) {
        for (size_t i = first; i < last; i++)
            cut.in_bucket[size_t{block} * HT_BUCKET_COUNT + cut.buckets[i]] += to_store(stored, i);
    });
    /* cppcheck takes in_bucket for the zeros calloc gave, not seeing the
     * threads above fill it. */
    const size_t share = rows.count / groups + 1;
    size_t before = 0, group_start = 0; /* rows to store before the bucket, and the group */
    size_t most = 0;
    for (size_t bucket = 0; bucket < HT_BUCKET_COUNT; bucket++) {
        // cppcheck-suppress knownConditionTrueFalse
        if (before - group_start >= share) {
            most = before - group_start > most ? before - group_start : most;
            cut.first[++cut.count] = bucket;
            group_start = before;
        }
        for (unsigned block = 0; block < rows.threads; block++)
            before += cut.in_bucket[size_t{block} * HT_BUCKET_COUNT + bucket];
    }
    // cppcheck-suppress knownConditionTrueFalse
    cut.most = before - group_start > most ? before - group_start : most;
    cut.first[++cut.count] = HT_BUCKET_COUNT;
    return cut;
}

/* The pairs of group g's rows, in row order, each block writing its own. */
size_t gather_group(const batch &rows, const uint32_t *stored, const bucket_groups &cut, size_t g,
                    ht_pair *pairs)
{
    size_t *block_start_at = allocate<size_t>(size_t{rows.threads} + 1, "registration names");
    for (unsigned block = 0; block < rows.threads; block++) {
        size_t in_group = 0;
        for (size_t bucket = cut.first[g]; bucket < cut.first[g + 1]; bucket++)
            in_group += cut.in_bucket[size_t{block} * HT_BUCKET_COUNT + bucket];
        block_start_at[block + 1] = block_start_at[block] + in_group;
    }
    for_blocks(rows.count, rows.threads, [&](size_t first, size_t last, unsigned block) {
        ht_pair *out = pairs + block_start_at[block];
        for (size_t i = first; i < last; i++)
            if (cut.buckets[i] >= cut.first[g] && cut.buckets[i] < cut.first[g + 1] &&
                to_store(stored, i))
                *out++ = ht_pair{rows.names[i], node_of_row(rows, stored ? stored[i] : i)};
    });
    const size_t gathered = block_start_at[rows.threads];
    free(block_start_at);
    return gathered;
}

void release_sorted(batch &rows)
{
    for (keyed_row *&sorted : rows.sorted) {
        release_pages(sorted, rows.count, sizeof(keyed_row));
        sorted = NULL;
    }
}

/* Stores every row's node under its name as addStation would have: each name
 * refers to its newest row, and names new to the table go in in the order of
 * their first rows. Into an empty table every distinct name is new. The
 * pairs go in a group of buckets at a time: an array of every pair would
 * share the peak with the table's records, and as the chains are
 * independent, each bucket's rows in row order in one batch make the same
 * table, whose index then takes each bucket's records in one step. */
void store_names(batch &rows)
{
    if (ht_size() != 0 || rows.count >= UINT32_MAX) {
        release_sorted(rows);
        for (size_t i = 0; i < rows.count; i++)
            ht_insert(rows.names[i], node_of_row(rows, i));
        return;
    }
    auto *buckets = static_cast<uint8_t *>(allocate_pages(rows.count, 1, "registration names"));
    uint32_t *stored = stored_rows(rows, buckets);
    release_sorted(rows); /* before the table's records, which would share the peak with them */
    bucket_groups cut = group_buckets(rows, buckets, stored, 5);
    ht_pair *pairs = allocate_unset<ht_pair>(cut.most, "registration rows");
    for (size_t g = 0; g < cut.count; g++)
        ht_insert_new_batch(pairs, gather_group(rows, stored, cut, g, pairs), rows.threads);
    free(pairs);
    free(cut.in_bucket);
    release_pages(cut.buckets, rows.count, 1);
    release_pages(stored, rows.count, sizeof(uint32_t));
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
    batch rows{names, amounts, count, threads, NULL, NULL, {NULL, NULL}};
    start_team(threads); /* the many short steps below share its threads */
    insert_rows(rows);
    store_names(rows);
    end_team();
    free(rows.node_of);
}

void addStations(const char *const *names, const double *amounts, size_t count)
{
    addStationsInParallel(names, amounts, count, 1);
}
