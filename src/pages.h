/* Large arrays straight from the system, for the registry's bulk operations:
 * private to the library. */
#ifndef TESSARN_PAGES_H
#define TESSARN_PAGES_H

#include <stddef.h>

namespace tessarn_internal {

/* Writes "out of memory: <what>" to standard error, after flushing standard
 * output, and ends the process with a non-zero status. */
[[noreturn]] void out_of_memory(const char *what);

/* count zeroed elements of `size` bytes: a mapping of its own, in huge pages
 * where the system gives them, when the array is large, else from calloc.
 * Ends the process after "out of memory: <what>" when there is no room. */
void *allocate_pages(size_t count, size_t size, const char *what);

/* Gives back what allocate_pages(count, size, ...) returned (null: nothing).
 * A mapping goes back to the system at once, so a later array does not find
 * the process's peak raised by an earlier one. */
void release_pages(void *pages, size_t count, size_t size);

} // namespace tessarn_internal

#endif
