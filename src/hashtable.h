/* Name table: the one process-wide chained hash table from a name text to a
 * tree node reference.
 *
 * HT_BUCKET_COUNT bucket heads, never resized. Each key occurs at most once
 * (compared byte by byte, as by strcmp, so case matters), every record lies
 * in its key's bucket, and n counts the records. A new record goes to the
 * head of its chain, so each chain lists its keys newest first.
 *
 * Ownership: the table copies each key when it creates the record and
 * releases the copy in ht_delete, or with every other record in ht_init. The
 * copy lies in the record's own memory, which the table cuts from larger
 * blocks of its own, so releasing a record releases its key copy too; a
 * record released by ht_delete is reused by later records, and ht_init gives
 * every block back. Values are the caller's node references; the table never
 * looks inside them nor releases them.
 *
 * The chains are the table's to change: callers read table and the records
 * but add, unlink or rewrite none of them, since the table keeps a private
 * index of the chains' records for its lookups. ht_init releases the
 * chains' records, their key copies and that index.
 *
 * Enumeration order, shared by ht_keys, ht_entries and print_ht_table:
 * buckets 0 to 76 in turn, each chain from its head (newest record first).
 *
 * Allocation failure: an operation that allocates writes one line naming what
 * ran out ("out of memory: table record", "out of memory: table index",
 * "out of memory: key array", "out of memory: entry array") to standard error, after flushing
 * standard output, and ends the process with a non-zero status. No null is ever dereferenced. */
#ifndef TESSARN_HASHTABLE_H
#define TESSARN_HASHTABLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The table stores node references without looking inside them. */
struct bst_node;

#define HT_BUCKET_COUNT 77

/* An element of the array from ht_entries. */
typedef struct ht_pair {
    const char *key; /* the record's own key text, not a copy */
    struct bst_node *value;
} ht_pair;

/* A record of a chain. Its memory holds more than these fields (the key
 * copy among them): records are made only by the table, never by callers. */
typedef struct ht_entry {
    char *key; /* the table's own copy, in the record's allocation */
    struct bst_node *value;
    struct ht_entry *next; /* null at the end of the chain */
} ht_entry;

/* Bucket heads. A key's bucket is the sum over its bytes, each taken as a
 * signed byte and shifted left by 8 * (position mod 4) bits, modulo 77. A key
 * with bytes 0x80 to 0xFF can make that remainder negative; 77 is then added,
 * so every key lands in 0..76 and any key with a non-negative sum keeps the
 * plain remainder. "abc" lands in bucket 50, the empty key in 0. */
extern ht_entry *table[HT_BUCKET_COUNT];

/* The number of records in the table. */
extern int32_t n;

/* Null references: every key argument must be a NUL-terminated text, never
 * null; a null key is not allowed and is not checked. A value may be null, but
 * ht_search then cannot tell it from an absent key. */

/* Empties the table, filled or not, and releases every record in it with
 * its key copy, and the table's private index: the texts that ht_keys and
 * ht_entries handed out are then no longer valid (arrays they returned stay
 * the caller's). Costs a step for each of the table's blocks, not for each
 * record. Must come before any other operation. Cannot fail. */
void ht_init(void);

/* Stores value under key. If key is present, only its value is replaced (the
 * count stays, no new copy is made); otherwise a record holding a fresh copy
 * of key is put at the head of its bucket's chain. key is only read. */
void ht_insert(const char *key, struct bst_node *value);

/* Stores value under key, which the caller knows to be absent, without
 * walking the chain: the record goes to the head of its bucket's chain exactly
 * as ht_insert would put it. Inserting a present key this way breaks the
 * table (the key would occur twice); use ht_insert when in doubt. */
void ht_insert_new(const char *key, struct bst_node *value);

/* Stores count pairs whose keys the caller knows to be absent from the table
 * and distinct from each other, with the same result as ht_insert_new for
 * each in order. Uses at most `threads` threads (0 or 1: the calling thread
 * alone); the result is the same for any number. The pairs' keys are only
 * read. */
void ht_insert_new_batch(const ht_pair *pairs, size_t count, unsigned threads);

/* The value stored under key, or null if key is absent. Cannot fail. */
struct bst_node *ht_search(const char *key);

/* values[i] = ht_search(keys[i]) for each of the count keys. The lookups
 * run a few keys ahead of each other, so that their reads of the index and
 * the records overlap: for many keys in no order, much faster than a call
 * each. keys and values may not overlap. Cannot fail. */
void ht_search_batch(const char *const *keys, size_t count, struct bst_node **values);

/* 1 if a record with key exists, else 0. Cannot fail. */
int ht_contains_key(const char *key);

/* Removes key's record, releasing it and its key copy. An absent key changes
 * nothing and is no error. key may be the record's own text (as handed out by
 * ht_keys); it is not read after the record is released. Costs about what a
 * lookup costs, at any size: the first deletion since ht_init or a batch
 * first notes each record's neighbours in its chain, in one walk over the
 * chains (8 bytes for each 32 of the records' memory, each 16 on 32-bit
 * systems: 10 for a record of an 11-byte key on 64-bit ones, until the next
 * ht_init or batch). Cannot fail: without memory for those notes it walks
 * the chain. */
void ht_delete(const char *key);

/* The number of records, n. Cannot fail. */
int ht_size(void);

/* A new array of the n keys in enumeration order. The array is the caller's,
 * to release with free(); the texts stay the table's and are valid until
 * their record is removed. An empty table gives a non-null array of no
 * elements, so the result can always be passed to free(). */
const char **ht_keys(void);

/* A new array of n pairs (key, value) in enumeration order, owned as the
 * array of ht_keys is: the caller releases the array alone, with free();
 * never null, even for an empty table. */
ht_pair *ht_entries(void);

/* Writes one line per record to standard output, in enumeration order: the
 * bucket number, a colon and a blank, then the key ("5: Station_Z"). An empty
 * table writes nothing. */
void print_ht_table(void);

#ifdef __cplusplus
}
#endif

#endif
