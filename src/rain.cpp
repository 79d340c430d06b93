#include "rain.h"

#include "bst.h"
#include "hashtable.h"

#include <algorithm>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <utility>

/* The registry's one tree, ordered by amount; null when empty. */
static bst_node *rainFall;

/* Whether a NaN amount was registered since initStation. NaN compares equal to
 * everything, so with one in the tree the in-order sequence depends on the
 * insertion order, and bulk registration must keep the rows' own order. */
static bool holdsNaN;

[[noreturn]] static void out_of_memory(const char *what)
{
    fflush(stdout);
    fprintf(stderr, "out of memory: %s\n", what);
    exit(EXIT_FAILURE);
}

/* An array of count zeroed elements. */
template <typename T> static T *allocate(size_t count, const char *what)
{
    auto *array = static_cast<T *>(calloc(count, sizeof(T)));
    if (!array)
        out_of_memory(what);
    return array;
}

/* An array of count elements that the caller fills before reading any:
 * zeroing it first would touch every page twice. */
template <typename T> static T *allocate_unset(size_t count, const char *what)
{
    if (count > SIZE_MAX / sizeof(T))
        out_of_memory(what);
    auto *array = static_cast<T *>(malloc(count * sizeof(T)));
    if (!array)
        out_of_memory(what);
    return array;
}

void initStation(void)
{
    ht_init();
    bst_init(&rainFall);
    holdsNaN = false;
}

void addStation(const char *name, double amount)
{
    bst_node *node = bst_insert(&rainFall, bst_item{name, amount});
    ht_insert(name, node);
    holdsNaN = holdsNaN || isnan(amount);
}

/* ---- Bulk registration ---- */

/* A row of a batch with its amount as a key whose unsigned order is the
 * amounts' order, so the rows sort by integer digits alone. */
struct keyed_row {
    uint64_t key;
    size_t row;
};

/* Flipping the sign bit of a positive amount puts it above every negative
 * one; flipping every bit of a negative one reverses its magnitude order.
 * -0 is made +0 first: the two are equal amounts and must tie. */
static uint64_t order_key(double amount)
{
    if (amount == 0)
        amount = 0.0;
    uint64_t bits;
    memcpy(&bits, &amount, sizeof bits);
    return bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
}

/* Sorts the rows by (amount, row): a stable radix sort, 11 bits a pass, over
 * rows given in row order. Linear in the rows, where comparison sorting them
 * cost more than building the tree; a pass whose digit all keys share is
 * skipped, as the high digits of a day's amounts mostly are. */
static keyed_row *sorted_rows(const double *amounts, size_t count)
{
    constexpr unsigned digit_bits = 11, digits = (64 + digit_bits - 1) / digit_bits;
    constexpr size_t radix = size_t{1} << digit_bits;
    const auto digit_of = [](const keyed_row &row, unsigned d) {
        return (row.key >> (d * digit_bits)) & (radix - 1);
    };
    keyed_row *rows = allocate_unset<keyed_row>(count, "registration order");
    keyed_row *spare = allocate_unset<keyed_row>(count, "registration order");
    size_t *counts = allocate<size_t>(digits * radix, "registration order");
    for (size_t i = 0; i < count; i++) {
        rows[i] = keyed_row{order_key(amounts[i]), i};
        for (unsigned d = 0; d < digits; d++)
            counts[d * radix + digit_of(rows[i], d)]++;
    }
    for (unsigned d = 0; d < digits; d++) {
        size_t *place = counts + d * radix;
        if (place[digit_of(rows[0], d)] == count)
            continue;
        for (size_t digit = 0, next = 0; digit < radix; digit++)
            next += std::exchange(place[digit], next);
        for (size_t i = 0; i < count; i++)
            spare[place[digit_of(rows[i], d)]++] = rows[i];
        std::swap(rows, spare);
    }
    free(counts);
    free(spare);
    return rows;
}

/* Rows order[lo..hi) are sorted by amount, equal amounts in row order. The
 * run of equal amounts around the middle goes in first, in row order, then
 * each half the same way: the tree stays about log2 of the rows deep (plus
 * the length of runs of equal amounts, which the ordering keeps in a line),
 * and equal amounts still lie in registration order. */
static void insert_middle_first(const keyed_row *order, size_t lo, size_t hi, const double *amounts,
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

static bst_node *first_of_run(const sorted_batch &batch, size_t run)
{
    return &batch.nodes[batch.order[batch.run_starts[run]].row];
}

/* Links runs [lo, hi) into a subtree below parent and returns its root: the
 * middle run's first row takes the slot, the lower runs go left and the upper
 * ones right, each the same way, so the tree is log2(runs) deep. The rest of
 * the middle run must lie right of its first row, in row order: it hangs as a
 * right-going chain from the upper part's smallest node (which has no left
 * child), below everything else there, so a later registration of any other
 * amount never walks it. */
static bst_node *link_runs(const sorted_batch &batch, size_t lo, size_t hi, bst_node *parent)
{
    if (lo >= hi)
        return NULL;
    const size_t middle = lo + (hi - lo) / 2;
    bst_node *first = first_of_run(batch, middle);
    first->parent = parent;
    first->left = link_runs(batch, lo, middle, first);
    first->right = link_runs(batch, middle + 1, hi, first);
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

/* Builds the tree of an empty registry from the sorted rows in one pass, with
 * every node of the batch in one allocation (the tree never releases one). */
static void link_rows(const keyed_row *order, const double *amounts, size_t count, ht_pair *rows)
{
    bst_node *nodes = allocate<bst_node>(count, "tree node");
    size_t *run_starts = allocate_unset<size_t>(count + 1, "registration order");
    size_t runs = 0;
    for (size_t k = 0; k < count; k++) {
        if (k == 0 || order[k].key != order[k - 1].key)
            run_starts[runs++] = k;
        const size_t row = order[k].row;
        nodes[row].item = bst_item{rows[row].key, amounts[row]};
        rows[row].value = &nodes[row];
    }
    run_starts[runs] = count;
    rainFall = link_runs(sorted_batch{order, run_starts, nodes}, 0, runs, NULL);
    free(run_starts);
}

/* Puts every row into the tree, leaving row i's node in rows[i]. Without NaN
 * the in-order sequence is fixed by amounts and row order alone, so the rows
 * may go in any order that keeps it: into an empty tree they are linked in
 * place, into a filled one inserted middle first. With a NaN they go in their
 * own order. */
static void insert_rows(const double *amounts, size_t count, ht_pair *rows)
{
    holdsNaN = holdsNaN || std::any_of(amounts, amounts + count, [](double a) { return isnan(a); });
    if (holdsNaN) {
        for (size_t i = 0; i < count; i++)
            rows[i].value = bst_insert(&rainFall, bst_item{rows[i].key, amounts[i]});
        return;
    }
    keyed_row *order = sorted_rows(amounts, count);
    if (!rainFall)
        link_rows(order, amounts, count, rows);
    else
        insert_middle_first(order, 0, count, amounts, rows);
    free(order);
}

/* The rows' distinct names, for storing names new to an empty table without
 * a search: an open-addressing set whose slot holds 32 bits of a name's hash
 * and its first row plus one (0 when free), 8 bytes so that a million names
 * probe a set that fits in the cache better. */
struct name_slot {
    uint32_t hash;
    uint32_t first_plus_one;
};

static uint64_t load64(const char *bytes)
{
    uint64_t word;
    memcpy(&word, bytes, sizeof word);
    return word;
}

/* A hash of the name's bytes, a word at a time; a short name's bytes one by
 * one, a longer name's last bytes from the word that ends at its end, so that
 * no load leaves the name. */
static uint32_t name_hash(const char *name, size_t length)
{
    constexpr uint64_t multiplier = 0x9E3779B97F4A7C15u; /* 2^64 / golden ratio, odd */
    uint64_t hash = length * multiplier;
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

/* The slot of name: the one holding it, or the free slot where it belongs.
 * capacity is a power of two, at least twice the number of names, so a free
 * slot exists and probes stay short. */
static name_slot *slot_of(name_slot *slots, size_t capacity, const ht_pair *rows, const char *name)
{
    const uint32_t hash = name_hash(name, strlen(name));
    for (size_t i = hash & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
        name_slot *slot = &slots[i];
        if (slot->first_plus_one == 0 ||
            (slot->hash == hash && strcmp(rows[slot->first_plus_one - 1].key, name) == 0)) {
            slot->hash = hash;
            return slot;
        }
    }
}

/* Stores every row's node under its name as addStation would have: each name
 * refers to its newest row, and names new to the table go in in the order of
 * their first rows. Into an empty table every distinct name is new: a repeated
 * name's newest node is moved to its first row, whose place it takes. */
static void store_names(ht_pair *rows, size_t count)
{
    if (ht_size() != 0 || count >= UINT32_MAX) {
        for (size_t i = 0; i < count; i++)
            ht_insert(rows[i].key, rows[i].value);
        return;
    }
    size_t capacity = 2;
    while (capacity < 2 * count)
        capacity *= 2;
    name_slot *slots = allocate<name_slot>(capacity, "registration names");
    for (size_t i = 0; i < count; i++) {
        name_slot *slot = slot_of(slots, capacity, rows, rows[i].key);
        if (slot->first_plus_one == 0) {
            slot->first_plus_one = static_cast<uint32_t>(i + 1);
        } else {
            rows[slot->first_plus_one - 1].value = rows[i].value;
            rows[i].key = NULL; /* a repeat: stored through its first row */
        }
    }
    free(slots);
    for (size_t i = 0; i < count; i++)
        if (rows[i].key)
            ht_insert_new(rows[i].key, rows[i].value);
}

void addStations(const char *const *names, const double *amounts, size_t count)
{
    if (count == 0)
        return;
    /* Each row as the pair the table will hold: its name and its node. */
    ht_pair *rows = allocate_unset<ht_pair>(count, "registration rows");
    for (size_t i = 0; i < count; i++)
        rows[i].key = names[i];
    insert_rows(amounts, count, rows);
    store_names(rows, count);
    free(rows);
}

/* ---- The report ---- */

static void visit_node(const bst_node *node, double from, near_station_visit *visit, void *context)
{
    const near_station station{node->item.name, node->item.amount, node->item.amount - from};
    visit(&station, context);
}

int visitNearStations(const char *name, double range, double *amount, near_station_visit *visit,
                      void *context)
{
    bst_node *station = ht_search(name);
    if (!station)
        return 0;
    const double from = station->item.amount;
    if (amount)
        *amount = from;
    /* Differences are always taken from the queried station, and "range >= d"
     * is false for NaN, so a NaN ends a walk. */
    for (bst_node *p = predecessor_node(station); p && range >= from - p->item.amount;
         p = predecessor_node(p))
        visit_node(p, from, visit, context);
    for (bst_node *s = successor_node(station); s && range >= s->item.amount - from;
         s = successor_node(s))
        visit_node(s, from, visit, context);
    return 1;
}

/* ---- The k nearest ---- */

/* One side of the walk from the queried station: its next station, and that
 * station's distance, or null once the side has ended. */
struct nearest_side {
    bst_node *next;
    double distance;
};

/* Moves the side to node, ending it when there is none or its distance is NaN
 * (sign is -1 below the queried amount, 1 above). */
static void advance_side(nearest_side *side, bst_node *node, double from, double sign)
{
    side->next = node;
    if (node) {
        side->distance = sign * (node->item.amount - from);
        if (isnan(side->distance))
            side->next = NULL;
    }
}

int visitNearestStations(const char *name, size_t k, double *amount, near_station_visit *visit,
                         void *context)
{
    bst_node *station = ht_search(name);
    if (!station)
        return 0;
    const double from = station->item.amount;
    if (amount)
        *amount = from;
    nearest_side lower{NULL, 0}, upper{NULL, 0};
    advance_side(&lower, predecessor_node(station), from, -1);
    advance_side(&upper, successor_node(station), from, 1);
    for (size_t listed = 0; listed < k && (lower.next || upper.next); listed++) {
        /* The lower side wins ties, so equal amounts come out in tree order. */
        if (lower.next && (!upper.next || lower.distance <= upper.distance)) {
            visit_node(lower.next, from, visit, context);
            advance_side(&lower, predecessor_node(lower.next), from, -1);
        } else {
            visit_node(upper.next, from, visit, context);
            advance_side(&upper, successor_node(upper.next), from, 1);
        }
    }
    return 1;
}

/* The printed report's first two lines come before its first neighbour, or
 * at the end when there is none. */
struct printed_report {
    const char *name;
    double range, amount;
    bool started;
};

static void start_report(printed_report *report)
{
    printf("%s: amount of rain %g\n", report->name, report->amount);
    printf("Similar stations (range: %g)\n", report->range);
    report->started = true;
}

static void print_neighbour(const near_station *station, void *context)
{
    auto *report = static_cast<printed_report *>(context);
    if (!report->started)
        start_report(report);
    printf("    %s: amount of rain %g\n", station->name, station->amount);
}

void nearStations(const char *name, double range)
{
    printed_report report{name, range, 0.0, false};
    if (!visitNearStations(name, range, &report.amount, print_neighbour, &report)) {
        fflush(stdout);
        fprintf(stderr, "No such station: %s\n", name);
        return;
    }
    if (!report.started)
        start_report(&report);
}
