#include "hashtable.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

ht_entry *table[HT_BUCKET_COUNT];
int32_t n;

[[noreturn]] static void out_of_memory(const char *what)
{
    fflush(stdout);
    fprintf(stderr, "out of memory: %s\n", what);
    exit(EXIT_FAILURE);
}

/* Byte i of a key counts as a signed value, -128..127, scaled by
 * 256^(i mod 4). The scaled value always fits in 32 bits, so the wrapping
 * 32-bit shift of the definition never actually wraps. */
static int64_t term(const char *key, size_t i)
{
    return static_cast<int64_t>(static_cast<signed char>(key[i])) * (int64_t{1} << (8 * (i % 4)));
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

/* The terms of a little-endian word's bytes, taken unsigned, sum to the value
 * of each 32-bit half; each byte of 0x80 or more counts 256 times its place
 * value too much, and (w >> 7) & 0x01..01 holds a 1 at exactly those places. */
constexpr uint64_t low_bits = 0x0101010101010101u;

/* Running sums over words: of their 32-bit halves, and of their marker bytes. */
struct word_sums {
    uint64_t halves;
    uint64_t high_bytes;
};

static void add_word(word_sums &sums, uint64_t w)
{
    sums.halves += (w & 0xFFFFFFFFu) + (w >> 32);
    sums.high_bytes += (w >> 7) & low_bits;
}

static int64_t terms_of(const word_sums &sums)
{
    const uint64_t markers = (sums.high_bytes & 0xFFFFFFFFu) + (sums.high_bytes >> 32);
    return static_cast<int64_t>(sums.halves) - 256 * static_cast<int64_t>(markers);
}

static int64_t word_terms(uint64_t w)
{
    word_sums sums{0, 0};
    add_word(sums, w);
    return terms_of(sums);
}

/* The terms of count eight-byte words. A marker byte gains at most one a
 * word, so summing the markers in place cannot carry for up to 255 words. */
static int64_t block_terms(const char *words, size_t count)
{
    word_sums sums{0, 0};
    for (size_t i = 0; i < count; i++)
        add_word(sums, load64(words + 8 * i));
    return terms_of(sums);
}

/* The sum of the terms of more than 32 key bytes, eight bytes at a time:
 * the byte at place i of a word loaded from key + 8k is key[8k + i], whose
 * weight 256^(i mod 4) the word arithmetic gives it. The last bytes come from
 * a word ending at the key's end, shifted down so that they keep their places
 * and the bytes already counted drop out. */
static int64_t long_sum_of_terms(const char *key, size_t length)
{
    const size_t words = length / 8, rest = length % 8;
    int64_t sum = 0;
    for (size_t done = 0; done < words; done += 255)
        sum += block_terms(key + 8 * done, std::min<size_t>(words - done, 255));
    if (rest > 0)
        sum += word_terms(load64(key + length - 8) >> (8 * (8 - rest)));
    return sum;
}

/* The sum of the terms of a key of at most 16 bytes. On little-endian
 * machines 4 to 16 bytes are two overlapping loads, the second shifted down
 * as in long_sum_of_terms; shorter keys, and big-endian machines, go by bytes. */
[[gnu::always_inline]] static inline int64_t short_sum_of_terms(const char *key, size_t length)
{
    if constexpr (std::endian::native == std::endian::little) {
        if (length > 8)
            return word_terms(load64(key)) +
                   word_terms(load64(key + length - 8) >> (8 * (16 - length)));
        if (length >= 4)
            return word_terms(load32(key)) +
                   word_terms(uint64_t{load32(key + length - 4)} >> (8 * (8 - length)));
    }
    int64_t sum = 0;
    for (size_t i = 0; i < length; i++)
        sum += term(key, i);
    return sum;
}

/* The sum of the terms of the length bytes at key, where key starts at a
 * multiple of 4 bytes into its name. Up to 32 bytes, so for names of up to 48
 * bytes after the 16 that make_probe scans, it takes no loop and no call; 16
 * is a multiple of 4, so the bytes after the first 16 keep their weights. */
[[gnu::always_inline]] static inline int64_t sum_of_terms(const char *key, size_t length)
{
    if constexpr (std::endian::native == std::endian::little) {
        if (length > 32)
            return long_sum_of_terms(key, length);
        if (length > 16)
            return word_terms(load64(key)) + word_terms(load64(key + 8)) +
                   short_sum_of_terms(key + 16, length - 16);
    }
    return short_sum_of_terms(key, length);
}

/* The bucket of a key with the given sum, always in 0..HT_BUCKET_COUNT-1. */
static int64_t h(int64_t sum)
{
    /* Only keys with bytes 0x80..0xFF can make the sum negative; the unsigned
     * remainder of the usual case is the cheaper one to compute. */
    if (sum >= 0)
        return static_cast<int64_t>(static_cast<uint64_t>(sum) % HT_BUCKET_COUNT);
    const int64_t bucket = sum % HT_BUCKET_COUNT;
    return bucket < 0 ? bucket + HT_BUCKET_COUNT : bucket;
}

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

/* Beside each chain, its records and their keys' sums in one array. A lookup
 * scans the array, memory the processor streams ahead, and reads a record
 * only when its sum matches: following the chain's links instead costs a
 * cache miss per record once chains outgrow the cache.
 * Invariant: slots[count - 1 - i].record is the record i links away from the
 * bucket's head, so slots hold the chain oldest first; count <= capacity. */
struct index_slot {
    int64_t sum;
    ht_entry *record;
};

struct bucket_index {
    index_slot *slots;
    size_t count, capacity;
};

static bucket_index indexes[HT_BUCKET_COUNT];

/* A key being looked for: the text, its length and sum, and its bucket. */
struct probe {
    const char *key;
    size_t length;
    int64_t sum;
    int64_t bucket;
};

/* Most names are short: the first 16 bytes are summed while their end is
 * looked for, which needs no call and lets the loads run ahead of the
 * branches. Only a longer key's end is found with strlen; its remaining bytes
 * keep their weights, since 16 is a multiple of 4. Inlined into each
 * operation: returned through memory, the probe would add a store and a
 * reload to every lookup's chain of dependent steps. */
[[gnu::always_inline]] static inline probe make_probe(const char *key)
{
    constexpr size_t scanned = 16;
    probe p{key, 0, 0, 0};
    while (p.length < scanned && key[p.length] != 0) {
        p.sum += term(key, p.length);
        p.length++;
    }
    if (p.length == scanned && key[scanned] != 0) {
        const size_t rest = strlen(key + scanned);
        p.sum += sum_of_terms(key + scanned, rest);
        p.length += rest;
    }
    p.bucket = h(p.sum);
    return p;
}

/* Whether the first length bytes at a and b agree. Up to 32 bytes, words
 * from both ends, overlapping where needed, cover them without a call. */
static bool same_bytes(const char *a, const char *b, size_t length)
{
    if (length > 32)
        return memcmp(a, b, length) == 0;
    if (length > 16)
        return same_bytes(a, b, 16) && same_bytes(a + length - 16, b + length - 16, 16);
    if (length >= 8)
        return load64(a) == load64(b) && load64(a + length - 8) == load64(b + length - 8);
    if (length >= 4)
        return load32(a) == load32(b) && load32(a + length - 4) == load32(b + length - 4);
    for (size_t i = 0; i < length; i++)
        if (a[i] != b[i])
            return false;
    return true;
}

/* Whether the slot's key equals the probe's, byte for byte. The key bytes are
 * read only when sums and lengths agree, and then both texts have length bytes. */
static bool holds_key(const index_slot &slot, const probe &p)
{
    const stored_record *s = stored(slot.record);
    return slot.sum == p.sum && s->length == p.length &&
           same_bytes(reinterpret_cast<const char *>(s + 1), p.key, p.length);
}

constexpr size_t absent = SIZE_MAX;

/* The place of the probe's record in its bucket's slots, or absent. Newest
 * first, as the chain lists them; each key occurs once, so any order finds it.
 * Inlined for the same reason as make_probe. */
[[gnu::always_inline]] static inline size_t find_slot(const probe &p)
{
    const bucket_index &index = indexes[p.bucket];
    for (size_t i = index.count; i-- > 0;)
        if (holds_key(index.slots[i], p))
            return i;
    return absent;
}

[[gnu::always_inline]] static inline ht_entry *find_record(const probe &p)
{
    const size_t i = find_slot(p);
    return i == absent ? nullptr : indexes[p.bucket].slots[i].record;
}

/* Room for one more slot in the bucket's index, doubling its capacity. */
static void reserve_slot(bucket_index &index)
{
    if (index.count < index.capacity)
        return;
    const size_t capacity = index.capacity == 0 ? 4 : 2 * index.capacity;
    auto *slots = static_cast<index_slot *>(realloc(index.slots, capacity * sizeof(index_slot)));
    if (!slots)
        out_of_memory("table index");
    index.slots = slots;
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
    index.slots[index.count++] = index_slot{p.sum, &s->entry};
    n++;
}

void ht_init(void)
{
    for (bucket_index &index : indexes)
        if (index.slots) { /* most buckets of a small table have no index to free */
            free(index.slots);
            index = bucket_index{nullptr, 0, 0};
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
    const ht_entry *found = find_record(make_probe(key));
    return found ? found->value : NULL;
}

int ht_contains_key(const char *key)
{
    return find_record(make_probe(key)) != NULL;
}

void ht_delete(const char *key)
{
    const probe p = make_probe(key);
    const size_t i = find_slot(p);
    if (i == absent)
        return;
    bucket_index &index = indexes[p.bucket];
    ht_entry *doomed = index.slots[i].record;
    /* The chain's record before the doomed one is the next newer slot's. */
    ht_entry **link = i + 1 == index.count ? &table[p.bucket] : &index.slots[i + 1].record->next;
    *link = doomed->next;
    std::copy(index.slots + i + 1, index.slots + index.count, index.slots + i);
    index.count--;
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
