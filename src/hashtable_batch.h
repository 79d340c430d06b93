/* The name table's insertion in bulk: a batch of pairs or of the registry's
 * rows, on several threads. Private to the table; included by its one
 * translation unit, so nothing here is exported. */
#ifndef TESSARN_HASHTABLE_BATCH_H
#define TESSARN_HASHTABLE_BATCH_H

#include "hashtable.h"
#include "hashtable_index.h"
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
 * into one region where each bucket's records lie together in the items'
 * order; then, bucket by bucket, their chain and index, where a key met
 * before keeps its record and takes the later item's value. Where a record
 * lies and how it is linked depends on the items alone, never on the number
 * of workers. Each key is measured once and summed once, and its index hash
 * serves both its search and its place. */
struct batch_share {
    size_t count[HT_BUCKET_COUNT]; /* records of each bucket in this range */
    size_t bytes[HT_BUCKET_COUNT];
    char *cursor[HT_BUCKET_COUNT]; /* where this range's next record of the bucket goes */
};

/* A key's length as kept between the first two passes, in a byte (a longer
 * one is measured again). */
constexpr uint8_t long_length = UINT8_MAX;

struct batch {
    const ht_pair *pairs;           /* the items, or null for rows' */
    tessarn_table::keyed_rows rows; /* the items when pairs is null */
    size_t count;
    unsigned workers;
    uint8_t *buckets; /* each item's bucket */
    uint8_t *lengths; /* each item's key length, or long_length */
    batch_share *shares;
    char *region;
    record_block block;
    size_t bucket_start[HT_BUCKET_COUNT + 1]; /* offsets of each bucket's records in region */
    bucket_index *indexes;                    /* the table's, one a bucket */
    ht_entry *repeated[HT_BUCKET_COUNT];      /* records of keys met before, linked by next */
    size_t repeats[HT_BUCKET_COUNT];          /* and how many of each bucket */
    unsigned next_bucket;                     /* the next bucket to index, taken atomically */
};

/* The kinds of items a batch takes: its passes are written once for all,
 * the kind chosen once a pass, not tested at every item. */
enum class item_kind { pairs, nodes, values };

static item_kind kind_of(const batch &b)
{
    return b.pairs ? item_kind::pairs : b.rows.nodes ? item_kind::nodes : item_kind::values;
}

template <item_kind kind> static const char *key_of(const batch &b, size_t i)
{
    return kind == item_kind::pairs ? b.pairs[i].key : b.rows.keys[i];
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

template <item_kind kind> static void measure_items(batch &b, unsigned w)
{
    batch_share &share = b.shares[w];
    const item_range range = range_of(item_split{b.count, b.workers}, w);
    for (size_t i = range.first; i < range.end; i++) {
        const char *key = key_of<kind>(b, i);
        const size_t length = strlen(key);
        const size_t bucket = probe_of(key, length).bucket;
        b.buckets[i] = static_cast<uint8_t>(bucket);
        b.lengths[i] = static_cast<uint8_t>(length < long_length ? length : long_length);
        share.count[bucket]++;
        share.bytes[bucket] += record_room(length);
    }
}

template <item_kind kind> static void write_items(batch &b, unsigned w)
{
    batch_share &share = b.shares[w];
    const item_range range = range_of(item_split{b.count, b.workers}, w);
    for (size_t i = range.first; i < range.end; i++) {
        const size_t bucket = b.buckets[i];
        const char *key = key_of<kind>(b, i);
        const size_t length = b.lengths[i] != long_length ? b.lengths[i] : strlen(key);
        char *memory = share.cursor[bucket];
        share.cursor[bucket] += record_room(length);
        make_record(memory, key, length, value_of<kind>(b, i),
                    nullptr); /* linked by index_bucket */
    }
}

static void measure_range(void *context, unsigned w)
{
    batch &b = *static_cast<batch *>(context);
    if (kind_of(b) == item_kind::pairs)
        measure_items<item_kind::pairs>(b, w);
    else
        measure_items<item_kind::nodes>(b, w); /* the rows' keys alone */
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

/* A bucket's new records as its index pass takes them: they lie one after
 * another, so each one's reference is counted on from the first's. */
struct record_cursor {
    char *at;
    uint32_t ref;
};

struct new_record {
    ht_entry *record;
    size_t length;
    uint32_t ref;
};

static new_record take_record(record_cursor &cursor)
{
    auto *record = reinterpret_cast<ht_entry *>(cursor.at);
    const size_t length = key_length(record), room = record_room(length);
    const new_record taken{record, length, cursor.ref};
    cursor.at += room;
    cursor.ref += static_cast<uint32_t>(room / record_unit);
    return taken;
}

/* Links a new record before the chain's head, or, when `same` holds its key
 * already, hands its value to that record and keeps it to be released. */
static void link_or_repeat(batch &b, size_t bucket, ht_entry *record, ht_entry *same,
                           ht_entry *&head)
{
    if (same) {
        same->value = record->value;
        record->next = b.repeated[bucket];
        b.repeated[bucket] = record;
        b.repeats[bucket]++;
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

/* How many records ahead the hashed pass asks for a record's home group: a
 * large bucket's groups lie beyond the cache, and asked early, their misses
 * overlap. The records placed ahead wait in a ring of twice as many slots,
 * so that placing one never overwrites the one being indexed. */
constexpr size_t records_ahead = 8, ring_slots = 2 * records_ahead;

struct placed_record {
    new_record taken;
    hashed_place at;
};

/* The cursor's next record, placed in the bucket's groups, its home group
 * asked for. */
[[gnu::always_inline]] static inline placed_record place_next(const bucket_index &index,
                                                              record_cursor &cursor)
{
    const new_record r = take_record(cursor);
    const hashed_place at = place_of(index_hash(key_text(r.record), r.length), index.group_count);
    __builtin_prefetch(&index.groups[at.group]);
    return placed_record{r, at};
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

/* Links and indexes the bucket's new records, which lie together in the
 * region in the items' order, each new key's before the chain's head; a
 * record of a key met before hands its value to that key's record and waits
 * in `repeated` to be released. */
static void index_bucket(batch &b, size_t bucket)
{
    size_t added = 0;
    for (unsigned w = 0; w < b.workers; w++)
        added += b.shares[w].count[bucket];
    if (added == 0)
        return;
    bucket_index &index = b.indexes[bucket];
    reserve_records(index, index.count + added, true);
    ht_entry *head = table[bucket];
    char *first = b.region + b.bucket_start[bucket];
    const record_cursor cursor{first, ref_in(b.block, first)};
    if (index.groups)
        index_in_groups(b, bucket, cursor, added, head);
    else
        index_in_first(b, bucket, cursor, added, head);
    table[bucket] = head;
    if (b.repeats[bucket] > index.count) /* the room reserved for them is over half empty */
        rebuild_index(index, bucket);
}

static void index_buckets(void *context, unsigned)
{
    batch &b = *static_cast<batch *>(context);
    for (unsigned bucket;
         (bucket = __atomic_fetch_add(&b.next_bucket, 1u, __ATOMIC_RELAXED)) < HT_BUCKET_COUNT;)
        index_bucket(b, bucket);
}

/* The region for all the batch's records, and where each range's records of
 * each bucket start in it. */
static void lay_out(batch &b)
{
    size_t total = 0;
    for (size_t bucket = 0; bucket < HT_BUCKET_COUNT; bucket++) {
        b.bucket_start[bucket] = total;
        for (unsigned w = 0; w < b.workers; w++)
            total += b.shares[w].bytes[bucket];
    }
    b.bucket_start[HT_BUCKET_COUNT] = total;
    b.region = carve(total, &b.block);
    for (size_t bucket = 0; bucket < HT_BUCKET_COUNT; bucket++) {
        char *at = b.region + b.bucket_start[bucket];
        for (unsigned w = 0; w < b.workers; w++) {
            b.shares[w].cursor[bucket] = at;
            at += b.shares[w].bytes[bucket];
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
    b.buckets = static_cast<uint8_t *>(allocate_pages(b.count, 1, "table record"));
    b.lengths = static_cast<uint8_t *>(allocate_pages(b.count, 1, "table record"));
    b.shares = static_cast<batch_share *>(calloc(b.workers, sizeof(batch_share)));
    if (!b.shares)
        out_of_memory("table record");
    run_workers(b.workers, measure_range, &b);
    lay_out(b);
    run_workers(b.workers, write_range, &b);
    release_pages(b.lengths, b.count, 1); /* before the index, which would share the peak */
    release_pages(b.buckets, b.count, 1);
    run_workers(b.workers, index_buckets, &b);
    free(b.shares);
    return b.count - release_repeats(b);
}

#endif
