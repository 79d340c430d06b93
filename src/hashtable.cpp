#include "hashtable.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <memory>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* SSE2 is part of every x86-64 processor. TESSARN_PORTABLE builds the plain
 * C++ path everywhere, so that the tests can check it on any machine. */
#if defined(__SSE2__) && defined(__x86_64__) && !defined(TESSARN_PORTABLE)
#define TESSARN_VECTOR 1
#include <emmintrin.h>
#else
#define TESSARN_VECTOR 0
#endif

ht_entry *table[HT_BUCKET_COUNT];
int32_t n;

[[noreturn]] static void out_of_memory(const char *what)
{
    fflush(stdout);
    fprintf(stderr, "out of memory: %s\n", what);
    exit(EXIT_FAILURE);
}

static uint64_t load64(const char *bytes)
{
    uint64_t w;
    memcpy(&w, bytes, sizeof w);
    return w;
}

static uint32_t load32(const char *bytes)
{
    uint32_t w;
    memcpy(&w, bytes, sizeof w);
    return w;
}

/* ---- The sum of a key's bytes ----
 *
 * Byte i counts as a signed value, -128..127, weighted by 256^(i mod 4).
 * Biased by 0x80 it is unsigned, 0..255, so four biased bytes read as one
 * little-endian 32-bit word are their weighted sum at once; the bias's own
 * part, 128 times the weights of the key's positions, is taken off at the
 * end, where the lift (below) is added. Every load stays inside the key: the
 * last bytes come from a word that ends at the key's end, shifted down so
 * that the bytes already summed drop out and the rest keep their places. */

constexpr uint64_t bias = 0x8080808080808080u;

/* The biased word's two 32-bit halves, each the weighted sum of four bytes. */
static uint64_t halves(uint64_t biased)
{
    return (biased & 0xFFFFFFFFu) + (biased >> 32);
}

/* 128 times the weights of positions 0..length-1, each group of four
 * weighing 1 + 256 + 65536 + 16777216, the rest of the last group's weights
 * the low bytes of that. Worked out in 64 bits: with a 32-bit size_t the
 * groups' weight would wrap from 1,024 bytes on. */
constexpr uint64_t computed_bias_weight(size_t length)
{
    const uint64_t rest = 0x1010101u & ((uint64_t{1} << (8 * (length % 4))) - 1);
    return 128 * (uint64_t{length / 4} * 0x1010101u + rest);
}

/* A multiple of the bucket count that lifts every key's sum above zero, so
 * that its bucket is an unsigned remainder (a multiplication) with no branch
 * for the negative sums of keys with bytes 0x80..0xFF. A key shorter than
 * 2^33 bytes has a sum inside +-2^62, well within the lift's reach. */
constexpr uint64_t lift = (uint64_t{1} << 63) / HT_BUCKET_COUNT * HT_BUCKET_COUNT;

using lift_table = std::array<uint64_t, 33>;

constexpr lift_table lift_less_bias_table()
{
    lift_table lifts{};
    for (size_t length = 0; length < lifts.size(); length++)
        lifts[length] = lift - computed_bias_weight(length);
    return lifts;
}

/* What turns a biased sum into a lifted one, for the lengths of most names
 * read from a table: one load and one addition on every lookup. */
constexpr lift_table lift_less_bias = lift_less_bias_table();

[[gnu::always_inline]] static inline uint64_t lift_less_bias_of(size_t length)
{
    return length < lift_less_bias.size() ? lift_less_bias[length]
                                          : lift - computed_bias_weight(length);
}

/* The biased sum of the key's last rest bytes, 1 to 7 of them: the word that
 * ends at the key's end, shifted so that the bytes before them drop out. */
static uint64_t last_bytes_sum(const char *key, size_t length, size_t rest)
{
    return halves((load64(key + length - 8) ^ bias) >> (8 * (8 - rest)));
}

static uint64_t biased_byte(const char *key, size_t i)
{
    return static_cast<unsigned char>(key[i]) ^ 0x80u;
}

/* The biased sum of a key of fewer than 8 bytes: two words from both ends
 * from 4 bytes on, else the first, middle and last byte, which for 1 to 3
 * bytes are every byte, each counted once. */
[[gnu::always_inline]] static inline uint64_t short_biased_sum(const char *key, size_t length)
{
    if (length >= 4) {
        const uint64_t first = load32(key) ^ 0x80808080u;
        const uint64_t last =
            uint64_t{load32(key + length - 4) ^ 0x80808080u} >> (8 * (8 - length));
        return first + last;
    }
    if (length == 0)
        return 0;
    return biased_byte(key, 0) + (length >= 2 ? biased_byte(key, 1) << 8 : 0) +
           (length == 3 ? biased_byte(key, 2) << 16 : 0);
}

/* The biased sum of a key of 8 bytes or more, a word of 8 at a time. Two
 * running sums let the additions of neighbouring words overlap. */
static uint64_t long_biased_sum(const char *key, size_t length)
{
    uint64_t even = 0, odd = 0;
    size_t done = 0;
#if TESSARN_VECTOR
    /* 16 bytes a step: the four biased 32-bit lanes widened into two 64-bit
     * sums, half the instructions of two words. The word loop below is the
     * portable path, which TESSARN_PORTABLE builds and CI tests. */
    const __m128i lane_bias = _mm_set1_epi8(static_cast<char>(0x80)), zero = _mm_setzero_si128();
    __m128i sums = zero;
    for (; done + 16 <= length; done += 16) {
        const __m128i bytes = _mm_xor_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + done)), lane_bias);
        /* __m128i is a vector of two 64-bit lanes: + adds lane by lane. */
        sums += _mm_unpacklo_epi32(bytes, zero) + _mm_unpackhi_epi32(bytes, zero);
    }
    even = static_cast<uint64_t>(_mm_cvtsi128_si64(sums));
    odd = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#else
    for (; done + 16 <= length; done += 16) {
        even += halves(load64(key + done) ^ bias);
        odd += halves(load64(key + done + 8) ^ bias);
    }
#endif
    if (done + 8 <= length) {
        even += halves(load64(key + done) ^ bias);
        done += 8;
    }
    if (done < length) /* 1 to 7 bytes left; done is a multiple of 8 */
        odd += last_bytes_sum(key, length, length - done);
    return even + odd;
}

/* The biased sum of a key of 8 to 32 bytes: its whole words, then the last
 * one shifted so that the bytes already summed drop out. No loop, no call. */
[[gnu::always_inline]] static inline uint64_t medium_biased_sum(const char *key, size_t length)
{
    const size_t words = length / 8, rest = length % 8;
    uint64_t sum = halves(load64(key) ^ bias);
    if (words >= 2)
        sum += halves(load64(key + 8) ^ bias);
    if (words >= 3)
        sum += halves(load64(key + 16) ^ bias);
    if (words >= 4)
        sum += halves(load64(key + 24) ^ bias);
    if (rest > 0)
        sum += last_bytes_sum(key, length, rest);
    return sum;
}

/* The sum that chooses a key's bucket, lifted. Inlined, with the short
 * cases first: most names need two or three loads and no loop. */
[[gnu::always_inline]] static inline uint64_t lifted_sum_of(const char *key, size_t length)
{
    static_assert(std::endian::native == std::endian::little ||
                  std::endian::native == std::endian::big);
    if constexpr (std::endian::native == std::endian::big) { /* words would weigh bytes backwards */
        int64_t sum = 0;
        for (size_t i = 0; i < length; i++)
            sum += static_cast<int64_t>(static_cast<signed char>(key[i])) << (8 * (i % 4));
        return static_cast<uint64_t>(sum) + lift;
    }
    uint64_t biased;
    if (length < 8)
        biased = short_biased_sum(key, length);
    else if (length <= 32)
        biased = medium_biased_sum(key, length);
    else
        biased = long_biased_sum(key, length);
    return biased + lift_less_bias_of(length);
}

/* A key being looked for: the text, its length, its bucket and its tag. */
struct probe {
    const char *key;
    size_t length;
    size_t bucket;
    uint8_t tag;
};

/* The bucket of a key, always in 0..HT_BUCKET_COUNT-1 since the lift is a
 * multiple of the bucket count, and its tag: seven more bits of the sum,
 * which tell apart the keys of one bucket, with the high bit set so that no
 * tag is 0. */
[[gnu::always_inline]] static inline probe probe_of(const char *key, size_t length)
{
    const uint64_t sum = lifted_sum_of(key, length);
    /* Division by the constant 77 is a multiplication. */
    const uint64_t quotient = sum / HT_BUCKET_COUNT;
    const uint64_t mixed = quotient ^ (quotient >> 7) ^ length;
    return probe{key, length, static_cast<size_t>(sum % HT_BUCKET_COUNT),
                 static_cast<uint8_t>(0x80u | (mixed & 0x7Fu))};
}

[[gnu::always_inline]] static inline probe make_probe(const char *key)
{
    return probe_of(key, strlen(key));
}

/* ---- Records and the index beside each chain ---- */

/* A record shares one allocation with its key copy: the public fields, then
 * the key's length, then the key text. */
struct stored_record {
    ht_entry entry; /* first, so a record's address is its stored_record's */
    size_t length;
};

static const stored_record *stored(const ht_entry *record)
{
    return reinterpret_cast<const stored_record *>(record);
}

/* Beside each chain, an index of its records in groups of seven, each group
 * one cache line: a tag byte for each record and the records. One compare of
 * the tags' word finds a group's candidates, so a lookup reads a record only
 * when its tag matches, and scanning a long chain costs no miss per record.
 * Invariant: the bucket's records are slots 0..count-1, in no particular
 * order; slots 0..6 are the lanes of the bucket's first group, slot k >= 7
 * lane (k - 7) % 7 of group (k - 7) / 7 of its further groups. A free lane's
 * tag is 0, and byte 7 of the tags is always 0, so neither ever matches. */
constexpr size_t lanes = 7;

struct alignas(64) index_group {
    uint64_t tags; /* byte i tags records[i] */
    ht_entry *records[lanes];
};

/* A bucket's index: its first group here, where a lookup finds it without a
 * load; the rest, once it has more than seven records, in a heap array. */
struct alignas(64) bucket_index {
    index_group first;
    index_group *more; /* aligned to a cache line inside heap */
    void *heap;        /* the heap array's allocation, or null */
    size_t count;      /* records */
    size_t capacity;   /* groups in more */
};

static bucket_index indexes[HT_BUCKET_COUNT];

/* The lanes whose tag is tag, as a mask with one bit for each such lane; lane
 * i is bit i with vectors, else the high bit of byte i. */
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
    /* A byte of the difference is zero exactly where the tags agree. */
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
    const uint64_t difference = tags ^ (0x0101010101010101u * tag);
    return ~(((difference & low7) + low7) | difference | low7);
#endif
}

/* The lane of a mask's lowest bit. */
static size_t lowest_lane(uint64_t mask)
{
    /* unsigned, so that widening it needs no sign extension */
    const auto bit = static_cast<unsigned>(std::countr_zero(mask));
    return TESSARN_VECTOR ? bit : bit / 8;
}

/* Whether the words at a and b, offset bytes in, differ. */
static uint64_t word_difference(const char *a, const char *b, size_t offset)
{
    return load64(a + offset) ^ load64(b + offset);
}

/* Whether the first length bytes at a and b agree, for more than 16 bytes:
 * words from both ends up to 32 bytes, where memcmp's call would outweigh
 * them. A short key's lookup never comes here, which leaves the compiler free
 * to inline it into the long keys' path alone. */
static bool same_long_bytes(const char *a, const char *b, size_t length)
{
    if (length > 32)
        return memcmp(a, b, length) == 0;
    uint64_t difference = word_difference(a, b, length - 8);
    for (size_t offset = 0; offset + 8 < length; offset += 8)
        difference |= word_difference(a, b, offset);
    return difference == 0;
}

/* Whether the first length bytes at a and b agree. Up to 16 bytes, words
 * from both ends, overlapping where needed, cover them with no call and one
 * branch. */
[[gnu::always_inline]] static inline bool same_bytes(const char *a, const char *b, size_t length)
{
    if (length > 16)
        return same_long_bytes(a, b, length);
    if (length >= 8)
        return (word_difference(a, b, 0) | word_difference(a, b, length - 8)) == 0;
    if (length >= 4)
        return ((load32(a) ^ load32(b)) | (load32(a + length - 4) ^ load32(b + length - 4))) == 0;
    if (length == 0)
        return true;
    /* The first, middle and last byte are every byte of 1 to 3. */
    return ((a[0] ^ b[0]) | (a[length / 2] ^ b[length / 2]) | (a[length - 1] ^ b[length - 1])) == 0;
}

/* Whether the record's key equals the probe's, byte for byte. The key bytes are
 * read only when the lengths agree, and then both texts have length bytes. */
[[gnu::always_inline]] static inline bool holds_key(const ht_entry *record, const probe &p)
{
    const stored_record *s = stored(record);
    return s->length == p.length &&
           same_bytes(reinterpret_cast<const char *>(s + 1), p.key, p.length);
}

constexpr size_t absent = SIZE_MAX;

/* The lane of group holding the probe's key, or absent. */
[[gnu::always_inline]] static inline size_t find_lane(const index_group &group, const probe &p)
{
    for (uint64_t m = matching_lanes(group.tags, p.tag); m; m &= m - 1) {
        const size_t lane = lowest_lane(m);
        if (holds_key(group.records[lane], p))
            return lane;
    }
    return absent;
}

/* The slot of the key's record among the bucket's further groups, or
 * absent. The probe comes field by field, in registers: passed by reference,
 * it would be stored on every lookup, even the many that never come here. */
static size_t find_in_more(const bucket_index &index, const char *key, size_t length, uint8_t tag)
{
    const probe p{key, length, 0, tag};
    for (size_t g = 0; lanes * (g + 1) < index.count; g++)
        if (const size_t lane = find_lane(index.more[g], p); lane != absent)
            return lanes * (g + 1) + lane;
    return absent;
}

/* With a few hundred names, few buckets hold more than seven records. */
[[gnu::always_inline]] static inline bool has_more(const bucket_index &index)
{
    return __builtin_expect(index.count > lanes, 0);
}

/* The slot of the probe's record in its bucket's index, or absent. Each key
 * occurs once, so the first match is the one. Inlined into each operation:
 * returned through memory, the probe would add a store and a reload to every
 * lookup's chain of dependent steps. */
[[gnu::always_inline]] static inline size_t find_slot(const probe &p)
{
    const bucket_index &index = indexes[p.bucket];
    if (const size_t lane = find_lane(index.first, p); lane != absent)
        return lane;
    return has_more(index) ? find_in_more(index, p.key, p.length, p.tag) : absent;
}

/* The group of a slot. A slot beyond the first group exists only once
 * reserve_slot has given the bucket its further groups, which the analyser
 * cannot follow. */
// cppcheck-suppress constParameter ; set_slot writes through the group returned
static index_group &group_of(bucket_index &index, size_t slot)
{
    // NOLINTNEXTLINE(clang-analyzer-core.uninitialized.UndefReturn)
    return slot < lanes ? index.first : index.more[(slot - lanes) / lanes];
}

static ht_entry *record_at(bucket_index &index, size_t slot)
{
    return group_of(index, slot).records[slot % lanes];
}

/* The key's record among the bucket's further groups, or null. Out of line:
 * with a few hundred names few buckets need it, and the common path keeps no
 * value across the call. */
[[gnu::noinline]] static ht_entry *record_in_more(bucket_index &index, const char *key,
                                                  size_t length, uint8_t tag)
{
    const size_t slot = find_in_more(index, key, length, tag);
    return slot == absent ? nullptr : record_at(index, slot);
}

/* The value under the key among the bucket's further groups, or null. Its
 * own function, so that a lookup ends in a jump here and keeps no value
 * across a call. */
[[gnu::noinline]] static bst_node *value_in_more(bucket_index &index, const char *key,
                                                 size_t length, uint8_t tag)
{
    const ht_entry *found = record_in_more(index, key, length, tag);
    return found ? found->value : nullptr;
}

/* The probe's record among the first group's, or null: find_lane, with the
 * record returned as it was loaded for the key compare, not loaded again. */
[[gnu::always_inline]] static inline ht_entry *record_in_first(const bucket_index &index,
                                                               const probe &p)
{
    for (uint64_t m = matching_lanes(index.first.tags, p.tag); m; m &= m - 1)
        if (ht_entry *record = index.first.records[lowest_lane(m)]; holds_key(record, p))
            return record;
    return nullptr;
}

/* The probe's record, or null. */
[[gnu::always_inline]] static inline ht_entry *find_record(const probe &p)
{
    bucket_index &index = indexes[p.bucket];
    if (ht_entry *record = record_in_first(index, p))
        return record;
    return has_more(index) ? record_in_more(index, p.key, p.length, p.tag) : nullptr;
}

/* The value stored under a key of shortest to longest bytes, or null. */
template <size_t shortest, size_t longest>
[[gnu::always_inline]] static inline bst_node *value_of_key(const char *key, size_t length)
{
    if (length < shortest || length > longest) /* leaves out the compares of other lengths */
        __builtin_unreachable();
    const probe p = probe_of(key, length);
    bucket_index &index = indexes[p.bucket];
    if (const ht_entry *record = record_in_first(index, p))
        return record->value;
    return has_more(index) ? value_in_more(index, key, length, p.tag) : nullptr;
}

/* The same out of line, for the longer keys: a short key's lookup then
 * keeps its values in the registers a call may use, and the longer ones
 * reach theirs by a jump, each with the compares of its own lengths alone. */
template <size_t shortest, size_t longest>
[[gnu::noinline]] static bst_node *value_of_longer_key(const char *key, size_t length)
{
    return value_of_key<shortest, longest>(key, length);
}

static void set_slot(bucket_index &index, size_t slot, ht_entry *record, uint8_t tag)
{
    index_group &group = group_of(index, slot);
    const unsigned shift = 8 * static_cast<unsigned>(slot % lanes);
    group.tags = (group.tags & ~(uint64_t{0xFF} << shift)) | (uint64_t{tag} << shift);
    group.records[slot % lanes] = record;
}

static uint8_t tag_at(bucket_index &index, size_t slot)
{
    return static_cast<uint8_t>(group_of(index, slot).tags >> (8 * (slot % lanes)));
}

/* Room for one more record in the bucket's index, doubling its further
 * groups. The heap array is aligned to a cache line by hand, so that its
 * allocation is a plain malloc. */
static void reserve_slot(bucket_index &index)
{
    if (index.count < lanes * (1 + index.capacity))
        return;
    const size_t capacity = index.capacity == 0 ? 1 : 2 * index.capacity;
    const size_t bytes = capacity * sizeof(index_group);
    size_t room = bytes + alignof(index_group) - 1;
    void *heap = malloc(room);
    if (!heap)
        out_of_memory("table index");
    void *aligned = heap;
    auto *more = static_cast<index_group *>(std::align(alignof(index_group), bytes, aligned, room));
    std::copy(index.more, index.more + index.capacity, more);
    std::fill(more + index.capacity, more + capacity, index_group{});
    free(index.heap);
    index.more = more;
    index.heap = heap;
    index.capacity = capacity;
}

/* A new record for the probe's key at the head of its chain. */
static void push_record(const probe &p, struct bst_node *value)
{
    auto *s = static_cast<stored_record *>(malloc(sizeof(stored_record) + p.length + 1));
    if (!s)
        out_of_memory("table record");
    bucket_index &index = indexes[p.bucket];
    reserve_slot(index);
    char *key_copy = reinterpret_cast<char *>(s + 1);
    memcpy(key_copy, p.key, p.length + 1);
    s->length = p.length;
    s->entry = ht_entry{key_copy, value, table[p.bucket]};
    table[p.bucket] = &s->entry;
    set_slot(index, index.count++, &s->entry, p.tag);
    n++;
}

void ht_init(void)
{
    for (bucket_index &index : indexes)
        if (index.count > 0 || index.heap) { /* most buckets of a small table are unused */
            free(index.heap);
            index = bucket_index{};
        }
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

int ht_contains_key(const char *key)
{
    return find_record(make_probe(key)) != NULL;
}

void ht_delete(const char *key)
{
    const probe p = make_probe(key);
    const size_t slot = find_slot(p);
    if (slot == absent)
        return;
    bucket_index &index = indexes[p.bucket];
    ht_entry *doomed = record_at(index, slot);
    ht_entry **link = &table[p.bucket];
    while (*link != doomed)
        link = &(*link)->next;
    *link = doomed->next;
    /* The bucket's last slot fills the hole; the index keeps no order. */
    const size_t last = --index.count;
    set_slot(index, slot, record_at(index, last), tag_at(index, last));
    set_slot(index, last, nullptr, 0);
    free(doomed); /* the key copy goes with it */
    n--;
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
