/* The name table's insertion in bulk: a batch of pairs or of the registry's
 * rows, on several threads. Private to the table; included by its one
 * translation unit, so nothing here is exported. */
#ifndef TESSARN_HASHTABLE_BATCH_H
#define TESSARN_HASHTABLE_BATCH_H

#include "hashtable.h"
#include "hashtable_index.h"
#include "hashtable_ranges.h"
#include "hashtable_records.h"
#include "hashtable_rows.h"
#include "hashtable_sum.h"
#include "hashtable_threads.h"
#include "pages.h"

#include <algorithm>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

using tessarn_internal::allocate_pages;
using tessarn_internal::release_pages;

/* ---- Insertion in bulk ----
 *
 * Three passes, each split over the workers: the items' keys measured and
 * summed, by ranges of the items; their records, written by the same ranges
 * into one region; then their index, where a key met before keeps its
 * record and takes the later item's value.
 * - Into a table indexed by bucket, the region holds each bucket's records
 *   together in the items' order, and the last pass takes them bucket by
 *   bucket, linking each chain as it indexes it.
 * - Into the whole table's index, the region holds together the records of
 *   each range of its groups in the items' order, the write pass links the
 *   chains, and the last pass takes the records range by range.
 * Where a record lies and how it is linked depends on the items alone, never
 * on the number of workers. */

/* Records lie in cells: one for each bucket, or into the whole table's
 * index one for each range of its groups. */
constexpr size_t max_cells = std::max<size_t>(HT_BUCKET_COUNT, max_ranges);

struct batch_share {
    size_t count[HT_BUCKET_COUNT]; /* records of each bucket in this range of items */
    size_t bytes[max_cells];
    char *cursor[max_cells]; /* where this range's next record of the cell goes */
    /* The oldest and newest record this range wrote of each bucket, into the
     * whole table's index: the ranges' pieces of each chain. */
    ht_entry *oldest[HT_BUCKET_COUNT], *newest[HT_BUCKET_COUNT];
};

/* A key's length as kept between the first two passes, in a byte (a longer
 * one is measured again). */
constexpr uint8_t long_length = UINT8_MAX;

struct batch {
    const ht_pair *pairs;           /* the items, or null for rows' */
    tessarn_table::keyed_rows rows; /* the items when pairs is null */
    size_t count;
    unsigned workers;
    uint8_t *buckets;     /* each item's bucket */
    uint8_t *lengths;     /* each item's key length, or long_length */
    uint8_t *home_ranges; /* into the whole table's index: each item's range of groups */
    batch_share *shares;
    char *region;
    record_block block;
    size_t cell_start[max_cells + 1];    /* offsets of each cell's records in region */
    bucket_index *indexes;               /* the table's, one a bucket */
    bucket_index *whole;                 /* the whole table's index, or null */
    range_plan plan;                     /* how its groups are cut, once it has room */
    range_result results[max_ranges];    /* what each range came to */
    ht_entry *repeated[HT_BUCKET_COUNT]; /* records of keys met before, linked by next */
    size_t repeats[HT_BUCKET_COUNT];     /* and how many of each bucket */
    unsigned next_task;                  /* the next bucket or range to index, taken atomically */
};

static size_t cell_count(const batch &b)
{
    return b.whole ? b.plan.ranges : HT_BUCKET_COUNT;
}

/* The kinds of items a batch takes: its passes are written once for all,
 * the kind chosen once a pass, not tested at every item. */
enum class item_kind { pairs, nodes, values };

static item_kind kind_of(const batch &b)
{
    return b.pairs ? item_kind::pairs : b.rows.nodes ? item_kind::nodes : item_kind::values;
}

template <item_kind kind> static const char *key_of(const batch &b, size_t i)
{
    return kind == item_kind::pairs ? b.pairs[i].key : key_at(b.rows.keys, i);
}

template <item_kind kind> static bst_node *value_of(const batch &b, size_t i)
{
    if constexpr (kind == item_kind::pairs)
        return b.pairs[i].value;
    else if constexpr (kind == item_kind::nodes)
        return b.rows.nodes + (b.rows.places ? b.rows.places[i] : i);
    else
        return b.rows.values[i].node;
}

/* The arrays a pass writes byte by byte, copied out of the batch first: a
 * byte's store may alias anything, so read through the batch they would be
 * loaded again after every store. */
struct item_bytes {
    uint8_t *buckets, *lengths, *cells;
};

/* The cell of each item is its bucket's, or into the whole table's index its
 * range's. */
static item_bytes bytes_of(const batch &b)
{
    return item_bytes{b.buckets, b.lengths, b.whole ? b.home_ranges : b.buckets};
}

template <item_kind kind, bool whole> static void measure_items(batch &b, unsigned w)
{
    batch_share &share = b.shares[w];
    const item_bytes bytes = bytes_of(b);
    const range_plan plan = b.plan;
    const item_range range = range_of(item_split{b.count, b.workers}, w);
    for (size_t i = range.first; i < range.end; i++) {
        const char *key = key_of<kind>(b, i);
        const size_t length = strlen(key);
        const size_t bucket = probe_of(key, length).bucket;
        bytes.buckets[i] = static_cast<uint8_t>(bucket);
        if constexpr (whole)
            bytes.cells[i] = static_cast<uint8_t>(home_range(plan, key, length));
        bytes.lengths[i] = static_cast<uint8_t>(length < long_length ? length : long_length);
        share.count[bucket]++;
        share.bytes[bytes.cells[i]] += record_room(length);
    }
}

template <item_kind kind> static void write_items(batch &b, unsigned w)
{
    batch_share &share = b.shares[w];
    const item_range range = range_of(item_split{b.count, b.workers}, w);
    const item_bytes bytes = bytes_of(b);
    for (size_t i = range.first; i < range.end; i++) {
        const size_t bucket = bytes.buckets[i];
        const char *key = key_of<kind>(b, i);
        const size_t length = bytes.lengths[i] != long_length ? bytes.lengths[i] : strlen(key);
        char *memory = share.cursor[bytes.cells[i]];
        share.cursor[bytes.cells[i]] += record_room(length);
        /* The cell's line after next asked for now: a worker writes to up to
         * 256 cells in turn, more streams than the hardware follows. */
        __builtin_prefetch(memory + 128, 1);
        /* Linked to this range's newer record of the bucket; index_bucket
         * links a table indexed by bucket again as it indexes it. */
        ht_entry *record =
            make_record(memory, key, length, value_of<kind>(b, i), share.newest[bucket]);
        if (!share.newest[bucket])
            share.oldest[bucket] = record;
        share.newest[bucket] = record;
    }
}

static void measure_range(void *context, unsigned w)
{
    batch &b = *static_cast<batch *>(context);
    const bool pairs = kind_of(b) == item_kind::pairs; /* else the rows' keys alone */
    if (b.whole)
        pairs ? measure_items<item_kind::pairs, true>(b, w)
              : measure_items<item_kind::nodes, true>(b, w);
    else
        pairs ? measure_items<item_kind::pairs, false>(b, w)
              : measure_items<item_kind::nodes, false>(b, w);
}

static void write_range(void *context, unsigned w)
{
    batch &b = *static_cast<batch *>(context);
    switch (kind_of(b)) {
    case item_kind::pairs:
        return write_items<item_kind::pairs>(b, w);
    case item_kind::nodes:
        return write_items<item_kind::nodes>(b, w);
    case item_kind::values:
        return write_items<item_kind::values>(b, w);
    }
}

/* Builds the bucket's index again from its chain, with room for its records
 * alone. */
static void rebuild_index(bucket_index &index, size_t bucket)
{
    const size_t count = index.count;
    clear_index(index);
    reserve_records(index, count, true);
    for (ht_entry *record = table[bucket]; record; record = record->next)
        index_record(index, ref_of(record), record,
                     index.groups ? 0 : make_probe(key_text(record)).tag);
}

/* Keeps a new record whose key another record holds, to be released. */
static void keep_repeat(batch &b, size_t bucket, ht_entry *record)
{
    record->next = b.repeated[bucket];
    b.repeated[bucket] = record;
    b.repeats[bucket]++;
}

/* Links a new record before the chain's head, or, when `same` holds its key
 * already, hands its value to that record and keeps it to be released. */
static void link_or_repeat(batch &b, size_t bucket, ht_entry *record, ht_entry *same,
                           ht_entry *&head)
{
    if (same) {
        same->value = record->value;
        keep_repeat(b, bucket, record);
    } else {
        record->next = head;
        head = record;
    }
}

/* Indexes count new records in the bucket's first group, which has room. */
static void index_in_first(batch &b, size_t bucket, record_cursor cursor, size_t count,
                           ht_entry *&head)
{
    bucket_index &index = b.indexes[bucket];
    for (size_t i = 0; i < count; i++) {
        const new_record r = take_record(cursor);
        const probe p = probe_of(key_text(r.record), r.length);
        ht_entry *same = record_in_first(index, p);
        if (!same)
            set_first_lane(index.first, index.count++, r.record, p.tag);
        link_or_repeat(b, bucket, r.record, same, head);
    }
}

/* Indexes count new records in the bucket's hashed groups, which have room. */
static void index_in_groups(batch &b, size_t bucket, record_cursor cursor, size_t count,
                            ht_entry *&head)
{
    bucket_index &index = b.indexes[bucket];
    placed_record placed[ring_slots];
    size_t taken = 0, indexed = 0;
    for (; taken < count && taken < records_ahead; taken++)
        placed[taken] = place_next(index, cursor);
    for (size_t i = 0; i < count; i++) {
        if (taken < count) {
            placed[taken % ring_slots] = place_next(index, cursor);
            taken++;
        }
        const placed_record &p = placed[i % ring_slots];
        ht_entry *same = find_placed(index, p.at, key_text(p.taken.record), p.taken.length);
        if (!same) {
            put_hashed(index.groups, index.group_count, p.at, p.taken.ref);
            indexed++;
        }
        link_or_repeat(b, bucket, p.taken.record, same, head);
    }
    index.count += indexed;
}

/* The batch's records of the bucket. */
static size_t added_to(const batch &b, size_t bucket)
{
    size_t added = 0;
    for (unsigned w = 0; w < b.workers; w++)
        added += b.shares[w].count[bucket];
    return added;
}

/* The first record of a cell; a cell's records lie one after another. */
static record_cursor cell_cursor(const batch &b, size_t cell)
{
    char *first = b.region + b.cell_start[cell];
    return record_cursor{first, ref_in(b.block, first)};
}

/* Links and indexes the bucket's new records, which lie together in the
 * region in the items' order, each new key's before the chain's head; a
 * record of a key met before hands its value to that key's record and waits
 * in `repeated` to be released. */
static void index_bucket(batch &b, size_t bucket)
{
    const size_t added = added_to(b, bucket);
    if (added == 0)
        return;
    bucket_index &index = b.indexes[bucket];
    reserve_records(index, index.count + added, true);
    ht_entry *head = table[bucket];
    const record_cursor cursor = cell_cursor(b, bucket);
    if (index.groups)
        index_in_groups(b, bucket, cursor, added, head);
    else
        index_in_first(b, bucket, cursor, added, head);
    table[bucket] = head;
    if (b.repeats[bucket] > index.count) /* the room reserved for them is over half empty */
        rebuild_index(index, bucket);
}

/* The next bucket or range for a worker to take, or end when none is left. */
static unsigned next_task(batch &b)
{
    return __atomic_fetch_add(&b.next_task, 1u, __ATOMIC_RELAXED);
}

static void index_buckets(void *context, unsigned)
{
    batch &b = *static_cast<batch *>(context);
    for (unsigned bucket; (bucket = next_task(b)) < HT_BUCKET_COUNT;)
        index_bucket(b, bucket);
}

/* ---- A batch into the whole table's index ---- */

/* The records the table may hold after the batch. */
static size_t total_after(const batch &b)
{
    return static_cast<size_t>(n) + b.count;
}

/* The group count the whole table's index has once reserve_whole has given
 * it room for the batch. */
static size_t planned_group_count(const batch &b)
{
    const bucket_index &whole = *b.whole;
    return has_room(whole, total_after(b)) ? whole.group_count
                                           : grown_group_count(whole, total_after(b), true);
}

/* Joins each bucket's new records, linked newest to oldest within each range
 * of items, before its chain. */
static void join_chains(const batch &b)
{
    for (size_t bucket = 0; bucket < HT_BUCKET_COUNT; bucket++) {
        ht_entry *head = table[bucket];
        for (unsigned w = 0; w < b.workers; w++)
            if (const batch_share &share = b.shares[w]; share.newest[bucket]) {
                share.oldest[bucket]->next = head;
                head = share.newest[bucket];
            }
        table[bucket] = head;
    }
}

static void index_ranges(void *context, unsigned)
{
    batch &b = *static_cast<batch *>(context);
    for (unsigned range; (range = next_task(b)) < b.plan.ranges;)
        b.results[range] = index_range(*b.whole, b.plan, range, cell_cursor(b, range),
                                       b.region + b.cell_start[range + 1]);
}

/* Unlinks the bucket's new records that repeat a key (their key field is
 * null), which lie first in its chain, and keeps them to be released. */
static void unlink_repeats(batch &b, size_t bucket)
{
    ht_entry **link = &table[bucket];
    for (size_t i = added_to(b, bucket); i > 0; i--) {
        ht_entry *record = *link;
        if (record->key) {
            link = &record->next;
        } else {
            *link = record->next;
            keep_repeat(b, bucket, record);
        }
    }
}

static void unlink_all_repeats(void *context, unsigned)
{
    batch &b = *static_cast<batch *>(context);
    for (unsigned bucket; (bucket = next_task(b)) < HT_BUCKET_COUNT;)
        unlink_repeats(b, bucket);
}

/* Indexes the batch's records, laid out and linked, in the whole table's
 * index, which has room for them. */
static void index_whole_batch(batch &b)
{
    join_chains(b);
    b.next_task = 0;
    run_workers(b.workers, index_ranges, &b);
    size_t repeats = 0;
    for (size_t range = 0; range < b.plan.ranges; range++) {
        range_result &result = b.results[range];
        index_deferred(*b.whole, result);
        b.whole->count += result.added;
        repeats += result.repeats;
    }
    if (repeats == 0)
        return;
    b.next_task = 0;
    run_workers(b.workers, unlink_all_repeats, &b);
    if (repeats > b.whole->count) { /* the room reserved for them is over half empty */
        const size_t count = b.whole->count;
        clear_index(*b.whole);
        index_whole_table(*b.whole, b.indexes, count);
    }
}

/* The region for all the batch's records, and where each cell's records
 * from each range of items start in it. */
static void lay_out(batch &b)
{
    const size_t cells = cell_count(b);
    size_t total = 0;
    for (size_t cell = 0; cell < cells; cell++) {
        b.cell_start[cell] = total;
        for (unsigned w = 0; w < b.workers; w++)
            total += b.shares[w].bytes[cell];
    }
    b.cell_start[cells] = total;
    b.region = carve(total, &b.block);
    for (size_t cell = 0; cell < cells; cell++) {
        char *at = b.region + b.cell_start[cell];
        for (unsigned w = 0; w < b.workers; w++) {
            b.shares[w].cursor[cell] = at;
            at += b.shares[w].bytes[cell];
        }
    }
}

/* Releases the records of keys met before, on one thread: the free lists
 * are shared. Returns how many there were. */
static size_t release_repeats(const batch &b)
{
    size_t repeats = 0;
    for (size_t bucket = 0; bucket < HT_BUCKET_COUNT; bucket++) {
        repeats += b.repeats[bucket];
        for (ht_entry *record = b.repeated[bucket]; record;) {
            ht_entry *next = record->next;
            release_record(record);
            record = next;
        }
    }
    return repeats;
}

/* Inserts the batch's items into the table and returns how many records it
 * added. */
static size_t insert_batch(batch &b, unsigned threads)
{
    if (b.count == 0)
        return 0;
    /* A worker for every few thousand items at most: fewer items do not pay
     * for a thread. */
    const size_t useful = b.count / 4096 + 1;
    b.workers =
        static_cast<unsigned>(std::min<size_t>({threads ? threads : 1, max_workers, useful}));
    if (b.whole) {
        b.plan = plan_ranges(planned_group_count(b));
        b.home_ranges = static_cast<uint8_t *>(allocate_pages(b.count, 1, "table record"));
    }
    b.buckets = static_cast<uint8_t *>(allocate_pages(b.count, 1, "table record"));
    b.lengths = static_cast<uint8_t *>(allocate_pages(b.count, 1, "table record"));
    b.shares = static_cast<batch_share *>(calloc(b.workers, sizeof(batch_share)));
    if (!b.shares)
        out_of_memory("table record");
    run_workers(b.workers, measure_range, &b);
    lay_out(b);
    run_workers(b.workers, write_range, &b);
    /* Before the index, which would share the peak. */
    if (b.rows.places_released) {
        release_pages(b.rows.places, b.count, sizeof *b.rows.places);
        b.rows.places = NULL;
    }
    release_pages(b.lengths, b.count, 1);
    release_pages(b.buckets, b.count, 1);
    if (b.whole) {
        release_pages(b.home_ranges, b.count, 1);
        reserve_whole(*b.whole, b.indexes, total_after(b), true);
        index_whole_batch(b);
    } else {
        run_workers(b.workers, index_buckets, &b);
    }
    free(b.shares);
    return b.count - release_repeats(b);
}

#endif
