/* For the project's own tests and fuzzers: the index's check against the
 * chains. Not part of the public interface, and not exported by the shared
 * library. */
#ifndef TESSARN_HASHTABLE_HOOKS_H
#define TESSARN_HASHTABLE_HOOKS_H

#include "hashtable.h"

namespace tessarn_table {

/* The first way the table's private index disagrees with its chains (a
 * record it misses, holds twice or holds outside its chain, a wrong tag, a
 * count, a record a lookup cannot reach), or null when they agree. */
[[gnu::visibility("hidden")]] const char *index_fault();

} // namespace tessarn_table

#endif
