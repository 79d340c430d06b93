#include "hashtable.h"

#include <algorithm>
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
 * 256^(i mod 4). */
static int64_t term(const char *key, int i)
{
    return static_cast<int64_t>(static_cast<signed char>(key[i])) * (int64_t{1} << (8 * i));
}

/* The bucket of key, always in 0..HT_BUCKET_COUNT-1, and the key's length as
 * a by-product. The scaled value of a byte always fits in 32 bits, so the
 * wrapping 32-bit shift of the definition never actually wraps and 64-bit
 * products give the same sum. Four bytes a round keep every shift constant. */
static int64_t h(const char *key, size_t *length)
{
    const char *p = key;
    int64_t sum = 0;
    for (;; p += 4) {
        if (!p[0])
            break;
        sum += term(p, 0);
        if (!p[1]) {
            p += 1;
            break;
        }
        sum += term(p, 1);
        if (!p[2]) {
            p += 2;
            break;
        }
        sum += term(p, 2);
        if (!p[3]) {
            p += 3;
            break;
        }
        sum += term(p, 3);
    }
    *length = static_cast<size_t>(p - key);
    int64_t bucket = sum % HT_BUCKET_COUNT;
    /* Only keys with bytes 0x80..0xFF can make the sum negative. */
    return bucket < 0 ? bucket + HT_BUCKET_COUNT : bucket;
}

/* Every key copy is zero-padded to at least KEY_MIN_SIZE bytes, so its first
 * KEY_MIN_SIZE bytes can always be read, whatever its length. */
constexpr size_t KEY_MIN_SIZE = 16;

template <typename Word> static Word load(const char *bytes)
{
    Word w;
    memcpy(&w, bytes, sizeof w);
    return w;
}

/* Whether the first size bytes at a and b agree, for size 8..16 (Word of 8
 * bytes) or 4..7 (Word of 4): one word from each end covers them all. */
template <typename Word> static bool same_ends(const char *a, const char *b, size_t size)
{
    const size_t last = size - sizeof(Word);
    return load<Word>(a) == load<Word>(b) && load<Word>(a + last) == load<Word>(b + last);
}

/* Whether record_key equals key, byte for byte. key's length is known; the
 * comparison covers its NUL, so a shorter record key differs at its own NUL.
 * No byte outside either text's allocation is read. */
static bool same_key(const char *record_key, const char *key, size_t length)
{
    const size_t size = length + 1;
    if (size > KEY_MIN_SIZE)
        return same_ends<uint64_t>(record_key, key, KEY_MIN_SIZE) &&
               strcmp(record_key + KEY_MIN_SIZE, key + KEY_MIN_SIZE) == 0;
    if (size >= sizeof(uint64_t))
        return same_ends<uint64_t>(record_key, key, size);
    if (size >= sizeof(uint32_t))
        return same_ends<uint32_t>(record_key, key, size);
    return memcmp(record_key, key, size) == 0;
}

/* A key being looked for: the text, its length and its bucket's head. */
struct probe {
    const char *key;
    size_t length;
    ht_entry **head;
};

static probe make_probe(const char *key)
{
    probe p{key, 0, nullptr};
    p.head = &table[h(key, &p.length)];
    return p;
}

/* The link that refers to the probe's record in its chain, or the null link at
 * the end of that chain when the key is absent. */
static ht_entry **find_link(const probe &p)
{
    ht_entry **link = p.head;
    while (*link && !same_key((*link)->key, p.key, p.length))
        link = &(*link)->next;
    return link;
}

/* A copy of the probe's key, zero-padded to at least KEY_MIN_SIZE bytes. */
static char *copy_key(const probe &p)
{
    const size_t size = p.length + 1;
    auto *copy = static_cast<char *>(malloc(size < KEY_MIN_SIZE ? KEY_MIN_SIZE : size));
    if (!copy)
        out_of_memory("key copy");
    memset(copy, 0, KEY_MIN_SIZE);
    memcpy(copy, p.key, size);
    return copy;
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
    if (found) {
        found->value = value;
        return;
    }
    auto *record = static_cast<ht_entry *>(malloc(sizeof(ht_entry)));
    if (!record)
        out_of_memory("table record");
    record->key = copy_key(p);
    record->value = value;
    record->next = *p.head;
    *p.head = record;
    n++;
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
    free(doomed->key);
    free(doomed);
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
