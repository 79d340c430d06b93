/* For the project's own tests and fuzzers: a way to release the records that
 * ht_init forgets, which live in the table's blocks, where free() cannot take
 * them. Not part of the public interface, and not exported by the shared
 * library. */
#ifndef TESSARN_HASHTABLE_FORGOTTEN_H
#define TESSARN_HASHTABLE_FORGOTTEN_H

#include "hashtable.h"

#include <stddef.h>

namespace tessarn_table {

/* Releases records that are no longer in the table (ht_init forgot them), as
 * ht_delete releases a record: their memory is reused by later records. */
[[gnu::visibility("hidden")]] void release_forgotten_records(ht_entry *const *records,
                                                             size_t count);

} // namespace tessarn_table

#endif
