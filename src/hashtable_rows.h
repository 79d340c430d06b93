/* The name table's bulk insertion of rows whose keys may repeat, for the
 * registry's bulk registration. Not part of the public interface, and not
 * exported by the shared library. */
#ifndef TESSARN_HASHTABLE_ROWS_H
#define TESSARN_HASHTABLE_ROWS_H

#include "bst.h" /* a row's node may be one of an array of them */
#include "hashtable.h"

#include <stddef.h>
#include <stdint.h>

namespace tessarn_table {

/* A row's value where the rows' nodes do not lie in one array. */
struct row_value {
    struct bst_node *node;
};

/* Row i's key: text + offsets[i], or names[i] when offsets is null. */
struct row_keys {
    const char *const *names;
    const char *text;
    const uint32_t *offsets;
};

inline const char *key_at(const row_keys &keys, size_t i)
{
    return keys.offsets ? keys.text + keys.offsets[i] : keys.names[i];
}

/* Rows for the table: row i's key is key_at(keys, i) and its value nodes +
 * places[i] (nodes + i when places is null), or values[i].node when nodes is
 * null. With places_released, places came from allocate_pages or
 * allocate_unset_pages (pages.h) and insert_rows releases it as soon as the
 * records hold their values, before it builds their index. */
struct keyed_rows {
    row_keys keys;
    struct bst_node *nodes;
    const row_value *values;
    size_t count;
    uint32_t *places;
    bool places_released;
};

/* Stores every row's value under its key with the same result as ht_insert
 * for each row in order: a key new to the table goes in at its first row and
 * refers to its last row's value. Uses at most `threads` threads (0 or 1: the
 * calling thread alone); the result is the same for any number. The keys are
 * only read. */
[[gnu::visibility("hidden")]] void insert_rows(const keyed_rows &rows, unsigned threads);

} // namespace tessarn_table

#endif
