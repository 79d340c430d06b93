/* The name table's private index of its chains: how a lookup finds a record
 * without walking a chain. One beside each chain while the table is small,
 * one for the whole table once it has grown. Private to the table; included
 * by its one translation unit, so nothing here is exported. */
#ifndef TESSARN_HASHTABLE_INDEX_H
#define TESSARN_HASHTABLE_INDEX_H

#include "hashtable_records.h"
#include "hashtable_sum.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* ---- Comparing keys ---- */

/* Whether the words at a and b, offset bytes in, differ. */
static uint64_t word_difference(const char *a, const char *b, size_t offset)
{
    return load64(a + offset) ^ load64(b + offset);
}

/* Whether the first length bytes at a and b agree, for 17 to 32 bytes: words
 * from the start and the word that ends at the end, with no call. Always
 * inlined: as a call (-O2 left it one) it cost the lookup its saved
 * registers and a spill; memcmp's call for longer keys is a function of its
 * own, which keeps the shorter keys' lookups from saving registers for it. */
[[gnu::always_inline]] static inline bool same_medium_bytes(const char *a, const char *b,
                                                            size_t length)
{
    uint64_t difference = word_difference(a, b, length - 8);
    for (size_t offset = 0; offset + 8 < length; offset += 8)
        difference |= word_difference(a, b, offset);
    return difference == 0;
}

/* Whether the first length bytes at a and b agree, for more than 32 bytes. */
static bool same_long_bytes(const char *a, const char *b, size_t length)
{
    return memcmp(a, b, length) == 0;
}

/* Whether the first length bytes at a and b agree. Up to 16 bytes, words
 * from both ends, overlapping where needed, cover them with no call and one
 * branch. */
[[gnu::always_inline]] static inline bool same_bytes(const char *a, const char *b, size_t length)
{
    if (length > 32)
        return same_long_bytes(a, b, length);
    if (length > 16)
        return same_medium_bytes(a, b, length);
    if (length >= 8)
        return (word_difference(a, b, 0) | word_difference(a, b, length - 8)) == 0;
    if (length >= 4)
        return ((load32(a) ^ load32(b)) | (load32(a + length - 4) ^ load32(b + length - 4))) == 0;
    if (length == 0)
        return true;
    /* The first, middle and last byte are every byte of 1 to 3. */
    return ((a[0] ^ b[0]) | (a[length / 2] ^ b[length / 2]) | (a[length - 1] ^ b[length - 1])) == 0;
}

/* Whether the record's key is the given one, byte for byte. The key bytes are
 * read only when the lengths agree, and then both texts have length bytes. */
[[gnu::always_inline]] static inline bool holds_key(const ht_entry *record, const char *key,
                                                    size_t length)
{
    if (__builtin_expect(length >= long_key, 0)) /* a length the record could not store */
        return stored(record)->length == long_key && strcmp(key_text(record), key) == 0;
    return stored(record)->length == length && same_bytes(key_text(record), key, length);
}

/* ---- The first group ----
 *
 * A bucket of up to seven records indexes them in one cache line beside its
 * chain head: a tag byte from the key's sum for each record, and the
 * records. One compare of the tags' word finds the candidates, so a lookup
 * reads a record only when its tag matches. Invariant: while the bucket has
 * no hashed groups, its records are lanes 0..count-1, in no particular
 * order. A free lane's tag is 0, and byte 7 of the tags is always 0, so
 * neither ever matches (every tag has its high bit set). */
constexpr size_t lanes = 7;

struct alignas(64) index_group {
    uint64_t tags; /* byte i tags records[i] */
    ht_entry *records[lanes];
};

/* ---- The hashed groups ----
 *
 * A bucket that outgrows its first group moves every record into an
 * open-addressing table of cache-line groups keyed by a second, strong hash
 * of the key: twelve 8-bit tags and twelve 32-bit references a line, so a
 * lookup reads one line of the index and, on a tag match, the record. A key
 * goes in the first group with a free lane from its home group on; each full
 * group it passes has the key's overflow bit set, and a lookup goes on past
 * a group only while that bit is set there. The table doubles once it is
 * 7/8 full, and is built again, about 4/5 full, once twice as many records
 * have been removed from it as it holds, since removals leave overflow bits
 * behind them (each rebuild reads every record left, so the fewer the
 * better for a table being emptied). */
constexpr size_t hashed_lanes = 12;

struct alignas(64) hashed_group {
    uint8_t tags[hashed_lanes]; /* 0: a free lane */
    /* Bit b: a key of overflow bit b went on past this group. 32 bits, not
     * 8: at 4/5 full an absent key went on past its home group 2.3% of the
     * time, not 8%. */
    uint32_t overflow;
    uint32_t refs[hashed_lanes];
};
static_assert(sizeof(hashed_group) == 64, "a group is one cache line");

struct alignas(64) bucket_index {
    index_group first;
    hashed_group *groups; /* null while the records fit the first group */
    void *heap;           /* the groups' allocation, which they lie aligned in */
    size_t group_count;
    size_t count;   /* records */
    size_t removed; /* removals since the groups were last built */
};

/* The strong hash: 128-bit products folded to 64 bits, which spread every
 * input bit over the result, as in the wyhash family. */
#ifdef __SIZEOF_INT128__
__extension__ typedef unsigned __int128 wide_product;

static inline uint64_t folded_product(uint64_t a, uint64_t b)
{
    const wide_product product = static_cast<wide_product>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}
#else
/* 32-bit targets: the same product from four 32-bit ones. */
static inline uint64_t folded_product(uint64_t a, uint64_t b)
{
    const uint64_t a_low = a & 0xFFFFFFFFu, a_high = a >> 32, b_low = b & 0xFFFFFFFFu,
                   b_high = b >> 32;
    const uint64_t low = a_low * b_low, middle1 = a_high * b_low, middle2 = a_low * b_high,
                   high = a_high * b_high;
    const uint64_t carry = ((low >> 32) + (middle1 & 0xFFFFFFFFu) + (middle2 & 0xFFFFFFFFu)) >> 32;
    const uint64_t product_low = low + (middle1 << 32) + (middle2 << 32);
    const uint64_t product_high = high + (middle1 >> 32) + (middle2 >> 32) + carry;
    return product_low ^ product_high;
}
#endif

constexpr uint64_t hash_secret0 = 0xa0761d6478bd642fu, hash_secret1 = 0xe7037ed1a0b428dbu,
                   hash_secret2 = 0x8ebc6af09c88c6e3u;

/* The index hash of a key: its bytes in words (in the platform's order; the
 * hash places records in the index only, never in buckets), folded in pairs. */
[[gnu::always_inline]] static inline uint64_t index_hash(const char *key, size_t length)
{
    uint64_t a, b;
    if (length > 16) {
        uint64_t seed = hash_secret0;
        for (size_t i = 0; i + 16 < length; i += 16)
            seed = folded_product(load64(key + i) ^ hash_secret1, load64(key + i + 8) ^ seed);
        a = load64(key + length - 16) ^ seed;
        b = load64(key + length - 8);
    } else if (length >= 8) {
        a = load64(key);
        b = load64(key + length - 8);
    } else if (length >= 4) {
        a = load32(key);
        b = load32(key + length - 4);
    } else {
        a = length ? uint64_t{static_cast<unsigned char>(key[0])} << 16 |
                         uint64_t{static_cast<unsigned char>(key[length / 2])} << 8 |
                         static_cast<unsigned char>(key[length - 1])
                   : 0;
        b = 0;
    }
    return folded_product(folded_product(a ^ hash_secret1, b ^ hash_secret2) ^ length,
                          hash_secret0);
}

/* Where a hash puts its key: home group, tag and overflow bit. The home is
 * the hash's low half scaled to the group count (a multiply, no division). */
struct hashed_place {
    size_t group;
    uint8_t tag;
    uint32_t overflow_bit;
};

static inline hashed_place place_of(uint64_t hash, size_t group_count)
{
    const auto top = static_cast<uint8_t>(hash >> 56);
    return hashed_place{
        static_cast<size_t>(((hash & 0xFFFFFFFFu) * group_count) >> 32),
        static_cast<uint8_t>(top | (top == 0)), /* 0 marks a free lane */
        uint32_t{1} << ((hash >> 48) & 31),
    };
}

/* The bytes of a word equal to tag, as the high bit of each: a byte of the
 * difference is zero exactly where they agree. */
static inline uint64_t matching_bytes(uint64_t word, uint8_t tag)
{
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
    const uint64_t difference = word ^ (0x0101010101010101u * tag);
    return ~(((difference & low7) + low7) | difference | low7);
}

/* The lanes of the first group whose tag is tag, as a mask with one bit for
 * each such lane; lane i is bit i with vectors, else the high bit of byte i. */
static uint64_t matching_lanes(uint64_t tags, uint8_t tag)
{
#if TESSARN_VECTOR
    /* One compare of all eight bytes. The tag is spread by a multiply in a
     * general register: spread by shuffles, it was seen to go through the
     * stack, where a byte store and a wider load stall each other. */
    const __m128i equal =
        _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(tags)),
                       _mm_cvtsi64_si128(static_cast<int64_t>(0x0101010101010101u * tag)));
    return static_cast<uint64_t>(_mm_movemask_epi8(equal)) & 0xFFu; /* both upper halves are 0 */
#else
    return matching_bytes(tags, tag);
#endif
}

/* The lane of a mask's lowest bit. */
static size_t lowest_lane(uint64_t mask)
{
    /* unsigned, so that widening it needs no sign extension */
    const auto bit = static_cast<unsigned>(std::countr_zero(mask));
    return TESSARN_VECTOR ? bit : bit / 8;
}

/* The probe's record among the first group's, or null, returned as it was
 * loaded for the key compare, not loaded again. */
[[gnu::always_inline]] static inline ht_entry *record_in_first(const bucket_index &index,
                                                               const probe &p)
{
    for (uint64_t m = matching_lanes(index.first.tags, p.tag); m; m &= m - 1)
        if (ht_entry *record = index.first.records[lowest_lane(m)];
            holds_key(record, p.key, p.length))
            return record;
    return nullptr;
}

/* The lanes of a hashed group whose tag is tag, one bit each: lane i is bit i
 * with vectors; without, bit i of the first word's mask for lanes 0..7 and of
 * the second's for 8..11 (two masks, in one and the other half). */
struct hashed_matches {
    uint64_t low, high;
};

static inline hashed_matches matching_hashed_lanes(const hashed_group &group, uint8_t tag)
{
#if TESSARN_VECTOR
    const __m128i tags = _mm_load_si128(reinterpret_cast<const __m128i *>(group.tags));
    const __m128i equal = _mm_cmpeq_epi8(tags, _mm_set1_epi8(static_cast<char>(tag)));
    return hashed_matches{static_cast<uint64_t>(_mm_movemask_epi8(equal)) & 0xFFFu, 0};
#else
    uint64_t low;
    uint32_t high;
    memcpy(&low, group.tags, 8);
    memcpy(&high, group.tags + 8, 4);
    if constexpr (std::endian::native == std::endian::big) { /* lane i is byte i from the low end */
        low = __builtin_bswap64(low);
        high = __builtin_bswap32(high);
    }
    return hashed_matches{matching_bytes(low, tag), matching_bytes(high, tag)};
#endif
}

/* The key's record among one hashed group's lanes of its tag, or null. */
[[gnu::always_inline]] static inline ht_entry *
record_in_group(const hashed_group &group, uint8_t tag, const char *key, size_t length)
{
    const hashed_matches m = matching_hashed_lanes(group, tag);
    for (uint64_t low = m.low; low; low &= low - 1)
        if (ht_entry *record = record_of(group.refs[lowest_lane(low)]);
            holds_key(record, key, length))
            return record;
    for (uint64_t high = m.high; high; high &= high - 1)
        if (ht_entry *record = record_of(group.refs[8 + lowest_lane(high)]);
            holds_key(record, key, length))
            return record;
    return nullptr;
}

/* The key's record in the groups after its home group, of the given place,
 * or null: each group whose overflow bit for the key is set sends the
 * search on to the next. */
[[gnu::always_inline]] static inline ht_entry *
find_after_home(const bucket_index &index, hashed_place at, const char *key, size_t length)
{
    size_t g = at.group;
    for (size_t visited = 1; visited < index.group_count; visited++) {
        g = g + 1 == index.group_count ? 0 : g + 1;
        const hashed_group &group = index.groups[g];
        if (ht_entry *record = record_in_group(group, at.tag, key, length))
            return record;
        if (!(group.overflow & at.overflow_bit))
            return nullptr;
    }
    return nullptr;
}

/* The record of the key of that place in a bucket's hashed groups, or null. */
[[gnu::always_inline]] static inline ht_entry *
find_placed(const bucket_index &index, hashed_place at, const char *key, size_t length)
{
    const hashed_group &home = index.groups[at.group];
    if (ht_entry *record = record_in_group(home, at.tag, key, length))
        return record;
    return (home.overflow & at.overflow_bit) ? find_after_home(index, at, key, length) : nullptr;
}

/* The record of the key in a bucket's hashed groups, or null. */
[[gnu::always_inline]] static inline ht_entry *find_hashed(const bucket_index &index,
                                                           const char *key, size_t length)
{
    return find_placed(index, place_of(index_hash(key, length), index.group_count), key, length);
}

/* A group's first free lane, or hashed_lanes when it has none: one compare
 * of its tags with 0, not a test of each lane in turn. */
static size_t first_free_lane(const hashed_group &group)
{
    const hashed_matches free = matching_hashed_lanes(group, 0);
    if (free.low)
        return lowest_lane(free.low);
    return free.high ? 8 + lowest_lane(free.high) : hashed_lanes;
}

/* Puts a reference in the first free lane from its place's home group on. */
static void put_hashed(hashed_group *groups, size_t group_count, hashed_place at, uint32_t ref)
{
    for (size_t g = at.group;; g = g + 1 == group_count ? 0 : g + 1) {
        hashed_group &group = groups[g];
        if (const size_t lane = first_free_lane(group); lane < hashed_lanes) {
            group.tags[lane] = at.tag;
            group.refs[lane] = ref;
            return;
        }
        group.overflow |= at.overflow_bit;
    }
}

static uint64_t record_hash(const ht_entry *record)
{
    return index_hash(key_text(record), key_length(record));
}

/* The most records groups can hold: 7/8 of their lanes. */
static size_t hashed_room(size_t group_count)
{
    return group_count * hashed_lanes / 8 * 7;
}

/* Empty groups, whose allocation's address goes to *heap: many in pages of
 * their own (spare ones while a bulk registration runs, which spares the
 * kernel zeroing fresh ones), a few aligned to a cache line by hand inside a
 * plain malloc. */
static hashed_group *new_groups(size_t group_count, void **heap)
{
    if (tessarn_internal::takes_own_pages(group_count, sizeof(hashed_group))) {
        *heap = tessarn_internal::allocate_pages(group_count, sizeof(hashed_group), "table index");
        return static_cast<hashed_group *>(*heap);
    }
    if (group_count > (SIZE_MAX - alignof(hashed_group)) / sizeof(hashed_group))
        out_of_memory("table index");
    const size_t bytes = group_count * sizeof(hashed_group);
    size_t room = bytes + alignof(hashed_group) - 1;
    *heap = malloc(room);
    if (!*heap)
        out_of_memory("table index");
    void *aligned = *heap;
    auto *groups =
        static_cast<hashed_group *>(std::align(alignof(hashed_group), bytes, aligned, room));
    std::fill(groups, groups + group_count, hashed_group{});
    return groups;
}

/* Gives back the allocation of group_count groups. */
static void release_groups(void *heap, size_t group_count)
{
    if (tessarn_internal::takes_own_pages(group_count, sizeof(hashed_group)))
        tessarn_internal::release_pages(heap, group_count, sizeof(hashed_group));
    else
        free(heap);
}

/* The groups that replace an index's with room for at least total: twice
 * as many as one record after another comes, or, for many records at once,
 * enough to be about 4/5 full with them. */
static size_t grown_group_count(const bucket_index &index, size_t total, bool at_once)
{
    size_t grown = index.group_count ? 2 * index.group_count : 2;
    if (at_once)
        grown = std::max(grown / 2, total * 5 / (4 * hashed_lanes) + 1);
    while (hashed_room(grown) < total)
        grown++;
    return grown;
}

/* The groups that hold total records about 4/5 full: an index built again
 * after removals shrinks to them, so that each rebuild costs what the
 * records left cost, not what the index once held. */
static size_t fitted_group_count(size_t total)
{
    size_t groups = total * 5 / (4 * hashed_lanes) + 1;
    while (hashed_room(groups) < total)
        groups++;
    return groups;
}

/* Moves the bucket's records into group_count new groups, which have room
 * for them all. */
static void move_into_groups(bucket_index &index, size_t group_count)
{
    void *heap;
    hashed_group *groups = new_groups(group_count, &heap);
    /* Each record is read for its hash: asked for some slots ahead, the
     * records' cache misses overlap instead of coming one after another. */
    constexpr size_t ahead = 16;
    const size_t slots = index.group_count * hashed_lanes;
    for (size_t s = 0; s < slots; s++) {
        if (const size_t later = s + ahead; later < slots) {
            const hashed_group &group = index.groups[later / hashed_lanes];
            if (group.tags[later % hashed_lanes])
                __builtin_prefetch(record_of(group.refs[later % hashed_lanes]));
        }
        const hashed_group &group = index.groups[s / hashed_lanes];
        if (group.tags[s % hashed_lanes]) {
            const uint32_t ref = group.refs[s % hashed_lanes];
            put_hashed(groups, group_count, place_of(record_hash(record_of(ref)), group_count),
                       ref);
        }
    }
    if (!index.groups) /* leaving the first group: its records move */
        for (size_t lane = 0; lane < index.count; lane++) {
            const ht_entry *record = index.first.records[lane];
            put_hashed(groups, group_count, place_of(record_hash(record), group_count),
                       ref_of(record));
        }
    index.first = index_group{};
    release_groups(index.heap, index.group_count);
    index.groups = groups;
    index.heap = heap;
    index.group_count = group_count;
    index.removed = 0;
}

/* Moves the bucket's records into new groups with room for at least total. */
static void rehash(bucket_index &index, size_t total, bool at_once)
{
    move_into_groups(index, grown_group_count(index, total, at_once));
}

/* Whether the index holds total records as it is, in its hashed groups or
 * else in its first group. */
static bool has_room(const bucket_index &index, size_t total)
{
    return index.groups ? total <= hashed_room(index.group_count) : total <= lanes;
}

/* Room for total records in the bucket's index; at_once when they come in
 * one batch. */
static void reserve_records(bucket_index &index, size_t total, bool at_once)
{
    if (!has_room(index, total))
        rehash(index, total, at_once);
}

static void set_first_lane(index_group &first, size_t lane, ht_entry *record, uint8_t tag)
{
    const unsigned shift = 8 * static_cast<unsigned>(lane);
    first.tags = (first.tags & ~(uint64_t{0xFF} << shift)) | (uint64_t{tag} << shift);
    first.records[lane] = record;
}

/* Adds a record, of reference ref, to its bucket's index, which has room for it. first_tag is
 * its tag from the key's sum, used while the bucket has no hashed groups. */
static void index_record(bucket_index &index, uint32_t ref, ht_entry *record, uint8_t first_tag)
{
    if (index.groups)
        put_hashed(index.groups, index.group_count,
                   place_of(record_hash(record), index.group_count), ref);
    else
        set_first_lane(index.first, index.count, record, first_tag);
    index.count++;
}

/* Releases the bucket's hashed groups and forgets its records. */
static void clear_index(bucket_index &index)
{
    release_groups(index.heap, index.group_count);
    index = bucket_index{};
}

/* ---- The index of the whole table ----
 *
 * Past whole_table_from names most buckets have outgrown their first group,
 * and the table keeps one hashed index of all its records instead of one a
 * bucket: a lookup then finds its group from the index hash alone, with no
 * key sum and no bucket's index read on the way. Invariant: while that index
 * has groups, every bucket's own index is empty. It stays once the table
 * shrinks again, until the table is empty. */
constexpr size_t whole_table_from = 1024;

/* Moves every record of the chains into the whole table's index, which has
 * none yet, with room for total records, and empties the buckets' indexes. */
static void index_whole_table(bucket_index &whole, bucket_index *indexes, size_t total)
{
    rehash(whole, total, true);
    for (size_t bucket = 0; bucket < HT_BUCKET_COUNT; bucket++) {
        for (const ht_entry *record = table[bucket]; record; record = record->next) {
            put_hashed(whole.groups, whole.group_count,
                       place_of(record_hash(record), whole.group_count), ref_of(record));
            whole.count++;
        }
        clear_index(indexes[bucket]);
    }
}

/* Room for total records in the whole table's index, into which the chains'
 * records move first if the table is still indexed by bucket; at_once when
 * the new ones come in one batch. */
static void reserve_whole(bucket_index &whole, bucket_index *indexes, size_t total, bool at_once)
{
    if (whole.groups)
        reserve_records(whole, total, at_once);
    else
        index_whole_table(whole, indexes, total);
}

/* Where a key's record lies in an index's hashed groups: its group and
 * lane, or a null record when the key is absent. */
struct hashed_spot {
    hashed_group *group;
    size_t lane;
    ht_entry *record;
};

/* The key's spot in the index's hashed groups, searched as find_hashed
 * searches them, so that a removal clears its lane without a second search.
 * For a key of shortest to longest bytes, so that it compares keys of those
 * lengths alone, as lookups do. */
template <size_t shortest = 0, size_t longest = SIZE_MAX>
[[gnu::always_inline]] static inline hashed_spot locate_hashed(const bucket_index &index,
                                                               const char *key, size_t length)
{
    if (length < shortest || length > longest)
        __builtin_unreachable();
    const hashed_place at = place_of(index_hash(key, length), index.group_count);
    size_t g = at.group;
    for (size_t visited = 0; visited < index.group_count; visited++) {
        hashed_group &group = index.groups[g];
        const hashed_matches m = matching_hashed_lanes(group, at.tag);
        for (uint64_t low = m.low; low; low &= low - 1)
            if (ht_entry *record = record_of(group.refs[lowest_lane(low)]);
                holds_key(record, key, length))
                return hashed_spot{&group, lowest_lane(low), record};
        for (uint64_t high = m.high; high; high &= high - 1)
            if (ht_entry *record = record_of(group.refs[8 + lowest_lane(high)]);
                holds_key(record, key, length))
                return hashed_spot{&group, 8 + lowest_lane(high), record};
        if (!(group.overflow & at.overflow_bit))
            break;
        g = g + 1 == index.group_count ? 0 : g + 1;
    }
    return hashed_spot{nullptr, 0, nullptr};
}

/* Removes the record of a spot from the index; the spot is void after. */
static void unindex_spot(bucket_index &index, const hashed_spot &spot)
{
    spot.group->tags[spot.lane] = 0;
    index.count--;
    if (index.count == 0) /* an empty bucket goes back to its first group */
        clear_index(index);
    else if (++index.removed > 2 * index.count) /* rebuilt, with fresh overflow bits */
        move_into_groups(index, fitted_group_count(index.count));
}

/* Removes a record from its bucket's index. */
static void unindex_record(bucket_index &index, const ht_entry *record)
{
    if (index.groups) {
        unindex_spot(index, locate_hashed(index, key_text(record), key_length(record)));
        return;
    }
    /* The last lane fills the hole; the first group keeps no order. */
    index.count--;
    size_t lane = 0;
    while (index.first.records[lane] != record)
        lane++;
    const size_t last = index.count;
    set_first_lane(index.first, lane, index.first.records[last],
                   static_cast<uint8_t>(index.first.tags >> (8 * last)));
    set_first_lane(index.first, last, nullptr, 0);
}

#endif
