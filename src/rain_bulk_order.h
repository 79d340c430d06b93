/* The bulk registration's rows sorted by amount, equal amounts in row order:
 * by a radix sort, or by rank when few amounts are distinct. Private to the
 * registry; included by rain_bulk.cpp alone. */
#ifndef TESSARN_RAIN_BULK_ORDER_H
#define TESSARN_RAIN_BULK_ORDER_H

#include "rain_bulk_grid.h"
#include "rain_bulk_rows.h"

namespace {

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
 * during a scatter, where the block's next row with that digit goes). On one
 * block, every digit's counts are taken in the pass that makes the keys, as
 * the rows' order does not change them: every_digit[d * radix + digit]. */
struct radix_sort {
    keyed_row *rows, *spare;
    size_t count;
    unsigned blocks;
    size_t *counts;
    size_t *every_digit;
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
    if (sort.every_digit)
        memcpy(sort.counts, sort.every_digit + d * radix, radix * sizeof *sort.counts);
    else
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
            for (unsigned d = 0; sort.every_digit && d < digits; d++)
                sort.every_digit[d * radix + digit_of(sort.rows[i].key, d)]++;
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
 * among those in one counting pass instead of up to six radix passes. A
 * block's set has twice the slots, 256 KiB of keys and as much of counts,
 * held in a core's cache; key 0 marks a free slot, as only a NaN has it (see
 * order_key). */
constexpr size_t most_ranks = size_t{1} << 14, rank_slots = 2 * most_ranks;

size_t rank_slot_of(const uint64_t *keys, uint64_t key)
{
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> 49); /* 15 bits: rank_slots */
    while (keys[i] != 0 && keys[i] != key)
        i = (i + 1) & (rank_slots - 1);
    return i;
}

/* The ranks of a batch's amounts when few are distinct. */
struct amount_ranks {
    const double *amounts;
    size_t count;
    unsigned threads;
    uint64_t *sets;  /* each block's distinct keys, rank_slots slots a block */
    size_t *counts;  /* beside them: how many of the block's rows hold each */
    uint64_t *keys;  /* every block's distinct keys, in rank_slots slots */
    uint32_t *ranks; /* beside them: each key's rank */
    size_t distinct;
    bool few;     /* at most most_ranks distinct keys, or on a grid: distinct holds only then */
    bool gridded; /* the amounts on a grid: its table gives the ranks, not keys and ranks */
    amount_grid grid;
};

/* Collects the distinct keys of each block into its set, counting the rows
 * of each; false when a block holds more than most_ranks of them. */
bool collect_keys(amount_ranks &r)
{
    bool *too_many = allocate<bool>(r.threads, "registration order");
    for_blocks(r.count, r.threads, [&](size_t first, size_t last, unsigned block) {
        uint64_t *keys = r.sets + size_t{block} * rank_slots;
        size_t *counts = r.counts + size_t{block} * rank_slots;
        size_t distinct = 0;
        for (size_t i = first; i < last && distinct <= most_ranks; i++) {
            const uint64_t key = order_key(r.amounts[i]);
            const size_t slot = rank_slot_of(keys, key);
            distinct += keys[slot] == 0;
            keys[slot] = key;
            counts[slot]++;
        }
        too_many[block] = distinct > most_ranks;
    });
    bool fits = true;
    for (unsigned block = 0; block < r.threads; block++)
        fits = fits && !too_many[block];
    free(too_many);
    return fits;
}

/* Joins the keys of every block's set into keys; false when they are more
 * than most_ranks (keys has room for twice as many, so a search always ends
 * at a free slot). */
bool join_keys(amount_ranks &r)
{
    const size_t slots = size_t{r.threads} * rank_slots;
    size_t found = 0;
    for (size_t slot = 0; slot < slots && found <= most_ranks; slot++)
        if (const uint64_t key = r.sets[slot]) {
            const size_t at = rank_slot_of(r.keys, key);
            found += r.keys[at] == 0;
            r.keys[at] = key;
        }
    r.distinct = found;
    return found <= most_ranks;
}

/* Ranks the distinct keys of every block's set into keys and ranks; false
 * when they are more than most_ranks. The blocks' sets are joined before the
 * keys are sorted: every block holds most of a day's amounts, and sorting
 * each block's copy of them took one thread longer than the rest of the
 * ranking on all. */
bool rank_keys(amount_ranks &r)
{
    if (!join_keys(r))
        return false;
    uint64_t *sorted = allocate_unset<uint64_t>(r.distinct, "registration order");
    size_t found = 0;
    for (size_t slot = 0; slot < rank_slots; slot++)
        if (r.keys[slot] != 0)
            sorted[found++] = r.keys[slot];
    std::sort(sorted, sorted + found);
    for (size_t rank = 0; rank < found; rank++)
        r.ranks[rank_slot_of(r.keys, sorted[rank])] = static_cast<uint32_t>(rank);
    free(sorted);
    return true;
}

/* A batch of fewer rows tries a grid of at most 8 units a row (or 2^16 in
 * all) before its keys: clearing and sorting the keys' sets, a cost of their
 * own size, took a 10,000-row batch more than half its time, while a larger
 * batch ranks its keys in fewer instructions a row than it marks a grid.
 * 0: the keys first. */
size_t span_tried_first(size_t count)
{
    constexpr size_t grid_first_below = size_t{1} << 16;
    return count < grid_first_below ? std::max(8 * count, grid_first_below) : 0;
}

/* Collects and ranks the batch's distinct keys into r's sets; false when more
 * than most_ranks are distinct. */
bool rank_by_keys(amount_ranks &r)
{
    const size_t slots = size_t{r.threads} * rank_slots;
    r.sets = static_cast<uint64_t *>(allocate_pages(slots, sizeof(uint64_t), "registration order"));
    r.counts = static_cast<size_t *>(allocate_pages(slots, sizeof(size_t), "registration order"));
    r.keys = allocate<uint64_t>(rank_slots, "registration order");
    r.ranks = allocate_unset<uint32_t>(rank_slots, "registration order");
    return collect_keys(r) && rank_keys(r);
}

/* Ranks the batch's amounts if few are distinct, or if they lie on a grid:
 * a small batch's narrow grid first, then the distinct keys, then a grid.
 * release_ranks gives back what this took. */
amount_ranks rank_amounts(const batch &rows)
{
    amount_ranks r{};
    r.amounts = rows.amounts;
    r.count = rows.count;
    r.threads = rows.threads;
    /* Each block's places are one count a distinct amount: at most one a row. */
    const size_t most_distinct = rows.threads > 1 ? rows.count / rows.threads : rows.count;
    const size_t first_span = span_tried_first(rows.count);
    r.gridded =
        first_span > 0 && rank_on_grid(rows, r.grid, grid_bounds{first_span, most_distinct});
    if (!r.gridded) {
        r.few = rank_by_keys(r);
        /* After a grid tried first, grid.span says whether it was too wide. */
        if (!r.few && (first_span == 0 || r.grid.span > first_span))
            r.gridded = rank_on_grid(rows, r.grid, grid_bounds{most_grid_units, most_distinct});
    }
    r.few = r.few || r.gridded;
    if (r.gridded)
        r.distinct = r.grid.distinct;
    return r;
}

void release_ranks(const amount_ranks &r)
{
    const size_t slots = size_t{r.threads} * rank_slots;
    if (r.gridded)
        release_grid(r.grid);
    free(r.ranks);
    free(r.keys);
    release_pages(r.counts, slots, sizeof(size_t));
    release_pages(r.sets, slots, sizeof(uint64_t));
}

size_t rank_of(const amount_ranks &r, uint64_t key)
{
    return r.ranks[rank_slot_of(r.keys, key)];
}

/* Calls body with the function that ranks an amount, so that each way of
 * ranking has a loop of its own. */
template <typename Body> void with_ranking(const amount_ranks &r, Body &&body)
{
    if (r.gridded)
        body([&r](double amount) { return grid_rank(r.grid, amount); });
    else
        body([&r](double amount) { return rank_of(r, order_key(amount)); });
}

/* How many of each block's rows hold each rank, at places[block * distinct
 * + rank]: from the blocks' sets, or on a grid counted anew. */
void count_ranks(const amount_ranks &r, size_t *places)
{
    const size_t distinct = r.distinct;
    if (r.gridded) {
        for_blocks(r.count, r.threads, [&](size_t first, size_t last, unsigned block) {
            size_t *counts = places + size_t{block} * distinct;
            for (size_t i = first; i < last; i++)
                counts[grid_rank(r.grid, r.amounts[i])]++;
        });
        return;
    }
    for (size_t slot = 0; slot < size_t{r.threads} * rank_slots; slot++)
        if (const uint64_t key = r.sets[slot])
            places[slot / rank_slots * distinct + rank_of(r, key)] = r.counts[slot];
}

/* Where each block's rows of each rank go in sorted order: the block's first
 * row of a rank goes to places[block * distinct + rank], after all rows of a
 * lower rank and those of the rank in earlier blocks, each block's in row
 * order. The caller frees it. */
size_t *rank_places(const amount_ranks &r)
{
    const size_t distinct = r.distinct;
    size_t *places = allocate<size_t>(size_t{r.threads} * distinct, "registration order");
    count_ranks(r, places);
    size_t next = 0;
    for (size_t rank = 0; rank < distinct; rank++)
        for (unsigned block = 0; block < r.threads; block++) {
            const size_t at = size_t{block} * distinct + rank;
            const size_t in_block = places[at]; /* the count, then where the rows go */
            places[at] = next;
            next += in_block;
        }
    return places;
}

/* Sorts the rows into `rows` by the rank of their key, in one pass. */
void scatter_by_rank(const amount_ranks &r, keyed_row *rows)
{
    size_t *places = rank_places(r);
    with_ranking(r, [&](auto rank) {
        for_blocks(r.count, r.threads, [&](size_t first, size_t last, unsigned block) {
            size_t *place = places + size_t{block} * r.distinct;
            for (size_t i = first; i < last; i++)
                rows[place[rank(r.amounts[i])]++] = keyed_row{order_key(r.amounts[i]), i};
        });
    });
    free(places);
}

/* Fills the batch's nodes in sorted order, in one pass: the row at sorted
 * position k fills node k, and its place becomes k. Each run of equal amounts
 * is one rank's rows, so run_starts[rank] is where its run starts (and
 * run_starts[distinct] the end). The places must hold every row's. */
void lay_out_by_rank(const amount_ranks &r, batch &rows, size_t *run_starts)
{
    size_t *places = rank_places(r);
    for (size_t rank = 0; rank < r.distinct; rank++)
        run_starts[rank] = places[rank]; /* block 0's: every rank's first */
    run_starts[r.distinct] = r.count;
    with_ranking(r, [&](auto rank) {
        for_blocks(r.count, r.threads, [&](size_t first, size_t last, unsigned block) {
            size_t *place = places + size_t{block} * r.distinct;
            for (size_t i = first; i < last; i++) {
                const size_t k = place[rank(r.amounts[i])]++;
                rows.nodes[k].item = bst_item{name_of(rows, i), r.amounts[i]};
                rows.places[i] = static_cast<uint32_t>(k);
            }
        });
    });
    free(places);
}

/* Sorts the rows by (amount, row): by rank when few amounts are distinct
 * (ranks, from rank_amounts), else a stable radix sort, 11 bits a pass, over
 * rows given in row order. Linear in the rows, where comparison sorting them
 * cost more than building the tree. With spare, the sort's other array goes
 * there. */
keyed_row *sorted_rows(const amount_ranks &ranks, keyed_row **spare = NULL)
{
    const double *amounts = ranks.amounts;
    const size_t count = ranks.count;
    /* Side by side, so that once both go the table's records can take them. */
    void *arrays[2];
    allocate_pages_pair(count, sizeof(keyed_row), "registration order", &arrays[0], &arrays[1]);
    radix_sort sort{static_cast<keyed_row *>(arrays[0]),
                    static_cast<keyed_row *>(arrays[1]),
                    count,
                    ranks.threads,
                    allocate_unset<size_t>(size_t{ranks.threads} * radix, "registration order"),
                    ranks.threads == 1 && !ranks.few
                        ? allocate<size_t>(size_t{digits} * radix, "registration order")
                        : NULL};
    if (ranks.few) {
        scatter_by_rank(ranks, sort.rows);
    } else {
        const unsigned varying = varying_digits(sort, amounts);
        for (unsigned d = 0; d < digits; d++)
            if (varying >> d & 1)
                scatter(sort, d);
    }
    free(sort.counts);
    free(sort.every_digit);
    if (spare)
        *spare = sort.spare; /* the caller's to release */
    else
        release_pages(sort.spare, count, sizeof(keyed_row));
    return sort.rows;
}

} // namespace

#endif
