/* The name table's index checked against its chains, for the project's own
 * tests: every invariant of the first groups and the hashed groups that a
 * lookup relies on. Private to the table; included by its one translation
 * unit, so nothing here is exported. */
#ifndef TESSARN_HASHTABLE_AUDIT_H
#define TESSARN_HASHTABLE_AUDIT_H

#include "hashtable_index.h"
#include "hashtable_sum.h"

#include <algorithm>
#include <iterator>
#include <stddef.h>
#include <stdint.h>

/* Whether record lies in the bucket's chain. */
static bool in_chain(size_t bucket, const ht_entry *record)
{
    for (const ht_entry *at = table[bucket]; at; at = at->next)
        if (at == record)
            return true;
    return false;
}

static size_t chain_length(const ht_entry *head)
{
    size_t length = 0;
    for (const ht_entry *at = head; at; at = at->next)
        length++;
    return length;
}

static uint8_t first_tag(const index_group &first, size_t lane)
{
    return static_cast<uint8_t>(first.tags >> (8 * lane));
}

/* A first group holds its bucket's count records in lanes 0..count-1, each
 * once, under its key's tag; the other lanes and byte 7 are empty. */
static const char *first_group_fault(const bucket_index &index, size_t bucket)
{
    const index_group &first = index.first;
    const size_t count = index.count;
    if (count > lanes)
        return "a first group counts more records than it has lanes";
    if (first_tag(first, lanes) != 0)
        return "byte 7 of a first group's tags is not 0";
    for (size_t lane = 0; lane < lanes; lane++) {
        const ht_entry *record = first.records[lane];
        if (lane >= count) {
            if (record || first_tag(first, lane) != 0)
                return "a first group's lane past its count is not empty";
            continue;
        }
        if (!record || !in_chain(bucket, record))
            return "a first group's lane holds a record outside its bucket's chain";
        for (size_t other = 0; other < lane; other++)
            if (first.records[other] == record)
                return "a first group holds a record twice";
        if (first_tag(first, lane) != make_probe(record->key).tag)
            return "a first group's tag is not its record's";
    }
    return nullptr;
}

/* Whether a lookup of the record's key from its home group reaches group g,
 * where it lies: every group before g on the way has the key's overflow bit. */
static bool reachable(const bucket_index &index, hashed_place at, size_t g)
{
    for (size_t on = at.group; on != g; on = on + 1 == index.group_count ? 0 : on + 1)
        if (!(index.groups[on].overflow & at.overflow_bit))
            return false;
    return true;
}

/* A used lane of hashed groups. */
struct hashed_lane {
    size_t group, lane;
};

/* Stands for every bucket: the index of the whole table. */
constexpr size_t all_buckets = HT_BUCKET_COUNT;

/* A lane of hashed groups: its record's key belongs in the bucket (any, for
 * all_buckets), under its tag, where a lookup from its home group reaches it. */
static const char *hashed_lane_fault(const bucket_index &index, hashed_lane at_lane, size_t bucket)
{
    const hashed_group &group = index.groups[at_lane.group];
    const ht_entry *record = record_of(group.refs[at_lane.lane]);
    if (bucket != all_buckets && make_probe(record->key).bucket != bucket)
        return "a hashed lane holds a record of another bucket";
    const hashed_place at = place_of(record_hash(record), index.group_count);
    if (group.tags[at_lane.lane] != at.tag)
        return "a hashed lane's tag is not its record's";
    if (!reachable(index, at, at_lane.group))
        return "a hashed record lies past a group without its overflow bit";
    return nullptr;
}

/* Hashed groups hold exactly the bucket's chain's records, within their
 * room; the first group is then empty. Each record of the chain is found
 * by a lookup of its key, and there are as many used lanes as records: so
 * no lane holds a record twice and none holds a stranger. */
static const char *hashed_groups_fault(const bucket_index &index, size_t bucket)
{
    if (index.first.tags != 0 ||
        std::any_of(std::begin(index.first.records), std::end(index.first.records),
                    [](const ht_entry *record) { return record != nullptr; }))
        return "a hashed bucket's first group is not empty";
    if (index.group_count == 0 || index.count > hashed_room(index.group_count))
        return "hashed groups hold more records than their room";
    size_t used = 0;
    for (size_t g = 0; g < index.group_count; g++)
        for (size_t lane = 0; lane < hashed_lanes; lane++)
            if (index.groups[g].tags[lane]) {
                used++;
                if (const char *fault = hashed_lane_fault(index, hashed_lane{g, lane}, bucket))
                    return fault;
            }
    if (used != index.count)
        return "hashed groups' used lanes are not their count";
    for (size_t b = 0; b < HT_BUCKET_COUNT; b++)
        if (bucket == all_buckets || b == bucket)
            for (const ht_entry *record = table[b]; record; record = record->next)
                if (find_hashed(index, record->key, key_length(record)) != record)
                    return "a record of the chain is not found in its index's hashed groups";
    return nullptr;
}

/* The whole table's index holds every record of the chains, and the
 * buckets' own indexes none. */
static const char *whole_table_fault(const bucket_index *indexes, const bucket_index &whole)
{
    size_t records = 0;
    for (size_t bucket = 0; bucket < HT_BUCKET_COUNT; bucket++) {
        records += chain_length(table[bucket]);
        if (indexes[bucket].count != 0 || indexes[bucket].groups ||
            first_group_fault(indexes[bucket], bucket))
            return "a bucket keeps an index of its own beside the whole table's";
    }
    if (whole.count != records)
        return "the whole table's index counts other than the chains' records";
    return hashed_groups_fault(whole, all_buckets);
}

/* The first fault of the index of every bucket against its chain, or null. */
static const char *index_fault_of(const bucket_index *indexes, const bucket_index &whole)
{
    if (whole.groups)
        return whole_table_fault(indexes, whole);
    if (whole.count != 0)
        return "the whole table's index counts records but has no groups";
    for (size_t bucket = 0; bucket < HT_BUCKET_COUNT; bucket++) {
        const bucket_index &index = indexes[bucket];
        if (index.count != chain_length(table[bucket]))
            return "a bucket's index counts other than its chain's records";
        const char *fault =
            index.groups ? hashed_groups_fault(index, bucket) : first_group_fault(index, bucket);
        if (fault)
            return fault;
    }
    return nullptr;
}

#endif
