/* For the project's own tests and fuzzers: a way to release the records that
 * ht_init forgets, which live in the table's blocks, where free() cannot take
 * them, and the index's check against the chains. Not part of the public
 * interface, and not exported by the shared library. */
#ifndef TESSARN_HASHTABLE_FORGOTTEN_H
#define TESSARN_HASHTABLE_FORGOTTEN_H

#include "hashtable.h"

#include <stddef.h>

namespace tessarn_table {

/* Releases records that are no longer in the table (ht_init forgot them), as
 * ht_delete releases a record: their memory is reused by later records. */
[[gnu::visibility("hidden")]] void release_forgotten_records(ht_entry *const *records,
                                                             size_t count);

/* The first way the table's private index disagrees with its chains (a
 * record it misses, holds twice or holds outside its chain, a wrong tag, a
 * count, a record a lookup cannot reach), or null when they agree. */
[[gnu::visibility("hidden")]] const char *index_fault();

} // namespace tessarn_table

#endif
