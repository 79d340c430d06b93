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

/* The terms of the four bytes of a little-endian word taken unsigned sum to
 * the word's value; each byte of 0x80 or more counts 256 times its place value
 * too much, and (w >> 7) & 0x01010101 holds a 1 at exactly those places. */
static int64_t word_terms(uint32_t w)
{
    const uint32_t high_bytes = (w >> 7) & 0x01010101u;
    return static_cast<int64_t>(w) - 256 * static_cast<int64_t>(high_bytes);
}

/* The sum of the key's terms over its length bytes. Eight bytes at a time on
 * little-endian machines, where the byte at place i of a word is key[i]. */
static int64_t sum_of_terms(const char *key, size_t length)
{
    int64_t sum = 0;
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= length; i += 8) {
            const uint64_t w = load64(key + i);
            sum +=
                word_terms(static_cast<uint32_t>(w)) + word_terms(static_cast<uint32_t>(w >> 32));
        }
        if (i + 4 <= length) {
            sum += word_terms(load32(key + i));
            i += 4;
        }
    }
    for (; i < length; i++)
        sum += term(key, i);
    return sum;
}

/* The bucket of a key with the given sum, always in 0..HT_BUCKET_COUNT-1. */
static int64_t h(int64_t sum)
{
    const int64_t bucket = sum % HT_BUCKET_COUNT;
    /* Only keys with bytes 0x80..0xFF can make the sum negative. */
    return bucket < 0 ? bucket + HT_BUCKET_COUNT : bucket;
}

/* A record shares one allocation with its key copy: the public fields, then
 * the key's sum and length, then the key text. Comparing sum and length first
 * rejects nearly every other record of a chain without reading its key. */
struct stored_record {
    ht_entry entry; /* first, so a record's address is its stored_record's */
    int64_t sum;
    size_t length;
};

static const stored_record *stored(const ht_entry *record)
{
    return reinterpret_cast<const stored_record *>(record);
}

/* A key being looked for: the text, its length and sum, and its bucket's head. */
struct probe {
    const char *key;
    size_t length;
    int64_t sum;
    ht_entry **head;
};

static probe make_probe(const char *key)
{
    probe p{key, strlen(key), 0, nullptr};
    p.sum = sum_of_terms(key, p.length);
    p.head = &table[h(p.sum)];
    return p;
}

/* Whether record's key equals the probe's, byte for byte. The key bytes are
 * read only when sums and lengths agree, and then both texts have length bytes. */
static bool holds_key(const ht_entry *record, const probe &p)
{
    const stored_record *s = stored(record);
    return s->sum == p.sum && s->length == p.length && memcmp(record->key, p.key, p.length) == 0;
}

/* The link that refers to the probe's record in its chain, or the null link at
 * the end of that chain when the key is absent. */
static ht_entry **find_link(const probe &p)
{
    ht_entry **link = p.head;
    while (*link && !holds_key(*link, p))
        link = &(*link)->next;
    return link;
}

/* A new record for the probe's key at the head of its chain. */
static void push_record(const probe &p, struct bst_node *value)
{
    auto *s = static_cast<stored_record *>(malloc(sizeof(stored_record) + p.length + 1));
    if (!s)
        out_of_memory("table record");
    char *key_copy = reinterpret_cast<char *>(s + 1);
    memcpy(key_copy, p.key, p.length + 1);
    s->sum = p.sum;
    s->length = p.length;
    s->entry = ht_entry{key_copy, value, *p.head};
    *p.head = &s->entry;
    n++;
}

void ht_init(void)
{
    std::fill(std::begin(table), std::end(table), nullptr);
    n = 0;
}

void ht_insert(const char *key, struct bst_node *value)
{
    const probe p = make_probe(key);
    ht_entry *found = *find_link(p);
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
    const ht_entry *found = *find_link(make_probe(key));
    return found ? found->value : NULL;
}

int ht_contains_key(const char *key)
{
    return *find_link(make_probe(key)) != NULL;
}

void ht_delete(const char *key)
{
    ht_entry **link = find_link(make_probe(key));
    ht_entry *doomed = *link;
    if (!doomed)
        return;
    *link = doomed->next;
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
