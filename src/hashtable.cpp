/* The name table's chains and its public operations. The key's sum and tag,
 * the records' blocks, the index of the chains and the insertion in bulk are
 * private headers of this one translation unit. */
#include "hashtable.h"
#include "hashtable_audit.h"
#include "hashtable_batch.h"
#include "hashtable_hooks.h"
#include "hashtable_index.h"
#include "hashtable_links.h"
#include "hashtable_records.h"
#include "hashtable_sum.h"

#include <algorithm>
#include <iterator>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

ht_entry *table[HT_BUCKET_COUNT];
int32_t n;

static bucket_index indexes[HT_BUCKET_COUNT];
/* The index of the whole table, once it has groups; see whole_table_from. */
static bucket_index table_index;

/* ---- Lookups ---- */

/* With a few hundred names, few buckets outgrow their first group. */
[[gnu::always_inline]] static inline bool has_more(const bucket_index &index)
{
    return __builtin_expect(index.groups != nullptr, 0);
}

/* The key's record among the bucket's hashed groups, or null. Out of line:
 * with a few hundred names few buckets need it, and the common path keeps no
 * value across the call. */
[[gnu::noinline]] static ht_entry *record_in_more(const bucket_index &index, const char *key,
                                                  size_t length)
{
    return find_hashed(index, key, length);
}

/* The value under a key of shortest to longest bytes in the groups after
 * its home group, of the given hash, or null. Out of line: few lookups go on
 * past their home group, and the home group's search then keeps so few
 * values that it saves no register. */
template <size_t shortest, size_t longest>
[[gnu::noinline]] static bst_node *value_after_home(const bucket_index &index, uint64_t hash,
                                                    const char *key, size_t length)
{
    if (length < shortest || length > longest)
        __builtin_unreachable();
    const ht_entry *found = find_after_home(index, place_of(hash, index.group_count), key, length);
    return found ? found->value : nullptr;
}

/* The value under a key of shortest to longest bytes among the bucket's
 * hashed groups, or null. Its own function, so that a lookup ends in a jump
 * here and keeps no value across a call; one for each class of lengths, so
 * that each compares keys of its own lengths alone. */
template <size_t shortest, size_t longest>
[[gnu::noinline]] static bst_node *value_in_more(const bucket_index &index, const char *key,
                                                 size_t length)
{
    if (length < shortest || length > longest)
        __builtin_unreachable();
    const uint64_t hash = index_hash(key, length);
    const hashed_place at = place_of(hash, index.group_count);
    const hashed_group &home = index.groups[at.group];
    if (const ht_entry *record = record_in_group(home, at.tag, key, length))
        return record->value;
    if (!(home.overflow & at.overflow_bit))
        return nullptr;
    return value_after_home<shortest, longest>(index, hash, key, length);
}

/* The probe's record, or null. A bucket with hashed groups keeps nothing in
 * its first group, so only one of the two is searched. */
[[gnu::always_inline]] static inline ht_entry *find_record(const probe &p)
{
    if (has_more(table_index))
        return record_in_more(table_index, p.key, p.length);
    const bucket_index &index = indexes[p.bucket];
    return has_more(index) ? record_in_more(index, p.key, p.length) : record_in_first(index, p);
}

/* The value stored under a key of shortest to longest bytes, or null. */
template <size_t shortest, size_t longest>
[[gnu::always_inline]] static inline bst_node *value_of_key(const char *key, size_t length)
{
    if (length < shortest || length > longest) /* leaves out the compares of other lengths */
        __builtin_unreachable();
    if (has_more(table_index)) /* no sum: the index hash alone finds the group */
        return value_in_more<shortest, longest>(table_index, key, length);
    const probe p = probe_of(key, length);
    const bucket_index &index = indexes[p.bucket];
    if (has_more(index)) /* its first group is empty */
        return value_in_more<shortest, longest>(index, key, length);
    const ht_entry *record = record_in_first(index, p);
    return record ? record->value : nullptr;
}

/* The same out of line, for the longer keys: a short key's lookup then
 * keeps its values in the registers a call may use, and the longer ones
 * reach theirs by a jump, each with the compares of its own lengths alone. */
template <size_t shortest, size_t longest>
[[gnu::noinline]] static bst_node *value_of_longer_key(const char *key, size_t length)
{
    return value_of_key<shortest, longest>(key, length);
}

/* ---- Insertion ---- */

/* Whether the table is indexed as a whole once added more records come: it
 * moves to that index as it grows past whole_table_from names. */
static bool indexed_whole_after(size_t added)
{
    return has_more(table_index) || static_cast<size_t>(n) + added > whole_table_from;
}

/* The index a new record of the probe's key goes in, with room for it. */
static bucket_index &index_for_new(const probe &p)
{
    if (!indexed_whole_after(1)) {
        bucket_index &index = indexes[p.bucket];
        reserve_records(index, index.count + 1, false);
        return index;
    }
    reserve_whole(table_index, indexes, static_cast<size_t>(n) + 1, false);
    return table_index;
}

/* A new record for the probe's key at the head of its chain. */
static void push_record(const probe &p, struct bst_node *value)
{
    uint32_t ref;
    void *memory = allocate_record(p.length, &ref);
    bucket_index &index = index_for_new(p);
    ht_entry *record = make_record(memory, p.key, p.length, value, table[p.bucket]);
    link_new_head(ref, p.bucket);
    table[p.bucket] = record;
    index_record(index, ref, record, p.tag);
    n++;
}

void ht_init(void)
{
    for (bucket_index &index : indexes)
        if (index.count > 0 || index.groups) /* most buckets of a small table are unused */
            clear_index(index);
    clear_index(table_index);
    release_blocks(); /* every record, without a walk over them */
    drop_links();
    std::fill(std::begin(table), std::end(table), nullptr);
    n = 0;
}

void ht_insert(const char *key, struct bst_node *value)
{
    const probe p = make_probe(key);
    ht_entry *found = find_record(p);
    if (found)
        found->value = value;
    else
        push_record(p, value);
}

void ht_insert_new(const char *key, struct bst_node *value)
{
    push_record(make_probe(key), value);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the interface callers agreed on
void ht_insert_new_batch(const ht_pair *pairs, size_t count, unsigned threads)
{
    batch b{};
    b.pairs = pairs;
    b.count = count;
    b.indexes = indexes;
    drop_links(); /* a batch links and unlinks records in bulk */
    b.whole = indexed_whole_after(count) ? &table_index : nullptr;
    n += static_cast<int32_t>(insert_batch(b, threads));
}

void tessarn_table::insert_rows(const keyed_rows &rows, unsigned threads)
{
    batch b{};
    b.rows = rows;
    b.count = rows.count;
    b.indexes = indexes;
    drop_links(); /* a batch links and unlinks records in bulk */
    b.whole = indexed_whole_after(rows.count) ? &table_index : nullptr;
    n += static_cast<int32_t>(insert_batch(b, threads));
    if (rows.places_released)
        release_pages(b.rows.places, rows.count, sizeof *rows.places); /* an empty batch's */
}

struct bst_node *ht_search(const char *key)
{
    /* strlen's call beats testing the bytes one by one from a few bytes on:
     * a dense run of tests and branches is slower to predict and retire. */
    const size_t length = strlen(key);
    if (length <= 16)
        return value_of_key<0, 16>(key, length);
    return length <= 32 ? value_of_longer_key<17, 32>(key, length)
                        : value_of_longer_key<33, SIZE_MAX>(key, length);
}

/* A lookup begun ahead of its turn: its probe (with no bucket or tag when
 * the table is indexed as a whole), the index it searches, its place there
 * if that index has hashed groups, and once its groups are read the record
 * it most likely ends at (null when no lane holds its tag). */
struct early_lookup {
    probe p;
    const bucket_index *index;
    hashed_place at;
    const ht_entry *likely;
};

/* Begins the lookup of key and asks for its home group. */
static early_lookup begin_lookup(const char *key)
{
    early_lookup e{{key, strlen(key), 0, 0}, &table_index, {}, nullptr};
    if (!has_more(table_index)) {
        e.p = probe_of(key, e.p.length);
        e.index = &indexes[e.p.bucket];
    }
    if (has_more(*e.index)) {
        e.at = place_of(index_hash(key, e.p.length), e.index->group_count);
        __builtin_prefetch(&e.index->groups[e.at.group]);
    }
    return e;
}

/* The first record of the lookup's tag in its bucket's first group or, in an
 * index with hashed groups, in its home group; null when none has it. */
static const ht_entry *likely_record(const early_lookup &e)
{
    const bucket_index &index = *e.index;
    if (!has_more(index)) {
        const uint64_t first = matching_lanes(index.first.tags, e.p.tag);
        return first ? index.first.records[lowest_lane(first)] : nullptr;
    }
    const hashed_group &home = index.groups[e.at.group];
    const hashed_matches m = matching_hashed_lanes(home, e.at.tag);
    return m.low    ? record_of(home.refs[lowest_lane(m.low)])
           : m.high ? record_of(home.refs[8 + lowest_lane(m.high)])
                    : nullptr;
}

/* Picks the record the lookup most likely ends at and asks for it, up to its
 * key's first bytes, which may lie past the line the record starts in. */
static void fetch_likely(early_lookup &e)
{
    e.likely = likely_record(e);
    if (e.likely) {
        __builtin_prefetch(e.likely);
        __builtin_prefetch(reinterpret_cast<const char *>(e.likely) + sizeof *e.likely + 8);
    }
}

/* The value the lookup finds, as find_record would: keys are unique, so a
 * likely record that holds the key is the one; otherwise the whole search. */
static bst_node *end_lookup(const early_lookup &e)
{
    if (e.likely && holds_key(e.likely, e.p.key, e.p.length))
        return e.likely->value;
    const bucket_index &index = *e.index;
    const ht_entry *record = has_more(index) ? find_placed(index, e.at, e.p.key, e.p.length)
                                             : record_in_first(index, e.p);
    return record ? record->value : nullptr;
}

void ht_search_batch(const char *const *keys, size_t count, struct bst_node **values)
{
    /* A lookup is begun `ahead` keys before it ends and picks its likely
     * record halfway: enough misses in flight to cover a read of memory. */
    constexpr size_t ahead = 32, halfway = ahead / 2;
    early_lookup begun[ahead];
    for (size_t i = 0; i < count + ahead; i++) {
        if (i >= ahead)
            values[i - ahead] = end_lookup(begun[i % ahead]);
        if (i >= halfway && i - halfway < count)
            fetch_likely(begun[(i - halfway) % ahead]);
        if (i < count)
            begun[i % ahead] = begin_lookup(keys[i]);
    }
}

int ht_contains_key(const char *key)
{
    return find_record(make_probe(key)) != NULL;
}

/* Unlinks doomed, of reference ref, from its chain; bucket() gives its
 * bucket. By the links, made at the first deletion; by a walk along the
 * chain only when there is no memory for them. */
template <typename Bucket> static void unlink(ht_entry *doomed, uint32_t ref, Bucket bucket)
{
    if (links.spans > 0 || make_links()) {
        unlink_linked(doomed, ref, bucket);
        return;
    }
    ht_entry **link = &table[bucket()];
    while (*link != doomed)
        link = &(*link)->next;
    *link = doomed->next;
}

/* Deletes a key of shortest to longest bytes from the whole table's index,
 * which gives the record's reference: no sum unless it heads its chain. */
template <size_t shortest, size_t longest>
[[gnu::noinline]] static void delete_indexed_whole(const char *key, size_t length)
{
    const hashed_spot spot = locate_hashed<shortest, longest>(table_index, key, length);
    if (!spot.record)
        return;
    ht_entry *doomed = spot.record;
    unlink(doomed, spot.group->refs[spot.lane], [&] { return probe_of(key, length).bucket; });
    unindex_spot(table_index, spot);
    release_record(doomed); /* the key copy goes with it */
    n--;
}

void ht_delete(const char *key)
{
    const size_t length = strlen(key);
    if (has_more(table_index)) {
        if (length <= 16)
            return delete_indexed_whole<0, 16>(key, length);
        return length <= 32 ? delete_indexed_whole<17, 32>(key, length)
                            : delete_indexed_whole<33, SIZE_MAX>(key, length);
    }
    const probe p = probe_of(key, length);
    ht_entry *doomed = find_record(p);
    if (!doomed)
        return;
    unlink(doomed, ref_of(doomed), [&] { return p.bucket; });
    unindex_record(indexes[p.bucket], doomed);
    release_record(doomed); /* the key copy goes with it */
    n--;
}

/* The first way the links, when made, disagree with the chains. */
static const char *links_fault()
{
    if (links.spans == 0)
        return nullptr;
    for (size_t bucket = 0; bucket < HT_BUCKET_COUNT; bucket++) {
        uint32_t previous = no_record;
        for (const ht_entry *record = table[bucket]; record; record = record->next) {
            const uint32_t ref = ref_of(record);
            if (links_of(ref).previous != previous)
                return "a back link to another record than the one before in the chain";
            if ((previous == no_record ? links.heads[bucket] : links_of(previous).next) != ref)
                return "a forward link to another record than the one after in the chain";
            previous = ref;
        }
        if ((previous == no_record ? links.heads[bucket] : links_of(previous).next) != no_record)
            return "a forward link past the end of a chain";
    }
    return nullptr;
}

const char *tessarn_table::index_fault()
{
    const char *fault = index_fault_of(indexes, table_index);
    return fault ? fault : links_fault();
}

int ht_size(void)
{
    return n;
}

/* An array for n elements of the given size; never null, even when n is 0. */
static void *allocate_array(size_t element_size, const char *what)
{
    void *array = malloc(n > 0 ? static_cast<size_t>(n) * element_size : 1);
    if (!array)
        out_of_memory(what);
    return array;
}

/* Calls visit(bucket, record) for every record in enumeration order: buckets
 * 0 to 76 in turn, each chain from its head (newest record first). */
template <typename Visit> static void for_each_record(Visit visit)
{
    for (int bucket = 0; bucket < HT_BUCKET_COUNT; bucket++)
        for (const ht_entry *record = table[bucket]; record; record = record->next)
            visit(bucket, record);
}

const char **ht_keys(void)
{
    auto **keys = static_cast<const char **>(allocate_array(sizeof(char *), "key array"));
    size_t i = 0;
    for_each_record([&](int, const ht_entry *record) { keys[i++] = record->key; });
    return keys;
}

ht_pair *ht_entries(void)
{
    auto *pairs = static_cast<ht_pair *>(allocate_array(sizeof(ht_pair), "entry array"));
    size_t i = 0;
    for_each_record([&](int, const ht_entry *record) {
        pairs[i++] = ht_pair{record->key, record->value};
    });
    return pairs;
}

void print_ht_table(void)
{
    for_each_record(
        [](int bucket, const ht_entry *record) { printf("%d: %s\n", bucket, record->key); });
}
