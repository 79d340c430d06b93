/* The whole table's index filled with many new records at once, on several
 * workers: its groups are cut into ranges, and each range takes the records
 * whose home group lies in it, which the batch has laid together. Private to
 * the table; included by its one translation unit, so nothing here is
 * exported.
 *
 * A range's records are looked for and put in its own groups alone; one
 * whose search or place would run past the range's end is deferred, and the
 * deferred records are indexed on one thread once every range is done.
 * Every copy of a key has one home group, so one range meets them all, in
 * the order they lie; and a copy deferred leaves overflow bits up to the
 * range's end, which make each later copy deferred too. */
#ifndef TESSARN_HASHTABLE_RANGES_H
#define TESSARN_HASHTABLE_RANGES_H

#include "hashtable.h"
#include "hashtable_index.h"
#include "hashtable_records.h"

#include <algorithm>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

/* At most this many ranges, of at least 2^least_range_bits groups: small
 * enough for a range's groups to stay in a core's cache while it fills
 * them, few enough that a worker writing records into their ranges' cells
 * keeps few places at once. Fixed by the group count alone, so that the
 * index comes out the same for any number of workers. */
constexpr size_t max_ranges = 256;
constexpr unsigned least_range_bits = 6;

/* How the groups are cut: range r holds groups [r << range_bits, ...), a
 * power of two so that a group's range is a shift, not a division. */
struct range_plan {
    size_t ranges, group_count;
    unsigned range_bits;
};

static range_plan plan_ranges(size_t group_count)
{
    unsigned bits = least_range_bits;
    while (((group_count - 1) >> bits) + 1 > max_ranges)
        bits++;
    return range_plan{((group_count - 1) >> bits) + 1, group_count, bits};
}

/* The range of a key's home group. */
[[gnu::always_inline]] static inline size_t home_range(const range_plan &plan, const char *key,
                                                       size_t length)
{
    return place_of(index_hash(key, length), plan.group_count).group >> plan.range_bits;
}

/* What indexing a range came to: records put, records that repeat a key
 * (their key field set to null), and the references of those deferred. */
struct range_result {
    size_t added, repeats;
    uint32_t *deferred;
    size_t deferred_count, deferred_room;
};

static void defer(range_result &result, uint32_t ref)
{
    if (result.deferred_count == result.deferred_room) {
        const size_t room = result.deferred_room ? 2 * result.deferred_room : 64;
        void *grown = realloc(result.deferred, room * sizeof *result.deferred);
        if (!grown)
            out_of_memory("table index");
        result.deferred = static_cast<uint32_t *>(grown);
        result.deferred_room = room;
    }
    result.deferred[result.deferred_count++] = ref;
}

/* The key's record in the groups from its home group up to end (not
 * included), or null; *beyond is set when the search would go on past end. */
static ht_entry *find_before(const bucket_index &whole, hashed_place at, size_t end,
                             const char *key, size_t length, bool *beyond)
{
    for (size_t g = at.group; g < end; g++) {
        const hashed_group &group = whole.groups[g];
        if (ht_entry *record = record_in_group(group, at.tag, key, length))
            return record;
        if (!(group.overflow & at.overflow_bit))
            return nullptr;
    }
    *beyond = true;
    return nullptr;
}

/* Puts a reference in the first free lane from its home group on, before
 * group end; false, with the overflow bits of every group passed set, when
 * those groups are full. */
static bool put_before(hashed_group *groups, size_t end, hashed_place at, uint32_t ref)
{
    for (size_t g = at.group; g < end; g++) {
        hashed_group &group = groups[g];
        if (const size_t lane = first_free_lane(group); lane < hashed_lanes) {
            group.tags[lane] = at.tag;
            group.refs[lane] = ref;
            return true;
        }
        group.overflow |= at.overflow_bit;
    }
    return false;
}

/* Hands a new record's value to the record that holds its key already, and
 * marks it as a repeat, to be unlinked and released. */
static void repeat(ht_entry *record, ht_entry *same, range_result &result)
{
    same->value = record->value;
    record->key = nullptr;
    result.repeats++;
}

/* How many records ahead a pass over new records asks for one's home group:
 * a large index lies beyond the cache, and asked early, the misses overlap.
 * The records placed ahead wait in a ring of twice as many slots, so that
 * placing one never overwrites the one being indexed. */
constexpr size_t records_ahead = 8, ring_slots = 2 * records_ahead;

struct placed_record {
    new_record taken;
    hashed_place at;
};

/* The cursor's next record, placed in the index's groups, its home group
 * asked for. */
[[gnu::always_inline]] static inline placed_record place_next(const bucket_index &index,
                                                              record_cursor &cursor)
{
    const new_record r = take_record(cursor);
    const hashed_place at = place_of(index_hash(key_text(r.record), r.length), index.group_count);
    __builtin_prefetch(&index.groups[at.group]);
    return placed_record{r, at};
}

/* Looks for the record and puts it in the range, or defers it. */
static void index_in_range(bucket_index &whole, size_t end, const placed_record &p,
                           range_result &result)
{
    bool beyond = false;
    ht_entry *same =
        find_before(whole, p.at, end, key_text(p.taken.record), p.taken.length, &beyond);
    if (same)
        return repeat(p.taken.record, same, result);
    if (!beyond && put_before(whole.groups, end, p.at, p.taken.ref))
        result.added++;
    else
        defer(result, p.taken.ref);
}

/* Indexes the records from the cursor up to end, every one of them homed in
 * the given range, asking for each one's home group some records ahead. */
static range_result index_range(bucket_index &whole, const range_plan &plan, size_t range,
                                record_cursor cursor, const char *end)
{
    range_result result{};
    const size_t end_group = std::min((range + 1) << plan.range_bits, whole.group_count);
    placed_record placed[ring_slots];
    size_t taken = 0;
    for (; cursor.at < end && taken < records_ahead; taken++)
        placed[taken] = place_next(whole, cursor);
    for (size_t i = 0; i < taken; i++) {
        if (cursor.at < end) {
            placed[taken % ring_slots] = place_next(whole, cursor);
            taken++;
        }
        index_in_range(whole, end_group, placed[i % ring_slots], result);
    }
    return result;
}

/* Indexes a range's deferred records, once every range is done. */
static void index_deferred(bucket_index &whole, range_result &result)
{
    for (size_t i = 0; i < result.deferred_count; i++) {
        ht_entry *record = record_of(result.deferred[i]);
        const size_t length = key_length(record);
        const hashed_place at = place_of(index_hash(key_text(record), length), whole.group_count);
        if (ht_entry *same = find_placed(whole, at, key_text(record), length)) {
            repeat(record, same, result);
        } else {
            put_hashed(whole.groups, whole.group_count, at, result.deferred[i]);
            result.added++;
        }
    }
    free(result.deferred);
    result.deferred = nullptr;
}

#endif
