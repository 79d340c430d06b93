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

/* The bucket of key, always in 0..HT_BUCKET_COUNT-1. Each byte counts as a
 * signed value scaled by 256^(i mod 4); the scaled value always fits in 32
 * bits, so the wrapping shift of a signed byte never actually wraps. */
static int64_t h(const char *key)
{
    int64_t sum = 0;
    for (size_t i = 0; key[i] != '\0'; i++) {
        /* Bytes count as signed values: that is the hash's definition. */
        // NOLINTNEXTLINE(bugprone-signed-char-misuse)
        auto byte = static_cast<int32_t>(static_cast<signed char>(key[i]));
        auto shift = static_cast<unsigned>(8 * (i % 4));
        sum += static_cast<int32_t>(static_cast<uint32_t>(byte) << shift);
    }
    int64_t bucket = sum % HT_BUCKET_COUNT;
    /* Only keys with bytes 0x80..0xFF can make the sum negative. */
    return bucket < 0 ? bucket + HT_BUCKET_COUNT : bucket;
}

/* The link that refers to key's record in the chain starting at *head, or
 * the null link at the end of that chain when key is absent. */
static ht_entry **find_link(ht_entry **head, const char *key)
{
    ht_entry **link = head;
    while (*link && strcmp((*link)->key, key) != 0)
        link = &(*link)->next;
    return link;
}

static ht_entry **bucket_head(const char *key)
{
    return &table[h(key)];
}

void ht_init(void)
{
    std::fill(std::begin(table), std::end(table), nullptr);
    n = 0;
}

void ht_insert(const char *key, struct bst_node *value)
{
    ht_entry **head = bucket_head(key);
    ht_entry *found = *find_link(head, key);
    if (found) {
        found->value = value;
        return;
    }
    auto *record = static_cast<ht_entry *>(malloc(sizeof(ht_entry)));
    if (!record)
        out_of_memory("table record");
    char *copy = strdup(key);
    if (!copy)
        out_of_memory("key copy");
    record->key = copy;
    record->value = value;
    record->next = *head;
    *head = record;
    n++;
}

struct bst_node *ht_search(const char *key)
{
    ht_entry *found = *find_link(bucket_head(key), key);
    return found ? found->value : NULL;
}

int ht_contains_key(const char *key)
{
    return *find_link(bucket_head(key), key) != NULL;
}

void ht_delete(const char *key)
{
    ht_entry **link = find_link(bucket_head(key), key);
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

const char **ht_keys(void)
{
    auto **keys = static_cast<const char **>(allocate_array(sizeof(char *), "key array"));
    size_t i = 0;
    for (const ht_entry *head : table)
        for (const ht_entry *record = head; record; record = record->next)
            keys[i++] = record->key;
    return keys;
}

ht_pair *ht_entries(void)
{
    auto *pairs = static_cast<ht_pair *>(allocate_array(sizeof(ht_pair), "entry array"));
    size_t i = 0;
    for (const ht_entry *head : table)
        for (const ht_entry *record = head; record; record = record->next)
            pairs[i++] = ht_pair{record->key, record->value};
    return pairs;
}

void print_ht_table(void)
{
    for (int bucket = 0; bucket < HT_BUCKET_COUNT; bucket++)
        for (const ht_entry *record = table[bucket]; record; record = record->next)
            printf("%d: %s\n", bucket, record->key);
}
