#include "rain.h"

#include "bst.h"
#include "hashtable.h"

#include <algorithm>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

template <typename T> static T *allocate(size_t count, const char *what)
{
    auto *array = static_cast<T *>(calloc(count, sizeof(T)));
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

/* Rows order[lo..hi) are sorted by amount, equal amounts in row order. The
 * run of equal amounts around the middle goes in first, in row order, then
 * each half the same way: the tree stays about log2 of the rows deep (plus
 * the length of runs of equal amounts, which the ordering keeps in a line),
 * and equal amounts still lie in registration order. */
static void insert_middle_first(const size_t *order, size_t lo, size_t hi, const double *amounts,
                                ht_pair *rows)
{
    if (lo >= hi)
        return;
    const double middle = amounts[order[lo + (hi - lo) / 2]];
    size_t run_start = lo + (hi - lo) / 2, run_end = run_start + 1;
    while (run_start > lo && amounts[order[run_start - 1]] == middle)
        run_start--;
    while (run_end < hi && amounts[order[run_end]] == middle)
        run_end++;
    for (size_t k = run_start; k < run_end; k++)
        rows[order[k]].value =
            bst_insert(&rainFall, bst_item{rows[order[k]].key, amounts[order[k]]});
    insert_middle_first(order, lo, run_start, amounts, rows);
    insert_middle_first(order, run_end, hi, amounts, rows);
}

/* Inserts every row into the tree, leaving row i's node in rows[i]. Without
 * NaN the in-order sequence is fixed by amounts and row order alone, so the
 * rows may go in the shallow order; otherwise they go in their own order. */
static void insert_rows(const double *amounts, size_t count, ht_pair *rows)
{
    holdsNaN = holdsNaN || std::any_of(amounts, amounts + count, [](double a) { return isnan(a); });
    if (holdsNaN) {
        for (size_t i = 0; i < count; i++)
            rows[i].value = bst_insert(&rainFall, bst_item{rows[i].key, amounts[i]});
        return;
    }
    size_t *order = allocate<size_t>(count, "registration order");
    for (size_t i = 0; i < count; i++)
        order[i] = i;
    /* The row number breaks ties, so equal amounts keep registration order. */
    std::sort(order, order + count, [amounts](size_t a, size_t b) {
        if (amounts[a] != amounts[b])
            return amounts[a] < amounts[b];
        return a < b;
    });
    insert_middle_first(order, 0, count, amounts, rows);
    free(order);
}

/* The rows' distinct names, for storing names new to an empty table without
 * a search: an open-addressing set of slots, each naming the first and the
 * last row of one name. */
struct name_slot {
    uint64_t hash;
    size_t first, last; /* rows; first is count when the slot is free */
};

static uint64_t name_hash(const char *name, size_t length)
{
    constexpr uint64_t multiplier = 0x9E3779B97F4A7C15u; /* 2^64 / golden ratio, odd */
    uint64_t hash = length * multiplier;
    for (size_t i = 0; i < length; i += 8) {
        uint64_t word = 0;
        memcpy(&word, name + i, length - i < 8 ? length - i : 8);
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 29;
    }
    return hash;
}

/* The slot of name: the one holding it, or the free slot where it belongs.
 * capacity is a power of two above the number of names, so a free slot exists. */
static name_slot *slot_of(name_slot *slots, size_t capacity, const ht_pair *rows, size_t count,
                          const char *name)
{
    const uint64_t hash = name_hash(name, strlen(name));
    for (size_t i = hash & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
        name_slot *slot = &slots[i];
        if (slot->first == count ||
            (slot->hash == hash && strcmp(rows[slot->first].key, name) == 0)) {
            slot->hash = hash;
            return slot;
        }
    }
}

/* Stores every row's node under its name as addStation would have: each name
 * refers to its newest row, and names new to the table go in in the order of
 * their first rows. Into an empty table every distinct name is new. */
static void store_names(const ht_pair *rows, size_t count)
{
    if (ht_size() != 0) {
        for (size_t i = 0; i < count; i++)
            ht_insert(rows[i].key, rows[i].value);
        return;
    }
    size_t capacity = 2;
    while (capacity <= count)
        capacity *= 2;
    name_slot *slots = allocate<name_slot>(capacity, "registration names");
    size_t *firsts = allocate<size_t>(count, "registration names"); /* slots, by first row */
    for (size_t i = 0; i < capacity; i++)
        slots[i].first = count;
    size_t distinct = 0;
    for (size_t i = 0; i < count; i++) {
        name_slot *slot = slot_of(slots, capacity, rows, count, rows[i].key);
        if (slot->first == count) {
            slot->first = i;
            firsts[distinct++] = static_cast<size_t>(slot - slots);
        }
        slot->last = i;
    }
    for (size_t k = 0; k < distinct; k++) {
        const name_slot &slot = slots[firsts[k]];
        ht_insert_new(rows[slot.first].key, rows[slot.last].value);
    }
    free(firsts);
    free(slots);
}

void addStations(const char *const *names, const double *amounts, size_t count)
{
    if (count == 0)
        return;
    /* Each row as the pair the table will hold: its name and its node. */
    ht_pair *rows = allocate<ht_pair>(count, "registration rows");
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
